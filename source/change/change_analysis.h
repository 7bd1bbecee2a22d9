// Change against the reference frame: the pixels whose colour moved
// further than a threshold from the reference pixel at the same place.
//
// T = 4.25 x changeAmount, truncated. The distance is that of the colour
// test with the reference pixel as the target: channel differences
// reference - live cut to 16 bits, the truncated root of their squares. A
// pixel has changed when distance > T, compared unsigned, so a negative
// amount finds nothing.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/simd/instruction_sets.h"
#include "source/color/closeness.h"
#include "source/pixels/frame.h"

namespace kelvora {

inline int32_t ChangeThreshold(int32_t changeAmount) {
  const double t = 4.25 * double(changeAmount);
  if (t <= -2147483648.0) return INT32_MIN;
  if (t >= 2147483647.0) return INT32_MAX;
  return int32_t(t);
}

// Whether a pixel has changed: the truncated root of the squared
// distance between the reference's and the live colour above T, compared
// unsigned; for T >= 0, floor(sqrt(d2)) > T exactly when d2 >= (T + 1)^2,
// so no root is taken.
inline bool HasChanged(int32_t threshold, const uint8_t* reference, const uint8_t* live) {
  if (threshold < 0) return false;
  const int64_t limit = int64_t(threshold) + 1;
  return SquaredDistance(reference[0], reference[1], reference[2], live) >= limit * limit;
}

// TrackChangeBlobs' test, which weighs a change by the live pixel's
// brightness: the change distance per hundred of S = R + G + B + 100,
// truncated, against T compared unsigned (a negative amount selects
// nothing), so the same distance counts for more on a dark pixel.
//
// The least squared distance that passes it on a pixel of channel sum
// R + G + B: floor(floor(sqrt(d2)) x 100 / S) > T exactly when
// floor(sqrt(d2)) >= m = ceil((T + 1) S / 100), that is d2 >= m^2. No
// distance reaches it (the value is above any squared distance) once T
// is 441 or more: no measure exceeds 441.
inline uint32_t BrightnessChangeLimit(uint32_t threshold, uint32_t channelSum) {
  if (threshold >= uint32_t(kFarthestColorDistance)) return UINT32_MAX;
  const uint32_t m = ((threshold + 1) * (channelSum + 100) + 99) / 100;
  return m * m;
}

// That test without a root or a division per pixel, on a run of n
// pixels (pixel words): on[i] set to 1 where pixel i has changed and to 0
// where not, eight at a time, with m worked out in single precision by a
// multiplication (exact for every value it meets, checked when built).
void SelectBrightnessChanges(uint32_t threshold, const unsigned char* reference, const unsigned char* live, int n,
                             uint8_t* on, simd::InstructionSet set = simd::Widest());

// Calls onPoint(x, y) for each changed pixel of the range, row by row.
template <class OnPoint>
void SelectChangedPixels(const FrameView& live, const FrameView& reference, int32_t threshold, const PixelRange& r,
                         OnPoint onPoint) {
  for (int y = r.top; y < r.bottom; ++y) {
    const unsigned char* l = live.Pixel(r.left, y) + 1;
    const unsigned char* ref = reference.Pixel(r.left, y) + 1;
    for (int x = r.left; x < r.right; ++x, l += 4, ref += 4)
      if (HasChanged(threshold, ref, l)) onPoint(x, y);
  }
}

uint32_t CountChangedPixels(const FrameView& live, const FrameView& reference, int32_t threshold, const PixelRange& r,
                            simd::InstructionSet set = simd::Widest());
}  // namespace kelvora
