// --warn: a word on stderr, once for each place in a movie, when a
// Kelvora method is called with arguments of another shape than it reads
// or before InitVideo. The method still answers as it always does.
#pragma once

#include "player/lingo/interpreter.h"

namespace kelvora::player {

void InstallWarnings(lingo::Interpreter& interpreter);

}  // namespace kelvora::player
