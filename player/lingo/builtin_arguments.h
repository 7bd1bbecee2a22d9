// What every built-in reads its arguments with.
#pragma once

#include <string>
#include <vector>

#include "player/lingo/interpreter.h"

namespace kelvora::lingo {

using Args = std::vector<Value>;

// Fails the call unless it has at least n arguments.
inline void NeedArgs(Interpreter& in, const Args& a, size_t n, const char* name, const Where& at) {
  if (a.size() < n) in.Fail(at, std::string(name) + " needs " + std::to_string(n) + " argument" + (n == 1 ? "" : "s"));
}

}  // namespace kelvora::lingo
