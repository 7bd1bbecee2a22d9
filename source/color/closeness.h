// The colour-closeness test: is a pixel close enough to a target colour?
//
// A similarity (a percentage) gives the threshold T = 425 - 4.25 x
// similarity, truncated. The distance is the truncated square root of the
// sum of squared channel differences, each difference cut to a signed
// 16-bit number. A pixel is close when distance < T, compared unsigned:
// a negative T (similarity above 100) lets every pixel through, T = 0
// (similarity 100) none.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/simd/instruction_sets.h"

namespace kelvora {

inline int32_t ClosenessThreshold(int32_t similarity) {
  const double t = 425.0 - 4.25 * double(similarity);
  // Beyond 32 bits the unsigned comparison decides the same way as at the
  // limits: every pixel is close.
  if (t <= -2147483648.0) return INT32_MIN;
  if (t >= 2147483647.0) return INT32_MAX;
  return int32_t(t);
}

// The channel difference target - value, cut to 16 bits.
inline int32_t ChannelDifference(int32_t target, int32_t value) {
  return int16_t(uint16_t(uint64_t(int64_t(target) - value)));
}

inline int64_t SquaredDistance(int32_t r, int32_t g, int32_t b, const uint8_t* rgb) {
  const int64_t dr = ChannelDifference(r, rgb[0]), dg = ChannelDifference(g, rgb[1]), db = ChannelDifference(b, rgb[2]);
  return dr * dr + dg * dg + db * db;
}

struct ColorTarget {
  int32_t r, g, b;
  int32_t threshold;  // T
};

// The test without the square root: for T >= 0, floor(sqrt(d2)) < T
// exactly when d2 < T^2; a negative T is a huge unsigned number.
inline bool IsClose(const ColorTarget& t, const uint8_t* rgb) {
  if (t.threshold < 0) return true;
  return SquaredDistance(t.r, t.g, t.b, rgb) < int64_t(t.threshold) * t.threshold;
}

// Colours with every channel in 0..255 are never further apart than
// sqrt(3 x 255^2) = 441.67.
constexpr int32_t kFarthestColorDistance = 441;
inline bool IsByteColor(int32_t r, int32_t g, int32_t b) {
  return r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255;
}
inline bool IsByteColor(const ColorTarget& t) { return IsByteColor(t.r, t.g, t.b); }

// The counting cores of the colour and change tests, eight pixels at a
// time: of the n pixels of a run, how many lie at a squared distance below
// limit2 from the colour in `word` (bytes 1 to 3), or from the pixel at the
// same place of a second run. limit2 is an integer no larger than 2^24.
// Each runs the builds of the instruction set it is given.
uint32_t CountNearColor(const unsigned char* run, int n, uint32_t word, int32_t limit2,
                        simd::InstructionSet set = simd::Widest());
uint32_t CountNearPixels(const unsigned char* run, const unsigned char* other, int n, int32_t limit2,
                         simd::InstructionSet set = simd::Widest());
// A row of the range selected by IsClose(t, pixel): on[i] is 1 where
// pixel i is close, else 0; eight pixels at a time for a target of byte
// channels.
void SelectCloseRow(const unsigned char* run, int n, const ColorTarget& t, uint8_t* on,
                    simd::InstructionSet set = simd::Widest());

}  // namespace kelvora
