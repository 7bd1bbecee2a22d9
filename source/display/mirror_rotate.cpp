// The geometric pass modes: horizontal mirror (-5000), vertical flip
// (-4000), column- and row-strip reversal (11, 111) and rotation (30).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "source/display/pixel_access.h"
#include "source/filters/pass.h"

namespace kelvora {

void HorizontalMirror(const PassContext& pass) {
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y) {
    // Whole pixels, all four bytes, as 32-bit words in reverse order.
    uint32_t row[8192];
    std::memcpy(row, s.Row(y), 4 * size_t(s.width));
    std::reverse(row, row + s.width);
    std::memcpy(pass.destination.Row(y), row, 4 * size_t(s.width));
  }
}

void VerticalFlip(const PassContext& pass) {
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y) std::memcpy(pass.destination.Row(y), s.Row(s.height - 1 - y), size_t(s.rowBytes));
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

// Each destination pixel takes the source pixel found by turning it about
// the centre by the angle (0.0174 radians a degree), without interpolation;
// where no source pixel lands the destination turns black.
void Rotate(const Rect& rect, Point centre, int32_t Degree, uint16_t sourceRowBytes, const unsigned char* sourceBase,
            uint16_t destinationRowBytes, unsigned char* destinationBase) {
  const double angle = double(Degree) * 0.0174;
  const double c = std::cos(angle), s = std::sin(angle);
  const int horizfactor = int(centre.h - (centre.h * c - centre.v * s));
  const int vertfactor = int(centre.v - (centre.h * s + centre.v * c));
  for (int v = rect.top; v < rect.bottom; ++v)
    for (int h = rect.left; h < rect.right; ++h) {
      const int sh = int(h * c - v * s + horizfactor);
      const int sv = int(h * s + v * c + vertfactor);
      uint8_t r = 0, g = 0, b = 0;
      if (sh >= rect.left && sh < rect.right && sv >= rect.top && sv < rect.bottom)
        ourGetPixel(uint16_t(sh), uint16_t(sv), &r, &g, &b, sourceRowBytes, sourceBase);
      ourSetPixel(uint16_t(h), uint16_t(v), r, g, b, destinationRowBytes, destinationBase);
    }
}

void Rotation(const PassContext& pass) {
  const FrameView& s = pass.source;
  // Buffer coordinates: the picture from (0, 0), whatever its port's origin.
  const Rect picture{0, 0, int16_t(s.height), int16_t(s.width)};
  const Point centre{int16_t(s.height / 2), int16_t(s.width / 2)};
  Rotate(picture, centre, pass.amount, uint16_t(s.rowBytes), s.base, uint16_t(s.rowBytes), pass.destination.base);
}

}  // namespace kelvora
