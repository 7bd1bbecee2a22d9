// Per-pixel colour filters: each output pixel from the source pixel at
// the same place alone. Posterize and the brightness offset walk the whole
// byte run of the buffer, byte 0 of each pixel and the row padding
// included; the others write bytes 1 to 3 of every pixel.
//
// The fast routines work on pixels as words, eight at a time; each has a
// plain twin written pixel by pixel, byte by byte, that gives the same
// bytes.
#include <algorithm>
#include <cstring>

#include "source/display/pixel_access.h"
#include "source/filters/pass.h"
#include "source/host/vectors.h"

namespace kelvora {

namespace {

size_t RunLength(const FrameView& f) { return size_t(f.rowBytes) * size_t(f.height); }

void ChannelOffset(const PassContext& pass, int channel) {
  std::memmove(pass.destination.base, pass.source.base, RunLength(pass.source));
  const FrameView& d = pass.destination;
  for (int y = 0; y < d.height; ++y) {
    unsigned char* q = d.Row(y) + channel;
    for (int x = 0; x < d.width; ++x, q += 4) *q = Clamp255(int64_t(*q) + pass.amount);
  }
}

}  // namespace

void Posterize(const PassContext& pass) {
  if (pass.amount < 1 || pass.amount > 255) return CopyPass(pass);
  const unsigned step = 255u / unsigned(pass.amount);
  const unsigned char* p = pass.source.base;
  unsigned char* q = pass.destination.base;
  for (size_t i = 0, n = RunLength(pass.source); i < n; ++i) {
    const unsigned out = (p[i] / step) * step + step / 2;
    q[i] = uint8_t(out > 255 ? 255 : out);
  }
}

namespace {

// Calls out = perWords(source, destination) on the pixels of every row as
// words, eight at a time; the last pixels of a row go through a
// stand-in of eight words, so one formula serves every pixel.
template <class PerWords>
[[gnu::always_inline]] inline void MapPixelWords(const PassContext& pass, PerWords perWords) {
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y) {
    const unsigned char* p = s.Row(y);
    unsigned char* q = pass.destination.Row(y);
    int x = 0;
    for (; x + kLanes <= s.width; x += kLanes) StorePixels(q + 4 * x, perWords(LoadPixels(p + 4 * x), LoadPixels(q + 4 * x)));
    if (x == s.width) continue;
    const size_t rest = size_t(4 * (s.width - x));
    unsigned char in[4 * kLanes] = {}, out[4 * kLanes] = {};
    std::memcpy(in, p + 4 * x, rest);
    std::memcpy(out, q + 4 * x, rest);
    StorePixels(out, perWords(LoadPixels(in), LoadPixels(out)));
    std::memcpy(q + 4 * x, out, rest);
  }
}

// The colour bytes of `colour` over the unused byte of `kept`.
[[gnu::always_inline]] inline U32x8 WithColor(U32x8 kept, U32x8 colour) {
  return (kept & ~kColorBytes) | (colour & kColorBytes);
}

}  // namespace

// gray > a, for gray = (r + g + b) / 3 truncated, is r + g + b > 3a + 2;
// a negative amount passes every pixel, one of 255 or more none.
KELVORA_WIDEST void Threshold(const PassContext& pass) {
  const auto limit = int32_t(std::clamp<int64_t>(3 * int64_t(pass.amount) + 2, -1, 765));
  MapPixelWords(pass, [limit](U32x8 s, U32x8 d) KELVORA_INLINE {
    const I32x8 sum = ByteOf(s, 1) + ByteOf(s, 2) + ByteOf(s, 3);
    return WithColor(d, U32x8(sum > limit));
  });
}

void ThresholdPlain(const PassContext& pass) {
  ForEachPixel(pass, [&](const unsigned char* p, unsigned char* q) {
    q[0] = q[1] = q[2] = GrayOf(p[0], p[1], p[2]) > int64_t(pass.amount) ? 255 : 0;
  });
}

KELVORA_WIDEST void Invert(const PassContext& pass) {
  MapPixelWords(pass, [](U32x8 s, U32x8 d) KELVORA_INLINE { return WithColor(d, ~s); });
}

void InvertPlain(const PassContext& pass) {
  ForEachPixel(pass, [](const unsigned char* p, unsigned char* q) {
    q[0] = uint8_t(255 - p[0]);
    q[1] = uint8_t(255 - p[1]);
    q[2] = uint8_t(255 - p[2]);
  });
}

void RedOffset(const PassContext& pass) { ChannelOffset(pass, 1); }
void GreenOffset(const PassContext& pass) { ChannelOffset(pass, 2); }
void BlueOffset(const PassContext& pass) { ChannelOffset(pass, 3); }

// Every byte of the run moved by the amount and held to 0..255: a
// saturating add or subtract of 32 bytes at a time.
KELVORA_WIDEST void BrightnessOffset(const PassContext& pass) {
  const unsigned char* p = pass.source.base;
  unsigned char* q = pass.destination.base;
  const size_t n = RunLength(pass.source);
  const auto step = uint8_t(std::min<int64_t>(std::abs(int64_t(pass.amount)), 255));
  size_t i = 0;
  for (; i + sizeof(U8x32) <= n; i += sizeof(U8x32)) {
    U8x32 v;
    std::memcpy(&v, p + i, sizeof v);
    if (pass.amount >= 0) {
      const U8x32 up = v + step;
      v = up | U8x32(up < v);
    } else {
      const U8x32 down = v - step;
      v = down & ~U8x32(down > v);
    }
    std::memcpy(q + i, &v, sizeof v);
  }
  for (; i < n; ++i) q[i] = Clamp255(int64_t(p[i]) + pass.amount);
}

void BrightnessOffsetPlain(const PassContext& pass) {
  const unsigned char* p = pass.source.base;
  unsigned char* q = pass.destination.base;
  for (size_t i = 0, n = RunLength(pass.source); i < n; ++i) q[i] = Clamp255(int64_t(p[i]) + pass.amount);
}

void Contrast(const PassContext& pass) {
  const float k = float((double(pass.amount) + 100.0) / 100.0);
  const FrameView& s = pass.source;
  const auto rowBytes = uint16_t(s.rowBytes);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      uint8_t c[3];
      ourGetPixel(uint16_t(x), uint16_t(y), &c[0], &c[1], &c[2], rowBytes, s.base);
      for (uint8_t& v : c) {
        const double out = (double(v) - 127.0) * double(k) + 127.0;
        v = Clamp255(out < -1e18 ? -1 : out > 1e18 ? 256 : int64_t(out));
      }
      ourSetPixel(uint16_t(x), uint16_t(y), c[0], c[1], c[2], rowBytes, pass.destination.base);
    }
}

void Saturation(const PassContext& pass) {
  const int64_t s = pass.amount;
  const FrameView& f = pass.source;
  const auto rowBytes = uint16_t(f.rowBytes);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      uint8_t r8, g8, b8;
      ourGetPixel(uint16_t(x), uint16_t(y), &r8, &g8, &b8, rowBytes, f.base);
      const int64_t R = r8, G = g8, B = b8;
      const int64_t Y = (30 * R + 59 * G + 11 * B) / 100;
      const int64_t RY = (70 * R - 59 * G - 11 * B) / 100 * s / 100;
      const int64_t GY = (-30 * R + 41 * G - 11 * B) / 100 * s / 100;
      const int64_t BY = (-30 * R - 59 * G + 89 * B) / 100 * s / 100;
      ourSetPixel(uint16_t(x), uint16_t(y), Clamp255(Y + RY), Clamp255(Y + GY), Clamp255(Y + BY), rowBytes,
                  pass.destination.base);
    }
}

}  // namespace kelvora
