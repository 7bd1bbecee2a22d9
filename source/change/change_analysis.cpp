#include "source/change/change_analysis.h"

namespace kelvora {

// A pixel has changed when its squared distance reaches (T + 1)^2: the
// pixels of a row less the ones still nearer than that.
uint32_t CountChangedPixels(const FrameView& live, const FrameView& reference, int32_t threshold, const PixelRange& r) {
  if (r.Empty() || threshold < 0 || threshold >= kFarthestColorDistance) return 0;
  const int n = r.right - r.left;
  const int32_t limit2 = (threshold + 1) * (threshold + 1);
  uint32_t count = 0;
  for (int y = r.top; y < r.bottom; ++y)
    count += uint32_t(n) - CountNearPixels(live.Pixel(r.left, y), reference.Pixel(r.left, y), n, limit2);
  return count;
}

}  // namespace kelvora
