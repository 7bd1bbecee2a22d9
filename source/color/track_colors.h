// Colour tracking by block averages: for each target, the s x s block of
// the frame whose average colour comes closest, among the blocks whose
// top-left corner lies in the target's search rect.
//
// Blocks are visited in row-major order, corners (x, y) with
// x < width - s and y < height - s (so the last row and column never start
// a block). A block replaces a target's record only when its squared
// distance d2 satisfies d2 + 100 < record: the result is the end of a
// chain of clear improvements, not always the global best.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/simd/instruction_sets.h"
#include "source/pixels/frame.h"

namespace kelvora {

struct TrackTarget {
  int32_t r, g, b;
  FrameRect searchRect;  // half-open, of 16-bit numbers
};

struct TrackRecord {
  static constexpr uint32_t kUntouched = 1000000;
  uint32_t delta = kUntouched;  // best squared distance so far
  int16_t x = 0, y = 0;  // the best block's corner
  int32_t r = 0, g = 0, b = 0;  // its average colour
};

// The records from running sums of the blocks, each target testing many
// blocks at once against its record.
std::vector<TrackRecord> TrackColorsFast(const FrameView& f, int32_t sampleSize, const std::vector<TrackTarget>& targets,
                                         simd::InstructionSet set = simd::Widest());

// 100 - sqrt(record) x 100 / 442, truncated: 100 for identical, -126 for a
// record never set.
int32_t TrackSimilarity(uint32_t record);

}  // namespace kelvora
