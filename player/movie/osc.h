// Sending results to other programs with OSC, the protocol installation
// tools speak (TouchDesigner, Max, Pd, Processing, Unity), through liblo.
#pragma once

#include "player/lingo/interpreter.h"

namespace kelvora::player {

// Adds oscSend(host, port, "/address", value, ...) to the interpreter: one
// UDP message per call, its values as OSC arguments: integers (i), floats
// (f), strings and symbols (s), VOID (N); a point is two integers, a rect
// four, a list or property list its items in order (a property list's
// values only).
void InstallOsc(lingo::Interpreter& interpreter);

}  // namespace kelvora::player
