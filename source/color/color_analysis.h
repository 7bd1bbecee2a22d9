// Pixels of a frame close to a colour: listed, counted, repainted; and the
// average colour of a range. Ranges are clipped to the frame by the caller.
#pragma once

#include <cstdint>

#include "source/color/closeness.h"
#include "source/pixels/frame.h"

namespace kelvora {

// Calls onPoint(x, y) for every close pixel of the range, in row-major
// order: top row first, left to right within a row.
template <class OnPoint>
void SelectClosePixels(const FrameView& f, const ColorTarget& t, const PixelRange& r, OnPoint onPoint) {
  for (int y = r.top; y < r.bottom; ++y) {
    const unsigned char* p = f.Pixel(r.left, y) + 1;
    for (int x = r.left; x < r.right; ++x, p += 4)
      if (IsClose(t, p)) onPoint(x, y);
  }
}

uint32_t CountClosePixels(const FrameView& f, const ColorTarget& t, const PixelRange& r,
                          simd::InstructionSet set = simd::Widest());

// Each pixel is tested just before it may be written, so what an earlier
// call wrote is what a later one tests.
void ReplaceClosePixels(const FrameView& f, const ColorTarget& t, const PixelRange& r, uint8_t toR, uint8_t toG,
                        uint8_t toB);

struct AverageRgb {
  uint32_t r = 0, g = 0, b = 0;
};
// The truncated mean of each channel; 0, 0, 0 for a range without pixels.
AverageRgb AverageColor(const FrameView& f, const PixelRange& r);

}  // namespace kelvora
