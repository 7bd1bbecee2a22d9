// The Lingo parser: tokens to a syntax tree.
#pragma once

#include <string>

#include "player/lingo/ast.h"
#include "player/lingo/lexer.h"

namespace kelvora::lingo {

struct ParseError {
  std::string message;
  int line, column;
  bool atEnd;  // the text stopped before the construct was finished
};

// Throws ParseError (and LexError).
Script Parse(const std::string& text, const std::string& file);
// One expression that is the whole text (blank lines around it aside).
ExprPtr ParseExpression(const std::string& text, const std::string& file);

}  // namespace kelvora::lingo
