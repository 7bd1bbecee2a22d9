// Lingo's built-in handlers.
#pragma once

#include <string>
#include <vector>

#include "player/lingo/interpreter.h"

namespace kelvora::lingo {

struct Builtin {
  const char* name;  // lower case
  Value (*run)(Interpreter& in, std::vector<Value>& args, const Where& at);
  // kPure: answers from its arguments alone and changes nothing, so
  // value() may call it. kForLists: given a list, property list, point or
  // rect first, it runs even where the movie has a handler of its name
  // (a movie's `on count` does not take over counting lists).
  enum : unsigned { kPure = 1, kForLists = 2 };
  unsigned traits = 0;
};

// The built-in of that (lower-case) name, or null.
const Builtin* FindBuiltin(const std::string& foldedName);
std::vector<std::string> BuiltinNames();

}  // namespace kelvora::lingo
