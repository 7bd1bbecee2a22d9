#include "source/follow/follow.h"

#include <algorithm>
#include <cmath>

namespace kelvora {

namespace {

constexpr uint32_t kCoarseStart = 1316134912u;
constexpr uint32_t kFineStart = 2808348672u;
constexpr int32_t kNoMatch = 441;  // the largest difference there is

// The mean squared difference of the pattern laid with its top-left on
// live pixel (x, y), sampling every step-th row and column.
uint32_t Score(const FrameView& live, const FrameView& reference, const MoaRect& pattern, int w, int h, int x, int y,
               int step) {
  uint64_t sum = 0, count = 0;
  for (int j = 0; j < h; j += step) {
    const unsigned char* l = live.Pixel(x, y + j);
    const unsigned char* r = reference.Pixel(pattern.left, pattern.top + j);
    for (int i = 0; i < w; i += step) {
      const int dr = l[4 * i + 1] - r[4 * i + 1], dg = l[4 * i + 2] - r[4 * i + 2], db = l[4 * i + 3] - r[4 * i + 3];
      sum += uint64_t(dr * dr + dg * dg + db * db);
      ++count;
    }
  }
  return uint32_t(sum / count);
}

void Clamp(MoaRect* r, const Rect& frame, const FrameView& f) {
  r->left = std::max<MoaLong>({r->left, frame.left, 0});
  r->top = std::max<MoaLong>({r->top, frame.top, 0});
  r->right = std::min<MoaLong>({r->right, frame.right, f.width});
  r->bottom = std::min<MoaLong>({r->bottom, MoaLong(frame.bottom) - 1, MoaLong(f.height) - 1});
}

FollowAnswer CentreOf(const MoaRect& search) {
  return FollowAnswer{int32_t((int64_t(search.left) + search.right) / 2), int32_t((int64_t(search.top) + search.bottom) / 2),
                      kNoMatch};
}

}  // namespace

FollowAnswer FollowArea(const FrameView& live, const FrameView& reference, const Rect& frame, MoaRect* pattern,
                        MoaRect* search) {
  Clamp(pattern, frame, live);
  Clamp(search, frame, live);
  // Differences in 64 bits: a clamped rect may still end far before it starts.
  const int64_t width = int64_t(pattern->right) - pattern->left, height = int64_t(pattern->bottom) - pattern->top;
  if (width <= 0 || height <= 0) return CentreOf(*search);
  const int w = int(width), h = int(height);

  uint32_t record = kCoarseStart;
  bool found = false;
  int cx = 0, cy = 0;
  for (int64_t x = search->left; x < int64_t(search->right) - w; x += 3)
    for (int64_t y = search->top; y < int64_t(search->bottom) - h; y += 3) {
      const uint32_t s = Score(live, reference, *pattern, w, h, int(x), int(y), 2);
      if (s < record) {
        record = s;
        cx = int(x);
        cy = int(y);
        found = true;
      }
    }
  if (!found) return CentreOf(*search);

  // The fine window may reach past the search area; positions whose
  // pattern would leave the frame are passed over.
  record = kFineStart;
  int bx = cx, by = cy;
  for (int x = cx - 5; x <= cx + 4; ++x)
    for (int y = cy - 5; y <= cy + 4; ++y) {
      if (x < 0 || y < 0 || x + w > live.width || y + h > live.height) continue;
      const uint32_t s = Score(live, reference, *pattern, w, h, x, y, 1);
      if (s < record) {
        record = s;
        bx = x;
        by = y;
      }
    }
  return FollowAnswer{bx + w / 2, by + h / 2, int32_t(std::sqrt(double(record)))};
}

}  // namespace kelvora
