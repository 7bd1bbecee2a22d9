// The graphics layer's stretching blits against the pixel-by-pixel rule.
#include "tests/plugin/twins.h"

namespace kelvora::testing {
namespace {

// The stretch pixel by pixel: each destination pixel of the block takes
// the source pixel its centre maps onto, when both lie on their surfaces.
void PlainStretch(const GdiSurface& to, int x, int y, int width, int height, const GdiSurface& from, int xs, int ys,
                  int ws, int hs) {
  // A negative extent runs back from the origin, which itself stays outside: origin 10 with extent
  // -4 covers pixels 6 to 9, so first is 6 and count 4.
  auto span = [](int origin, int extent, long* first, long* count) {
    *first = extent >= 0 ? origin : origin + extent;
    *count = std::abs(extent);
  };
  long dx, dw, dy, dh, sx, sw, sy, sh;
  span(x, width, &dx, &dw);
  span(y, height, &dy, &dh);
  span(xs, ws, &sx, &sw);
  span(ys, hs, &sy, &sh);
  // Centre i + 1/2 scaled by sn/dn, kept in integers by doubling both sides. Shrinking 5 pixels to
  // 2 picks 5/4 = 1 and 15/4 = 3. For i below dn the result stays below sn. dn must not be 0,
  // which holds because the loops calling this don't run for an empty block.
  auto index = [](long i, long dn, long sn, bool mirrored) {
    const long j = long((2 * int64_t(i) + 1) * sn / (2 * int64_t(dn)));
    return mirrored ? sn - 1 - j : j;
  };
  auto colour = [](const GdiSurface& s, long h, long v, int channel) {  // channel 0 red, 1 green, 2 blue
    const unsigned char* p = s.base + v * s.rowBytes + 4 * h;
    return s.layout == PixelLayout::kXRGB ? p[1 + channel] : p[2 - channel];
  };
  // Reading from a copy taken before the first write keeps the result right even if both surfaces
  // share memory.
  const std::vector<unsigned char> source(from.base, from.base + from.rowBytes * from.height);
  const GdiSurface copy{const_cast<unsigned char*>(source.data()), from.rowBytes, from.width, from.height, from.layout};
  for (long i = 0; i < dh; ++i)
    for (long k = 0; k < dw; ++k) {
      const long v = dy + i, h = dx + k;
      // Two negative extents on one axis cancel out; only differing signs mirror it.
      const long svv = sy + index(i, dh, sh, (height < 0) != (hs < 0)), shh = sx + index(k, dw, sw, (width < 0) != (ws < 0));
      if (v < 0 || v >= to.height || h < 0 || h >= to.width || svv < 0 || svv >= from.height || shh < 0 ||
          shh >= from.width)
        continue;
      unsigned char* q = to.base + v * to.rowBytes + 4 * h;
      // The fourth byte of the pixel is left as it was, and the test's comparison covers it too.
      for (int c = 0; c < 3; ++c) (to.layout == PixelLayout::kXRGB ? q[1 + c] : q[2 - c]) = colour(copy, shh, svv, c);
    }
}

TEST(StretchTwinTest, BlitsGiveThePixelByPixelResult) {
  std::mt19937 random(4);
  for (int trial = 0; trial < 240; ++trial) {
    const PixelLayout layouts[] = {PixelLayout::kXRGB, PixelLayout::kBGRX};
    auto surface = [&](std::vector<unsigned char>& bytes, int w, int h) {
      // Rows end in 0, 4 or 8 spare bytes, filled at random like the rest, so a write past a row's
      // end shows up.
      const long rowBytes = 4 * w + 4 * int(random() % 3);
      bytes.resize(size_t(rowBytes * h));
      for (auto& b : bytes) b = uint8_t(random());
      return GdiSurface{bytes.data(), rowBytes, w, h, layouts[random() % 2]};
    };
    std::vector<unsigned char> a, b;
    const GdiSurface from = surface(a, 1 + int(random() % 40), 1 + int(random() % 30));
    const bool same = trial % 5 == 0;  // within one surface
    const GdiSurface to = same ? from : surface(b, 1 + int(random() % 40), 1 + int(random() % 30));
    // From -5 to limit + 4, so blocks may start off either edge.
    auto coordinate = [&](int limit) { return int(random() % unsigned(limit + 10)) - 5; };
    // From -limit to limit, zero included: mirrored and empty blocks both occur.
    auto extent = [&](int limit) { return int(random() % unsigned(2 * limit + 1)) - limit; };
    int x = coordinate(to.width), y = coordinate(to.height), w = extent(to.width + 5), h = extent(to.height + 5);
    int xs = coordinate(from.width), ys = coordinate(from.height);
    // Equal sizes half the time, where rows are copied whole.
    int ws = trial % 2 ? w : extent(from.width + 5), hs = trial % 2 ? h : extent(from.height + 5);
    // Twice the size a quarter of the time, from a rect inside the source,
    // where source pixels and rows are repeated.
    if (trial % 4 == 2) {
      ws = 1 + int(random() % unsigned(from.width)), hs = 1 + int(random() % unsigned(from.height));
      xs = int(random() % unsigned(from.width - ws + 1)), ys = int(random() % unsigned(from.height - hs + 1));
      // Trials with remainder 2 modulo 8 double both ways, those with remainder 6 the width alone.
      w = 2 * ws, h = trial % 8 == 2 ? 2 * hs : hs;
    }
    // Taken and drawn on before StretchBlt runs, since within one surface the blit changes the
    // source as well. With a zero extent it stays the untouched picture.
    std::vector<unsigned char> want(to.base, to.base + to.rowBytes * to.height);
    const GdiSurface expected{want.data(), to.rowBytes, to.width, to.height, to.layout};
    if (w != 0 && h != 0 && ws != 0 && hs != 0) PlainStretch(expected, x, y, w, h, from, xs, ys, ws, hs);
    HDC source = CreateSurfaceDC(from), destination = same ? source : CreateSurfaceDC(to);
    StretchBlt(destination, x, y, w, h, source, xs, ys, ws, hs, SRCCOPY);
    ASSERT_EQ(std::memcmp(to.base, want.data(), want.size()), 0) << "trial " << trial;
    DeleteDC(source);
    // Within one surface both names hold the same DC, already deleted above.
    if (!same) DeleteDC(destination);
  }
}

}  // namespace
}  // namespace kelvora::testing
