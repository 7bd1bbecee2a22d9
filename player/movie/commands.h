// The player's commands that tell about the machine rather than play a
// movie: sources (the digitizers, and what to check without a camera),
// codecs (what recordings can use) and scene (the test scene's ground
// truth for a frame). Each prints on stdout and returns the exit status.
#pragma once

#include <cstdint>

namespace kelvora::player {

int ListSources();
int ListCodecs();
int PrintSceneTruth(int64_t frame, int width, int height);

}  // namespace kelvora::player
