// The movie's `the` properties (the ticks, the mouseLoc, the frameTempo
// ...): one row each, with how a script reads it and, when it may, sets it.
#pragma once

#include <string>

#include "player/lingo/interpreter.h"

namespace kelvora::lingo {

struct TheProperty {
  const char* name;  // folded to lower case
  Value (*get)(Interpreter& in, const Where& at);
  void (*set)(Interpreter& in, const Value& v, const Where& at);  // null: read only
};

// The row of a property (name folded); null for a name that is none.
const TheProperty* FindTheProperty(const std::string& name);
// startTimer: `the timer` counts from now.
void StartTimer(Interpreter& in);

}  // namespace kelvora::lingo
