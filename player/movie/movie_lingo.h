// The Lingo a movie has besides the language's own: `the` properties of
// the playback (the mouseLoc, the key, the frame, the stage ...) and the
// built-ins that act on it (quit, halt, updateStage, saveMember), added to
// an interpreter that otherwise knows nothing of movies.
#pragma once

#include "player/lingo/interpreter.h"
#include "player/movie/playback.h"

namespace kelvora::player {

void InstallMovieLingo(lingo::Interpreter& interpreter, Playback& playback);

}  // namespace kelvora::player
