// What a movie keeps in files: preferences (setPref, getPref) in the
// user's configuration folder, and files of its own through FileIO as
// Director's file xtra offers it (openFile, writeString, readLine, ...).
#pragma once

#include "player/lingo/interpreter.h"

namespace kelvora::player {

void InstallFiles(lingo::Interpreter& interpreter);

}  // namespace kelvora::player
