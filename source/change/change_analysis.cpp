#include "source/change/change_analysis.h"

#include <cstring>

#include "platform/parallel/row_bands.h"
#include "source/pixels/vectors.h"

namespace kelvora {

// A pixel has changed when its squared distance reaches (T + 1)^2: the
// pixels of a row less the ones still nearer than that.
uint32_t CountChangedPixels(const FrameView& live, const FrameView& reference, int32_t threshold, const PixelRange& r,
                            InstructionSet set) {
  if (r.Empty() || threshold < 0 || threshold >= kFarthestColorDistance) return 0;
  const int n = r.right - r.left;
  const int32_t limit2 = (threshold + 1) * (threshold + 1);
  return uint32_t(SumOverRowBands(r.bottom - r.top, long(n) * (r.bottom - r.top), [&](int first, int last) {
    uint64_t band = 0;
    for (int y = r.top + first; y < r.top + last; ++y)
      band += uint32_t(n) - CountNearPixels(live.Pixel(r.left, y), reference.Pixel(r.left, y), n, limit2, set);
    return band;
  }));
}

namespace {

// m = floor(y / 100) for y = (T + 1) S + 99 <= 442 x 865 + 99, in single
// precision without a division: y x 0.01 lies within 0.0004 of y / 100,
// whose fraction is a whole number of hundredths, so adding 0.005 and
// truncating gives the quotient. Checked here for every such y.
constexpr float kHundredth = 0.01f, kHalfHundredth = 0.005f;
constexpr int kLargestLimitNumerator = int(kFarthestColorDistance) * 865 + 99;
constexpr bool HundredthsHold() {
  for (int thousands = 0; thousands <= kLargestLimitNumerator / 1000; ++thousands)
    for (int y = 1000 * thousands; y < 1000 * (thousands + 1); ++y)
      if (int(float(y) * kHundredth + kHalfHundredth) != y / 100) return false;
  return true;
}
static_assert(HundredthsHold());

}  // namespace

template <InstructionSet kSet>
KELVORA_INLINE inline void SelectBrightnessChangesOn(uint32_t threshold, const unsigned char* reference, const unsigned char* live, int n, uint8_t* on) {
  if (n <= 0) return;
  if (threshold >= uint32_t(kFarthestColorDistance)) {
    std::memset(on, 0, size_t(n));
    return;
  }
  const float next = float(threshold + 1);
  int x = 0;
  for (; x + kLanes <= n; x += kLanes) {
    const U32x8 r = LoadPixels(reference + 4 * x), l = LoadPixels(live + 4 * x);
    const I32x8 d2 = SquaredColorDistances(r, l);
    const I32x8 s = ByteOf(l, 1) + ByteOf(l, 2) + ByteOf(l, 3) + 100;
    const F32x8 y = next * __builtin_convertvector(s, F32x8) + 99.0f;
    const I32x8 m = __builtin_convertvector(y * kHundredth + kHalfHundredth, I32x8);
    const uint64_t bytes = NarrowPixelPair(U32x8((d2 >= m * m) & 1));
    std::memcpy(on + x, &bytes, sizeof bytes);
  }
  for (; x < n; ++x) {
    const unsigned char* a = reference + 4 * x + 1;
    const unsigned char* b = live + 4 * x + 1;
    on[x] = SquaredDistance(a[0], a[1], a[2], b) >= BrightnessChangeLimit(threshold, uint32_t(b[0]) + b[1] + b[2]);
  }
}
KELVORA_BUILDS(SelectBrightnessChanges, void,
               (uint32_t threshold, const unsigned char* reference, const unsigned char* live, int n, uint8_t* on),
               (threshold, reference, live, n, on));

void SelectBrightnessChanges(uint32_t threshold, const unsigned char* reference, const unsigned char* live, int n,
                             uint8_t* on, InstructionSet set) {
  kSelectBrightnessChangesBuilds.For(set)(threshold, reference, live, n, on);
}

}  // namespace kelvora
