// The geometric pass modes: horizontal mirror (-5000), vertical flip
// (-4000), column- and row-strip reversal (11, 111) and rotation (30).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "source/pixels/pixel_access.h"
#include "source/filters/pass.h"
#include "platform/parallel/row_bands.h"
#include "source/pixels/vectors.h"

namespace kelvora {

// Eight pixels at a time from the far end of the row, their order turned
// round in the lanes.
template <InstructionSet kSet>
KELVORA_INLINE inline void HorizontalMirrorOn(const PassContext& pass) {
  const FrameView& s = pass.source;
  const int w = s.width;
  for (int y = 0; y < s.height; ++y) {
    const unsigned char* p = s.Row(y);
    unsigned char* q = pass.destination.Row(y);
    int x = 0;
    for (; x + kLanes <= w; x += kLanes) {
      const U32x8 v = LoadPixels(p + 4 * (w - x - kLanes));
      StorePixels(q + 4 * x, __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0));
    }
    for (; x < w; ++x) StorePixel(q + 4 * x, LoadPixel(p + 4 * (w - 1 - x)));
  }
}
KELVORA_BUILDS(HorizontalMirror, void, (const PassContext& pass), (pass));

void HorizontalMirror(const PassContext& pass) { kHorizontalMirrorBuilds.For(pass.set)(pass); }

// Whole rows, padding included. Rows are taken in pairs from both ends,
// so the memory is read in both directions at once rather than only
// backwards, which the processor's prefetching follows less well.
void VerticalFlip(const PassContext& pass) {
  const FrameView& s = pass.source;
  const FrameView& d = pass.destination;
  const size_t n = size_t(s.rowBytes);
  for (int y = 0, other = s.height - 1; y <= other; ++y, --other) {
    std::memcpy(d.Row(y), s.Row(other), n);
    if (y != other) std::memcpy(d.Row(other), s.Row(y), n);
  }
}

// Strips of a columns come in reverse order, each keeping its content; the
// last, narrower strip lands at the left edge with its own width.
void ColumnStripReversal(const PassContext& pass) {
  const int64_t a = pass.amount;
  if (a < 1) return CopyPass(pass);
  const FrameView& s = pass.source;
  for (int64_t x = 0; x < s.width; x += a) {
    const int64_t width = std::min<int64_t>(a, s.width - x);
    const int64_t to = std::max<int64_t>(s.width - x - a, 0);
    for (int y = 0; y < s.height; ++y)
      std::memcpy(pass.destination.Pixel(int(to), y), s.Pixel(int(x), y), size_t(4 * width));
  }
}

void RowStripReversal(const PassContext& pass) {
  const int64_t a = pass.amount;
  if (a < 1) return CopyPass(pass);
  const FrameView& s = pass.source;
  for (int64_t y = 0; y < s.height; y += a) {
    const int64_t rows = std::min<int64_t>(a, s.height - y);
    const int64_t to = std::max<int64_t>(s.height - y - a, 0);
    for (int64_t i = 0; i < rows; ++i)
      std::memcpy(pass.destination.Row(int(to + i)), s.Row(int(y + i)), size_t(4 * s.width));
  }
}

namespace {

// The point turned about: the frame's middle, in 16-bit numbers as the
// host's points are.
struct Centre {
  int16_t v, h;
};

// Each destination pixel takes the source pixel found by turning it about
// the centre by the angle (0.0174 radians a degree), without interpolation;
// where no source pixel lands the destination turns black.
struct Turn {
  double c, s;
  int horizfactor, vertfactor;
  Turn(Centre centre, int32_t degree) {
    const double angle = double(degree) * 0.0174;
    c = std::cos(angle);
    s = std::sin(angle);
    horizfactor = int(centre.h - (centre.h * c - centre.v * s));
    vertfactor = int(centre.v - (centre.h * s + centre.v * c));
  }
};

using F64x8 = double __attribute__((vector_size(64)));

// Rows top to bottom - 1 of the destination, eight pixels at a time: the
// source positions in double precision, the source pixels then fetched
// one by one.
template <InstructionSet kSet>
KELVORA_INLINE inline void RotateOn(const FrameView& source, const FrameView& destination, Centre centre, int32_t degree, int top, int bottom) {
  const Turn turn(centre, degree);
  const int w = source.width, h = source.height;
  const F64x8 steps = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int v = top; v < bottom; ++v) {
    const double vs = v * turn.s, vc = v * turn.c;
    unsigned char* q = destination.Row(v);
    for (int x0 = 0; x0 < w; x0 += kLanes) {
      const F64x8 x = steps + double(x0);
      const I32x8 sh = __builtin_convertvector(x * turn.c - vs + turn.horizfactor, I32x8);
      const I32x8 sv = __builtin_convertvector(x * turn.s + vc + turn.vertfactor, I32x8);
      const I32x8 inside = (sh >= 0) & (sh < w) & (sv >= 0) & (sv < h);
      const int n = std::min(kLanes, w - x0);
      for (int i = 0; i < n; ++i) {
        const uint32_t colour = inside[i] ? LoadPixel(source.Pixel(sh[i], sv[i])) & kColorBytes : 0;
        unsigned char* at = q + 4 * (x0 + i);
        StorePixel(at, (LoadPixel(at) & ~kColorBytes) | colour);
      }
    }
  }
}
KELVORA_BUILDS(Rotate, void, (const FrameView& source, const FrameView& destination, Centre centre, int32_t degree, int top, int bottom), (source, destination, centre, degree, top, bottom));

// Buffer coordinates: the picture from (0, 0), whatever its port's origin.
Centre CentreOf(const FrameView& s) { return Centre{int16_t(s.height / 2), int16_t(s.width / 2)}; }

}  // namespace

// Each destination row on its own: large frames split them over threads.
void Rotation(const PassContext& pass) {
  const FrameView& s = pass.source;
  ForRowBands(s.height, long(s.width) * s.height, [&](int first, int last) {
    kRotateBuilds.For(pass.set)(s, pass.destination, CentreOf(s), pass.amount, first, last);
  });
}

std::span<const ModeRow> GeometryModes() {
  static constexpr ModeRow kRows[] = {
      {11, "ColumnStripReversal", ColumnStripReversal}, {30, "Rotation", Rotation},
      {111, "RowStripReversal", RowStripReversal},      {-4000, "VerticalFlip", VerticalFlip},
      {-5000, "HorizontalMirror", HorizontalMirror, true},
  };
  return kRows;
}

}  // namespace kelvora
