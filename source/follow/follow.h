// Following a patch of the reference frame inside a search area of the
// live frame.
//
// Both rects are first clamped to the frame (the bottom one row short of
// it). A position's score is the mean squared colour difference between
// the live pixels under the pattern and the pattern's own pixels. A coarse
// pass tries every third column and row of the search area, sampling every
// second pixel of the pattern; a fine pass tries the 10 x 10 positions from
// 5 before to 4 after the coarse best at full resolution. Positions are
// visited column by column and only a strictly lower score wins, so ties go
// to the smallest x, then the smallest y.
#pragma once

#include <cstdint>

#include "platform/simd/instruction_sets.h"
#include "source/pixels/frame.h"

namespace kelvora {

struct FollowAnswer {
  int32_t x, y;  // the pattern's centre at its best position
  int32_t difference;  // truncated root of the best score, 0 to 441
};

// Clamps *pattern and *search in place (to the port rect `frame`, and to
// the buffers) and finds the pattern, with the scoring built for `set`.
FollowAnswer FollowArea(const FrameView& live, const FrameView& reference, const FrameRect& frame, FrameRect* pattern,
                        FrameRect* search, simd::InstructionSet set = simd::Widest());

}  // namespace kelvora
