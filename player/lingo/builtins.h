// Lingo's built-in handlers.
#pragma once

#include <span>
#include <string>
#include <string_view>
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
// Whether a table is in order of name, as the search by name needs.
template <size_t n>
constexpr bool SortedByName(const Builtin (&table)[n]) {
  for (size_t i = 1; i < n; ++i)
    if (!(std::string_view(table[i - 1].name) < std::string_view(table[i].name))) return false;
  return true;
}
// The list built-ins' table, sorted by name.
std::span<const Builtin> ListBuiltins();
std::vector<std::string> BuiltinNames();

}  // namespace kelvora::lingo
