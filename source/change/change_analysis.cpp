#include "source/change/change_analysis.h"

#include <atomic>
#include <cstring>

#include "platform/gdi/row_bands.h"
#include "source/host/vectors.h"

namespace kelvora {

// A pixel has changed when its squared distance reaches (T + 1)^2: the
// pixels of a row less the ones still nearer than that.
uint32_t CountChangedPixels(const FrameView& live, const FrameView& reference, int32_t threshold, const PixelRange& r) {
  if (r.Empty() || threshold < 0 || threshold >= kFarthestColorDistance) return 0;
  const int n = r.right - r.left;
  const int32_t limit2 = (threshold + 1) * (threshold + 1);
  std::atomic<uint32_t> count{0};
  ForRowBands(r.bottom - r.top, long(n) * (r.bottom - r.top), [&](int first, int last) {
    uint32_t band = 0;
    for (int y = r.top + first; y < r.top + last; ++y)
      band += uint32_t(n) - CountNearPixels(live.Pixel(r.left, y), reference.Pixel(r.left, y), n, limit2);
    count += band;
  });
  return count;
}

KELVORA_WIDEST void SelectBrightnessChanges(uint32_t threshold, const unsigned char* reference, const unsigned char* live,
                                            int n, uint8_t* on) {
  if (n <= 0) return;
  if (threshold >= uint32_t(kFarthestColorDistance)) {
    std::memset(on, 0, size_t(n));
    return;
  }
  const int32_t next = int32_t(threshold) + 1;
  int x = 0;
  for (; x + kLanes <= n; x += kLanes) {
    const U32x8 r = LoadPixels(reference + 4 * x), l = LoadPixels(live + 4 * x);
    I32x8 d2{}, sum{};
    for (int c = 1; c <= 3; ++c) {
      const I32x8 d = ByteOf(r, c) - ByteOf(l, c);
      d2 += d * d;
      sum += ByteOf(l, c);
    }
    const I32x8 m = __builtin_convertvector(__builtin_convertvector(next * (sum + 100) + 99, F32x8) / 100.0f, I32x8);
    const I32x8 changed = (d2 >= m * m) & 1;
    const U8x8 bytes = __builtin_convertvector(changed, U8x8);
    std::memcpy(on + x, &bytes, sizeof bytes);
  }
  for (; x < n; ++x) {
    const unsigned char* a = reference + 4 * x + 1;
    const unsigned char* b = live + 4 * x + 1;
    on[x] = SquaredDistance(a[0], a[1], a[2], b) >= BrightnessChangeLimit(threshold, uint32_t(b[0]) + b[1] + b[2]);
  }
}

}  // namespace kelvora
