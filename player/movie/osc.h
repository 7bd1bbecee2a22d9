// Sending results to other programs with OSC, the protocol installation
// tools speak (TouchDesigner, Max, Pd, Processing, Unity), through liblo.
#pragma once

#include <cstdint>

#include "player/lingo/interpreter.h"

namespace kelvora::player {

// Adds oscSend(host, port, "/address", value, ...) to the interpreter: one
// UDP message per call, its values as OSC arguments: integers (i), floats
// (f), strings and symbols (s), VOID (N); a point is two integers, a rect
// four, a list or property list its items in order (a property list's
// values only).
void InstallOsc(lingo::Interpreter& interpreter);

// Messages oscSend has sent and failed to send since the start, for the
// monitor (read from any thread).
struct OscCounts {
  uint64_t sent = 0, failed = 0;
};
OscCounts GetOscCounts();

}  // namespace kelvora::player
