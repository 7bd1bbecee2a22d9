// The score's objects as scripts hold them: sprite(n), a sprite channel
// with its member, rect, loc and visibility, and member(n), a cast member
// with its number, name, size and image.
#pragma once

#include "player/host/host.h"
#include "player/lingo/interpreter.h"
#include "player/movie/playback.h"

namespace kelvora::player {

void InstallScore(lingo::Interpreter& interpreter, host::Host& host, Playback& playback);

}  // namespace kelvora::player
