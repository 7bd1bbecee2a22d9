#include "source/color/color_analysis.h"

namespace kelvora {

uint32_t CountClosePixels(const FrameView& f, const ColorTarget& t, const PixelRange& r) {
  uint32_t count = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    const unsigned char* p = f.Pixel(r.left, y) + 1;
    for (int x = r.left; x < r.right; ++x, p += 4) count += IsClose(t, p);
  }
  return count;
}

void ReplaceClosePixels(const FrameView& f, const ColorTarget& t, const PixelRange& r, uint8_t toR, uint8_t toG,
                        uint8_t toB) {
  for (int y = r.top; y < r.bottom; ++y) {
    unsigned char* p = f.Pixel(r.left, y) + 1;
    for (int x = r.left; x < r.right; ++x, p += 4)
      if (IsClose(t, p)) {
        p[0] = toR;
        p[1] = toG;
        p[2] = toB;
      }
  }
}

AverageRgb AverageColor(const FrameView& f, const PixelRange& r) {
  if (r.Empty()) return {};
  uint64_t sr = 0, sg = 0, sb = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    const unsigned char* p = f.Pixel(r.left, y);
    for (int x = r.left; x < r.right; ++x, p += 4) {
      sr += p[1];
      sg += p[2];
      sb += p[3];
    }
  }
  const uint64_t n = uint64_t(r.right - r.left) * uint64_t(r.bottom - r.top);
  return AverageRgb{uint32_t(sr / n), uint32_t(sg / n), uint32_t(sb / n)};
}

}  // namespace kelvora
