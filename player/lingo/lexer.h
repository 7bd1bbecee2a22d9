// The Lingo lexer: script text to tokens. Names and keywords are matched
// without regard to case; `--` starts a comment to the end of the line; a
// backslash at the end of a line continues the statement on the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::lingo {

enum class Tok {
  kEnd,  // end of text
  kNewline,
  kName,
  kInteger,
  kFloat,
  kString,
  kSymbol,  // #name
  // punctuation and operators
  kLParen, kRParen, kLBracket, kRBracket, kComma, kColon, kDot,
  kPlus, kMinus, kStar, kSlash, kAmp, kAmpAmp,
  kEq, kNe, kLt, kLe, kGt, kGe,
};

struct Token {
  Tok kind;
  std::string text;  // names as written; string contents; symbol names
  int64_t integer = 0;
  double number = 0;
  int line = 1, column = 1;
};

struct LexError {
  std::string message;
  int line, column;
};

// Throws LexError for text that is no Lingo (an unclosed string, a stray
// character).
std::vector<Token> Lex(const std::string& text);

}  // namespace kelvora::lingo
