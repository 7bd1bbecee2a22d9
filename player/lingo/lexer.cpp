/*
 * Turns script text into a flat list of tokens in one pass from left to right. Lex looks at the
 * current character, takes the first branch that fits it, stores a token with the line and column
 * where it began, and moves on. ScanNumber reads a number the same way but leaves the position and
 * the place to its caller. The order of the branches matters: comments, numbers and two-character
 * operators must be tried before the single characters they start with. The list ends with a kEnd
 * token, which the parser relies on as its stop.
 */
#include "player/lingo/lexer.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace kelvora::lingo {

namespace {

// The cast matters here and below: the <cctype> functions are undefined for negative values, which
// a plain char may hold for a byte above 127.
bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool Digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The number that starts at text[i] (a digit, or a point before a digit):
// digits, a fraction ("2." is a float, but in "l.count" the point is not
// part of a number), an exponent. An integer too big for 32 bits is a
// float, as in Lingo. The token's text is what was read.
Token ScanNumber(const std::string& text, size_t i) {
  size_t j = i;
  bool isFloat = false;
  auto digits = [&] {
    while (j < text.size() && Digit(text[j])) ++j;
  };
  digits();
  if (j < text.size() && text[j] == '.' && j + 1 < text.size() && Digit(text[j + 1])) {
    isFloat = true;
    ++j;
    digits();
  } else if (j < text.size() && text[j] == '.' && (j + 1 >= text.size() || !NameStart(text[j + 1]))) {
    // `2.` before a blank or the end of the text becomes a float; in `2.x` the point is left to
    // become a kDot.
    isFloat = true;
    ++j;
  }
  // The exponent counts only if a digit follows: `1e-5` is a float, but `1em` gives the integer 1
  // and then the name `em`.
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (k < text.size() && Digit(text[k])) {
      isFloat = true;
      j = k;
      digits();
    }
  }
  Token t;
  t.text = text.substr(i, j - i);
  if (isFloat) {
    t.kind = Tok::kFloat;
    t.number = std::strtod(t.text.c_str(), nullptr);
  } else {
    t.kind = Tok::kInteger;
    // strtoll does not clear errno when it succeeds, so an old ERANGE would turn a small integer
    // into a float.
    errno = 0;
    t.integer = std::strtoll(t.text.c_str(), nullptr, 10);
    // `2147483647` stays an integer, `2147483648` becomes a float. A minus sign is a token of its
    // own, so no negative value arises here.
    if (errno == ERANGE || t.integer > INT32_MAX) {
      t.kind = Tok::kFloat;
      t.number = std::strtod(t.text.c_str(), nullptr);
    }
  }
  return t;
}

}  // namespace

std::vector<Token> Lex(const std::string& text) {
  std::vector<Token> out;
  size_t i = 0;
  int line = 1, column = 1;
  // Text is consumed only through here, which keeps i, line and column in step. Columns count
  // bytes, and a count past the end just stops there.
  auto advance = [&](size_t n = 1) {
    for (size_t k = 0; k < n && i < text.size(); ++k, ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
  };
  auto push = [&](Tok kind, std::string s, int l, int c) {
    Token t;
    t.kind = kind;
    t.text = std::move(s);
    t.line = l;
    t.column = c;
    out.push_back(std::move(t));
  };

  while (i < text.size()) {
    const char c = text[i];
    const int l = line, col = column;
    if (c == ' ' || c == '\t' || c == '\r') {
      advance();
      continue;
    }
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') advance();
      continue;
    }
    if (c == '\\') {
      // A continuation: the line break after it does not end the statement.
      size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r')) ++j;
      if (j < text.size() && text[j] == '-' && j + 1 < text.size() && text[j + 1] == '-')
        while (j < text.size() && text[j] != '\n') ++j;
      // The + 1 takes in the line break itself, so no kNewline is stored for it.
      if (j >= text.size() || text[j] == '\n') {
        advance(j - i + 1);
        continue;
      }
      throw LexError{"unexpected '\\'", l, col};
    }
    if (c == '\n') {
      advance();
      // A run of blank or comment lines gives a single kNewline, so the parser can see past a line
      // break by looking one token ahead.
      if (out.empty() || out.back().kind != Tok::kNewline) push(Tok::kNewline, "", l, col);
      continue;
    }
    if (NameStart(c)) {
      size_t j = i;
      while (j < text.size() && NamePart(text[j])) ++j;
      push(Tok::kName, text.substr(i, j - i), l, col);
      advance(j - i);
      continue;
    }
    if (Digit(c) || (c == '.' && i + 1 < text.size() && Digit(text[i + 1]))) {
      Token t = ScanNumber(text, i);
      t.line = l;
      t.column = col;
      // Taken before the token is moved away, since its text cannot be relied on afterwards.
      const size_t length = t.text.size();
      out.push_back(std::move(t));
      advance(length);
      continue;
    }
    if (c == '"') {
      // There are no escapes: the next quote ends the string, which must close on its own line.
      // For `"ab"` the token holds ab and the position moves by 4, both quotes included.
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"' && text[j] != '\n') ++j;
      if (j >= text.size() || text[j] != '"') throw LexError{"unfinished string", l, col};
      push(Tok::kString, text.substr(i + 1, j - i - 1), l, col);
      advance(j - i + 1);
      continue;
    }
    if (c == '#') {
      size_t j = i + 1;
      if (j >= text.size() || !NameStart(text[j])) throw LexError{"a symbol needs a name after '#'", l, col};
      while (j < text.size() && NamePart(text[j])) ++j;
      push(Tok::kSymbol, text.substr(i + 1, j - i - 1), l, col);
      advance(j - i);
      continue;
    }
    auto two = [&](char a, char b) { return c == a && i + 1 < text.size() && text[i + 1] == b; };
    Tok kind;
    size_t length = 1;
    // Tried before the switch, or `<>` would come out as kLt and kGt.
    if (two('&', '&')) kind = Tok::kAmpAmp, length = 2;
    else if (two('<', '>')) kind = Tok::kNe, length = 2;
    else if (two('<', '=')) kind = Tok::kLe, length = 2;
    else if (two('>', '=')) kind = Tok::kGe, length = 2;
    else {
      switch (c) {
        case '(': kind = Tok::kLParen; break;
        case ')': kind = Tok::kRParen; break;
        case '[': kind = Tok::kLBracket; break;
        case ']': kind = Tok::kRBracket; break;
        case ',': kind = Tok::kComma; break;
        case ':': kind = Tok::kColon; break;
        case '.': kind = Tok::kDot; break;
        case '+': kind = Tok::kPlus; break;
        case '-': kind = Tok::kMinus; break;
        case '*': kind = Tok::kStar; break;
        case '/': kind = Tok::kSlash; break;
        case '&': kind = Tok::kAmp; break;
        case '=': kind = Tok::kEq; break;
        case '<': kind = Tok::kLt; break;
        case '>': kind = Tok::kGt; break;
        default: {
          std::string shown = std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?";
          throw LexError{"unexpected character '" + shown + "'", l, col};
        }
      }
    }
    push(kind, text.substr(i, length), l, col);
    advance(length);
  }
  Token end;
  end.kind = Tok::kEnd;
  end.line = line;
  end.column = column;
  out.push_back(end);
  return out;
}

}  // namespace kelvora::lingo
