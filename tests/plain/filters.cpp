// The filter modes, one pixel at a time as their rules state them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/plain/plain.h"

namespace kelvora {

namespace {

unsigned char* At(const FrameView& f, long x, long y) { return f.base + y * f.rowBytes + 4 * x; }
size_t RunBytes(const FrameView& f) { return size_t(f.rowBytes) * size_t(f.height); }
void CopyRun(const PassContext& pass) { std::memmove(pass.destination.base, pass.source.base, RunBytes(pass.source)); }
uint8_t HeldToAByte(int64_t v) { return uint8_t(std::min<int64_t>(std::max<int64_t>(v, 0), 255)); }

}  // namespace

// Interior pixels average the 2c x 2c block from one row and column after
// c before them; border pixels the block from c before, cut to the picture.
void BoxBlurPlain(const PassContext& pass) {
  const FrameView& s = pass.source;
  const int64_t c = pass.amount;
  const int w = s.width, h = s.height;
  if (c < 1 || 2 * c > w || 2 * c > h) return CopyRun(pass);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool interior = y >= c && y < h - c && x >= c && x < w - c;
      const int64_t top = interior ? y - c + 1 : std::max<int64_t>(0, y - c);
      const int64_t bottom = interior ? y + c + 1 : std::min<int64_t>(h, y + c);
      const int64_t left = interior ? x - c + 1 : std::max<int64_t>(0, x - c);
      const int64_t right = interior ? x + c + 1 : std::min<int64_t>(w, x + c);
      uint32_t sum[3] = {0, 0, 0};
      for (int64_t v = top; v < bottom; ++v)
        for (int64_t u = left; u < right; ++u)
          for (int k = 0; k < 3; ++k) sum[k] += At(s, u, v)[1 + k];
      const auto count = uint32_t((bottom - top) * (right - left));
      for (int k = 0; k < 3; ++k) At(pass.destination, x, y)[1 + k] = uint8_t(sum[k] / count);
    }
}

// Every byte of the run, byte 0 of each pixel and row padding included.
void PosterizePlain(const PassContext& pass) {
  if (pass.amount < 1 || pass.amount > 255) return CopyRun(pass);
  const int step = 255 / pass.amount;
  for (size_t i = 0; i < RunBytes(pass.source); ++i) {
    const int v = pass.source.base[i];
    pass.destination.base[i] = uint8_t(std::min(v / step * step + step / 2, 255));
  }
}

// The window of (x, y) runs from a / 2 before it to a - a / 2 after it on
// both axes; the output is the value at place (n - 1) / 2 of the sorted reds.
void RedMedianPlain(const PassContext& pass) {
  const int a = pass.amount;
  if (a < 0 || a > 30) return CopyRun(pass);
  const FrameView& s = pass.source;
  const int before = a / 2, after = a - before;
  std::vector<int> reds;
  for (int y = before; y < s.height - after; ++y)
    for (int x = before; x < s.width - after; ++x) {
      reds.clear();
      for (int v = y - before; v <= y + after; ++v)
        for (int u = x - before; u <= x + after; ++u) reds.push_back(At(s, u, v)[1]);
      std::sort(reds.begin(), reds.end());
      const auto m = uint8_t(reds[(reds.size() - 1) / 2]);
      unsigned char* q = At(pass.destination, x, y);
      q[1] = q[2] = q[3] = m;
    }
}

// White where the truncated gray is above the amount, black elsewhere.
void ThresholdPlain(const PassContext& pass) {
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const unsigned char* p = At(s, x, y);
      const int gray = (p[1] + p[2] + p[3]) / 3;
      const uint8_t out = int64_t(gray) > int64_t(pass.amount) ? 255 : 0;
      unsigned char* q = At(pass.destination, x, y);
      q[1] = q[2] = q[3] = out;
    }
}

void InvertPlain(const PassContext& pass) {
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int k = 1; k <= 3; ++k) At(pass.destination, x, y)[k] = uint8_t(255 - At(s, x, y)[k]);
}

// The whole run copied, then the red of every pixel moved and held.
void RedOffsetPlain(const PassContext& pass) {
  CopyRun(pass);
  const FrameView& d = pass.destination;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) At(d, x, y)[1] = HeldToAByte(int64_t(At(d, x, y)[1]) + pass.amount);
}

// Every byte of the run moved and held.
void BrightnessOffsetPlain(const PassContext& pass) {
  for (size_t i = 0; i < RunBytes(pass.source); ++i)
    pass.destination.base[i] = HeldToAByte(int64_t(pass.source.base[i]) + pass.amount);
}

// (v - 127) x k + 127 in double precision with k's single-precision value,
// truncated, held to 0..255 (the double held first, which truncates alike).
void ContrastPlain(const PassContext& pass) {
  const float k = float((double(pass.amount) + 100.0) / 100.0);
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 1; c <= 3; ++c) {
        const double out = (double(At(s, x, y)[c]) - 127.0) * double(k) + 127.0;
        At(pass.destination, x, y)[c] = uint8_t(std::trunc(std::min(std::max(out, 0.0), 255.0)));
      }
}

// Integer divisions truncated toward zero, the amount's multiplication
// before its division; 64 bits hold every product.
void SaturationPlain(const PassContext& pass) {
  const int64_t s = pass.amount;
  const FrameView& f = pass.source;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const unsigned char* p = At(f, x, y);
      const int64_t R = p[1], G = p[2], B = p[3];
      const int64_t gray = (30 * R + 59 * G + 11 * B) / 100;
      const int64_t towards[3] = {(70 * R - 59 * G - 11 * B) / 100, (-30 * R + 41 * G - 11 * B) / 100,
                                  (-30 * R - 59 * G + 89 * B) / 100};
      for (int c = 0; c < 3; ++c) At(pass.destination, x, y)[1 + c] = HeldToAByte(gray + towards[c] * s / 100);
    }
}

// Each destination pixel takes the source pixel found by turning it about
// the centre (width / 2, height / 2) by amount x 0.0174 radians, black
// where that falls outside the picture; byte 0 is left alone.
void RotationPlain(const PassContext& pass) {
  const FrameView& f = pass.source;
  const double angle = double(pass.amount) * 0.0174, c = std::cos(angle), s = std::sin(angle);
  const int cx = f.width / 2, cy = f.height / 2;
  const int horizfactor = int(cx - (cx * c - cy * s)), vertfactor = int(cy - (cx * s + cy * c));
  for (int v = 0; v < f.height; ++v)
    for (int h = 0; h < f.width; ++h) {
      const int sh = int(h * c - v * s + horizfactor), sv = int(h * s + v * c + vertfactor);
      const bool inside = sh >= 0 && sh < f.width && sv >= 0 && sv < f.height;
      for (int k = 1; k <= 3; ++k) At(pass.destination, h, v)[k] = inside ? At(f, sh, sv)[k] : 0;
    }
}

// All four bytes of each pixel from the mirrored column; row padding is
// left alone.
void HorizontalMirrorPlain(const PassContext& pass) {
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) std::memcpy(At(pass.destination, x, y), At(s, s.width - 1 - x, y), 4);
}

// Every byte of each row, padding included, from the row as far from
// the bottom as it is from the top.
void VerticalFlipPlain(const PassContext& pass) {
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y)
    for (long i = 0; i < s.rowBytes; ++i) pass.destination.Row(y)[i] = s.Row(s.height - 1 - y)[i];
}

}  // namespace kelvora
