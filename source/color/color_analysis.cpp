#include "source/color/color_analysis.h"

#include "source/host/vectors.h"

namespace kelvora {

namespace {

// A run's pixels near a colour (kOtherMoves false: `other` holds one word)
// or near the pixels of a second run. The lanes leave the last n % 8
// pixels to the scalar loop.
template <bool kOtherMoves>
[[gnu::always_inline]] inline uint32_t CountNear(const unsigned char* run, const unsigned char* other, int n,
                                                 int32_t limit2) {
  const U32x8 fixed = U32x8{} + LoadPixel(other);
  I32x8 counts{};
  int x = 0;
  for (; x + kLanes <= n; x += kLanes) {
    const U32x8 b = kOtherMoves ? LoadPixels(other + 4 * x) : fixed;
    counts -= SquaredColorDistances(LoadPixels(run + 4 * x), b) < limit2;
  }
  uint32_t count = uint32_t(SumLanes(counts));
  for (; x < n; ++x) {
    const unsigned char* p = run + 4 * x + 1;
    const unsigned char* q = other + (kOtherMoves ? 4 * x : 0) + 1;
    count += SquaredDistance(q[0], q[1], q[2], p) < limit2;
  }
  return count;
}

}  // namespace

KELVORA_WIDEST uint32_t CountNearColor(const unsigned char* run, int n, uint32_t word, int32_t limit2) {
  unsigned char colour[4];
  StorePixel(colour, word);
  return CountNear<false>(run, colour, n, limit2);
}

KELVORA_WIDEST uint32_t CountNearPixels(const unsigned char* run, const unsigned char* other, int n, int32_t limit2) {
  return CountNear<true>(run, other, n, limit2);
}

uint32_t CountClosePixels(const FrameView& f, const ColorTarget& t, const PixelRange& r) {
  if (r.Empty()) return 0;
  if (!IsByteColor(t)) return CountClosePixelsPlain(f, t, r);
  const int n = r.right - r.left;
  if (t.threshold < 0 || t.threshold > kFarthestColorDistance) return uint32_t(n) * uint32_t(r.bottom - r.top);
  const uint32_t word = ByteWord(1, uint32_t(t.r)) | ByteWord(2, uint32_t(t.g)) | ByteWord(3, uint32_t(t.b));
  uint32_t count = 0;
  for (int y = r.top; y < r.bottom; ++y) count += CountNearColor(f.Pixel(r.left, y), n, word, t.threshold * t.threshold);
  return count;
}

uint32_t CountClosePixelsPlain(const FrameView& f, const ColorTarget& t, const PixelRange& r) {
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
