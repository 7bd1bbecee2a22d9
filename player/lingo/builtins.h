// Lingo's built-in handlers.
#pragma once

#include <string>
#include <vector>

#include "player/lingo/interpreter.h"

namespace kelvora::lingo {

struct Builtin {
  const char* name;  // lower case
  Value (*run)(Interpreter& in, std::vector<Value>& args, const Where& at);
};

// The built-in of that (lower-case) name, or null.
const Builtin* FindBuiltin(const std::string& foldedName);
std::vector<std::string> BuiltinNames();
void SeedRandom(uint32_t seed);

}  // namespace kelvora::lingo
