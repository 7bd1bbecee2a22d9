// The analysis routines pixel by pixel and block by block, as their rules
// state them.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tests/plain/plain.h"

namespace kelvora {

namespace {

const unsigned char* At(const FrameView& f, long x, long y) { return f.base + y * f.rowBytes + 4 * x; }

// A difference cut to a signed 16-bit number, as two's complement does.
int64_t Cut16(int64_t difference) { return int16_t(uint16_t(uint64_t(difference) & 0xffff)); }

// The squared distance of a colour from a pixel's red, green and blue,
// each difference first cut to 16 bits; 64 bits hold any sum.
int64_t Squared(int64_t r, int64_t g, int64_t b, const uint8_t* rgb) {
  const int64_t dr = Cut16(r - rgb[0]), dg = Cut16(g - rgb[1]), db = Cut16(b - rgb[2]);
  return dr * dr + dg * dg + db * db;
}

uint32_t Root(int64_t squared) { return uint32_t(std::sqrt(double(squared))); }

}  // namespace

bool IsCloseBySquareRoot(const ColorTarget& t, const uint8_t* rgb) {
  return Root(Squared(t.r, t.g, t.b, rgb)) < uint32_t(t.threshold);
}

uint32_t CountClosePixelsPlain(const FrameView& f, const ColorTarget& t, const PixelRange& r) {
  uint32_t count = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) count += IsCloseBySquareRoot(t, At(f, x, y) + 1) ? 1 : 0;
  return count;
}

bool HasChangedBySquareRoot(int32_t threshold, const uint8_t* reference, const uint8_t* live) {
  return Root(Squared(reference[0], reference[1], reference[2], live)) > uint32_t(threshold);
}

bool HasChangedForItsBrightnessPlain(uint32_t threshold, const uint8_t* reference, const uint8_t* live) {
  const uint32_t distance = Root(Squared(reference[0], reference[1], reference[2], live));
  return distance * 100 / (uint32_t(live[0]) + live[1] + live[2] + 100) > threshold;
}

uint32_t CountChangedPixelsPlain(const FrameView& live, const FrameView& reference, int32_t threshold,
                                 const PixelRange& r) {
  uint32_t count = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      count += HasChangedBySquareRoot(threshold, At(reference, x, y) + 1, At(live, x, y) + 1) ? 1 : 0;
  return count;
}

// Corners (x, y) with x < width - s and y < height - s in row-major order;
// a block replaces a target's record when its squared distance is more
// than 100 below it and its corner lies in the target's search rect. A
// block that does not fit the frame (or has no size) gives no corner.
std::vector<TrackRecord> TrackColorsPlain(const FrameView& f, int32_t s, const std::vector<TrackTarget>& targets) {
  std::vector<TrackRecord> records(targets.size());
  if (s < 1 || s >= f.width || s >= f.height) return records;
  const int64_t area = int64_t(s) * s;
  for (int y = 0; y < f.height - s; ++y)
    for (int x = 0; x < f.width - s; ++x) {
      int64_t sum[3] = {0, 0, 0};
      for (int v = y; v < y + s; ++v)
        for (int u = x; u < x + s; ++u)
          for (int c = 0; c < 3; ++c) sum[c] += At(f, u, v)[1 + c];
      const int64_t r = sum[0] / area, g = sum[1] / area, b = sum[2] / area;
      const uint8_t block[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
      for (size_t i = 0; i < targets.size(); ++i) {
        const TrackTarget& t = targets[i];
        TrackRecord& rec = records[i];
        const int64_t d2 = Squared(t.r, t.g, t.b, block);
        const FrameRect& sr = t.searchRect;
        if (d2 + 100 >= int64_t(rec.delta) || x < sr.left || x >= sr.right || y < sr.top || y >= sr.bottom) continue;
        rec.delta = uint32_t(d2);
        rec.x = int16_t(x);
        rec.y = int16_t(y);
        rec.r = int32_t(r);
        rec.g = int32_t(g);
        rec.b = int32_t(b);
      }
    }
  return records;
}

namespace {

// Sides clamped one by one to the port rect and to the buffers, the
// bottom one row short of both.
void ClampToFrame(FrameRect* r, const FrameRect& frame, const FrameView& f) {
  r->left = std::max({r->left, int32_t(frame.left), int32_t(0)});
  r->top = std::max({r->top, int32_t(frame.top), int32_t(0)});
  r->right = std::min({r->right, int32_t(frame.right), int32_t(f.width)});
  r->bottom = std::min({r->bottom, int32_t(frame.bottom) - 1, int32_t(f.height) - 1});
}

// The mean squared difference, truncated, of the live pixels under the
// pattern laid at (x, y) and the pattern's own, every step-th row and column.
uint32_t Score(const FrameView& live, const FrameView& reference, const FrameRect& pattern, int w, int h, int x, int y,
               int step) {
  uint64_t sum = 0, n = 0;
  for (int j = 0; j < h; j += step)
    for (int i = 0; i < w; i += step) {
      const unsigned char* l = At(live, x + i, y + j);
      const unsigned char* r = At(reference, pattern.left + i, pattern.top + j);
      for (int c = 1; c <= 3; ++c) sum += uint64_t((l[c] - r[c]) * (l[c] - r[c]));
      ++n;
    }
  return uint32_t(sum / n);
}

}  // namespace

// A pattern with no size, or a search area with no coarse position,
// answers with the search area's centre and the largest difference, 441.
// Fine positions whose pattern would leave the frame are passed over.
FollowAnswer FollowAreaPlain(const FrameView& live, const FrameView& reference, const FrameRect& frame, FrameRect* pattern,
                             FrameRect* search) {
  ClampToFrame(pattern, frame, live);
  ClampToFrame(search, frame, live);
  const FollowAnswer none{int32_t((int64_t(search->left) + search->right) / 2),
                          int32_t((int64_t(search->top) + search->bottom) / 2), 441};
  const int64_t w64 = int64_t(pattern->right) - pattern->left, h64 = int64_t(pattern->bottom) - pattern->top;
  if (w64 <= 0 || h64 <= 0) return none;
  const int w = int(w64), h = int(h64);
  uint32_t record = 1316134912u;
  int64_t cx = -1, cy = -1;
  for (int64_t x = search->left; x < int64_t(search->right) - w; x += 3)
    for (int64_t y = search->top; y < int64_t(search->bottom) - h; y += 3) {
      const uint32_t s = Score(live, reference, *pattern, w, h, int(x), int(y), 2);
      if (s < record) record = s, cx = x, cy = y;
    }
  if (cx < 0) return none;
  record = 2808348672u;
  int64_t bx = cx, by = cy;
  for (int64_t x = cx - 5; x <= cx + 4; ++x)
    for (int64_t y = cy - 5; y <= cy + 4; ++y) {
      if (x < 0 || y < 0 || x + w > live.width || y + h > live.height) continue;
      const uint32_t s = Score(live, reference, *pattern, w, h, int(x), int(y), 1);
      if (s < record) record = s, bx = x, by = y;
    }
  return FollowAnswer{int32_t(bx + w / 2), int32_t(by + h / 2), int32_t(std::sqrt(double(record)))};
}

std::vector<std::vector<int>> BlobsPlain(const std::vector<uint8_t>& selected, int w, int left, int top, int right,
                                         int bottom, int mergeDistance) {
  constexpr int kOverflow = 254, kNone = -1;
  struct Box {
    int l, t, r, b;
    bool dead = false;
  };
  std::vector<Box> slots;
  auto flagged = [&](int x, int y) {
    auto on = [&](int c) { return c < right && selected[size_t(y) * size_t(w) + size_t(c)] != 0; };
    return on(x) || on(x + 1);
  };
  std::vector<int> above(size_t(right), kNone), here(size_t(right), kNone);
  int started = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      here[size_t(x)] = kNone;
      if (!flagged(x, y)) continue;
      int blob = above[size_t(x)];
      if (blob == kNone && x > left) blob = here[size_t(x - 1)];
      if (blob == kNone) {
        blob = std::min(started++, kOverflow);
        if (blob == int(slots.size())) slots.push_back({});
        slots[size_t(blob)] = Box{x, y, x, y};
      } else {
        Box& b = slots[size_t(blob)];
        b.l = std::min(b.l, x);
        b.r = std::max(b.r, x);
        b.b = y;
      }
      here[size_t(x)] = blob;
    }
    std::swap(above, here);
  }
  const int count = std::min(started, kOverflow);
  // Each blob, grown by the distance, goes into the first live other blob
  // its grown rect overlaps (both half open on their inclusive bounds).
  for (int i = 0; i < count; ++i) {
    const Box g{slots[size_t(i)].l - mergeDistance, slots[size_t(i)].t - mergeDistance,
                slots[size_t(i)].r + mergeDistance, slots[size_t(i)].b + mergeDistance};
    for (int j = 0; j < count && !slots[size_t(i)].dead; ++j) {
      Box& into = slots[size_t(j)];
      if (j == i || into.dead || std::max(into.l, g.l) >= std::min(into.r, g.r) ||
          std::max(into.t, g.t) >= std::min(into.b, g.b))
        continue;
      const Box& from = slots[size_t(i)];
      into = Box{std::min(into.l, from.l), std::min(into.t, from.t), std::max(into.r, from.r), std::max(into.b, from.b)};
      slots[size_t(i)] = Box{-1000, -1000, -1000, -1000, true};
    }
  }
  std::vector<std::vector<int>> out;
  for (int i = 0; i < count; ++i) {
    const Box& b = slots[size_t(i)];
    if (!b.dead && b.l != b.r && b.t != b.b) out.push_back({b.l, b.t, b.r, b.b});
  }
  return out;
}

}  // namespace kelvora
