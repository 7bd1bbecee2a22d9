// Mode 1, the box blur.
//
// Each interior pixel is the mean of the 2c x 2c block reaching c - 1
// before it and c after it in each direction. Summing a block afresh costs
// 4c^2 additions per channel. The plain routine keeps running sums along a
// row: moving one column right adds the block rows' pixels of the column
// entering on the right and takes away those of the column leaving, 4c
// additions per channel. The fast routine also keeps a sum per column over
// the block's rows, moved down a row by adding the row entering and taking
// away the row leaving; a block sum then moves right with two additions per
// channel, whatever c is. Both give the same integer sums. Pixels within c
// of the edge average the block clipped to the picture, reaching c before
// and c - 1 after.
#include <algorithm>
#include <vector>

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

namespace {

// The border band: each pixel the mean of its clipped block.
void BlurBorder(const PassContext& pass, int k) {
  const FrameView& s = pass.source;
  const int w = s.width, h = s.height;
  auto border = [&](int x, int y) {
    BlockMean(s, std::max(0, x - k), std::max(0, y - k), std::min(w, x + k), std::min(h, y + k),
              pass.destination.Pixel(x, y));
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

}  // namespace

void BoxBlur(const PassContext& pass) {
  const FrameView& s = pass.source;
  const FrameView& d = pass.destination;
  const int64_t c = pass.amount;
  const int w = s.width, h = s.height;
  if (c < 1 || 2 * c > w || 2 * c > h) return CopyPass(pass);
  const int k = int(c);
  const uint32_t area = uint32_t(4 * c * c);
  // Dividing a 32-bit sum by the area as a multiplication: with
  // m = ceil(2^64 / area), (sum x m) >> 64 is exactly sum / area, since the
  // error stays below 2^-32 and so below 1 / area.
  const uint64_t m = UINT64_MAX / area + 1;
  auto divide = [m](uint32_t sum) { return uint8_t(uint64_t((static_cast<unsigned __int128>(sum) * m) >> 64)); };

  // Per column and channel, the sum over the block rows of the current row.
  std::vector<uint32_t> columns(size_t(3) * size_t(w), 0);
  auto addRow = [&](int v, int sign) {
    const unsigned char* p = s.Row(v);
    uint32_t* col = columns.data();
    for (int x = 0; x < w; ++x, p += 4, col += 3) {
      col[0] += uint32_t(sign * p[1]);
      col[1] += uint32_t(sign * p[2]);
      col[2] += uint32_t(sign * p[3]);
    }
  };
  for (int v = 1; v <= 2 * k && v < h; ++v) addRow(v, 1);  // rows of the first interior row, y = k
  for (int y = k; y < h - k; ++y) {
    if (y > k) {
      addRow(y + k, 1);
      addRow(y - k, -1);
    }
    uint32_t r = 0, g = 0, b = 0;
    for (int u = 0; u < 2 * k; ++u) {
      r += columns[3 * size_t(u)];
      g += columns[3 * size_t(u) + 1];
      b += columns[3 * size_t(u) + 2];
    }
    unsigned char* q = d.Pixel(k, y);
    for (int x = k; x < w - k; ++x, q += 4) {
      const size_t in = 3 * size_t(x + k), out = 3 * size_t(x - k);
      r += columns[in] - columns[out];
      g += columns[in + 1] - columns[out + 1];
      b += columns[in + 2] - columns[out + 2];
      q[1] = divide(r);
      q[2] = divide(g);
      q[3] = divide(b);
    }
  }
  BlurBorder(pass, k);
}

void BoxBlurPlain(const PassContext& pass) {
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
  BlurBorder(pass, k);
}

}  // namespace kelvora
