// Mode 1, the box blur.
//
// Each interior pixel is the mean of the 2c x 2c block reaching c - 1
// before it and c after it in each direction. Summing a block afresh costs
// 4c^2 additions per channel; instead each row keeps running sums: moving
// one column right adds the block rows' pixels of the column entering on
// the right and takes away those of the column leaving on the left, 4c
// additions per channel. Pixels within c of the edge average the block
// clipped to the picture, reaching c before and c - 1 after.
#include <algorithm>

#include "source/filters/pass.h"

namespace kelvora {

namespace {

// The mean of the clipped block rows [top, bottom) x columns [left, right).
void BlockMean(const FrameView& f, int left, int top, int right, int bottom, unsigned char* out) {
  uint32_t r = 0, g = 0, b = 0;
  for (int v = top; v < bottom; ++v) {
    const unsigned char* p = f.Pixel(left, v);
    for (int u = left; u < right; ++u, p += 4) {
      r += p[1];
      g += p[2];
      b += p[3];
    }
  }
  const uint32_t n = uint32_t(right - left) * uint32_t(bottom - top);
  out[1] = uint8_t(r / n);
  out[2] = uint8_t(g / n);
  out[3] = uint8_t(b / n);
}

}  // namespace

void BoxBlur(const PassContext& pass) {
  const FrameView& s = pass.source;
  const FrameView& d = pass.destination;
  const int64_t c = pass.amount;
  const int w = s.width, h = s.height;
  if (c < 1 || 2 * c > w || 2 * c > h) return CopyPass(pass);
  const int k = int(c);
  const uint32_t area = uint32_t(4 * c * c);

  for (int y = k; y < h - k; ++y) {
    uint32_t r = 0, g = 0, b = 0;
    for (int v = y - k + 1; v <= y + k; ++v) {
      const unsigned char* p = s.Pixel(0, v);
      for (int u = 0; u < 2 * k; ++u, p += 4) {
        r += p[1];
        g += p[2];
        b += p[3];
      }
    }
    for (int x = k; x < w - k; ++x) {
      for (int v = y - k + 1; v <= y + k; ++v) {
        const unsigned char* in = s.Pixel(x + k, v);
        const unsigned char* out = s.Pixel(x - k, v);
        r += in[1] - out[1];
        g += in[2] - out[2];
        b += in[3] - out[3];
      }
      unsigned char* q = d.Pixel(x, y);
      q[1] = uint8_t(r / area);
      q[2] = uint8_t(g / area);
      q[3] = uint8_t(b / area);
    }
  }
  auto border = [&](int x, int y) {
    BlockMean(s, std::max(0, x - k), std::max(0, y - k), std::min(w, x + k), std::min(h, y + k), d.Pixel(x, y));
  };
  for (int y = 0; y < h; ++y) {
    if (y < k || y >= h - k) {
      for (int x = 0; x < w; ++x) border(x, y);
    } else {
      for (int x = 0; x < k; ++x) border(x, y);
      for (int x = w - k; x < w; ++x) border(x, y);
    }
  }
}

}  // namespace kelvora
