// Per-pixel colour filters: each output pixel from the source pixel at
// the same place alone: threshold, invert, the channel and brightness
// offsets, contrast (posterize and saturation have units of their own).
// The brightness offset walks the whole byte run of the buffer, byte 0 of
// each pixel and the row padding included; the others write bytes 1 to 3
// of every pixel.
//
// The routines work on pixels as words, eight at a time; the tests hold
// each against the rule worked pixel by pixel, byte by byte.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "source/pixels/pixel_access.h"
#include "source/filters/pass.h"
#include "source/filters/pixel_words.h"
#include "source/pixels/vectors.h"

namespace kelvora {

namespace {

// Bytes moved by the amount and held to 0..255: a saturating add or
// subtract, 32 bytes at a time.
[[gnu::always_inline]] inline U8x32 MoveBytes(U8x32 v, int32_t amount) {
  const auto step = uint8_t(std::min<int64_t>(std::abs(int64_t(amount)), 255));
  if (amount >= 0) {
    const U8x32 up = v + step;
    return up | U8x32(up < v);
  }
  const U8x32 down = v - step;
  return down & ~U8x32(down > v);
}

}  // namespace

// gray > a, for gray = (r + g + b) / 3 truncated, is r + g + b > 3a + 2;
// a negative amount passes every pixel, one of 255 or more none.
template <InstructionSet kSet>
KELVORA_INLINE inline void ThresholdOn(const PassContext& pass) {
  const auto limit = int32_t(std::clamp<int64_t>(3 * int64_t(pass.amount) + 2, -1, 765));
  MapPixelWords(pass, [limit](U32x8 s, U32x8 d) KELVORA_INLINE {
    const I32x8 sum = ByteOf(s, 1) + ByteOf(s, 2) + ByteOf(s, 3);
    return WithColor(d, U32x8(sum > limit));
  });
}
KELVORA_BUILDS(Threshold, void, (const PassContext& pass), (pass));

void Threshold(const PassContext& pass) { kThresholdBuilds.For(pass.set)(pass); }

template <InstructionSet kSet>
KELVORA_INLINE inline void InvertOn(const PassContext& pass) {
  MapPixelWords(pass, [](U32x8 s, U32x8 d) KELVORA_INLINE { return WithColor(d, ~s); });
}
KELVORA_BUILDS(Invert, void, (const PassContext& pass), (pass));

void Invert(const PassContext& pass) { kInvertBuilds.For(pass.set)(pass); }

namespace {

// One channel of every pixel moved and the rest of each pixel copied, in
// one pass; the bytes past each row's pixels are copied too.
template <InstructionSet kSet>
KELVORA_INLINE inline void ChannelOffsetOn(const PassContext& pass, int channel) {
  const uint32_t mask = ByteWord(channel, 255);
  const int32_t amount = pass.amount;
  MapPixelWords(pass, [mask, amount](U32x8 s, U32x8) KELVORA_INLINE {
    return (s & ~mask) | (U32x8(MoveBytes(U8x32(s), amount)) & mask);
  });
  const size_t pixels = size_t(4) * size_t(pass.source.width), row = size_t(pass.source.rowBytes);
  if (row > pixels)
    for (int y = 0; y < pass.source.height; ++y)
      std::memmove(pass.destination.Row(y) + pixels, pass.source.Row(y) + pixels, row - pixels);
}
KELVORA_BUILDS(ChannelOffset, void, (const PassContext& pass, int channel), (pass, channel));

}  // namespace

void RedOffset(const PassContext& pass) { kChannelOffsetBuilds.For(pass.set)(pass, 1); }
void GreenOffset(const PassContext& pass) { kChannelOffsetBuilds.For(pass.set)(pass, 2); }
void BlueOffset(const PassContext& pass) { kChannelOffsetBuilds.For(pass.set)(pass, 3); }

// Every byte of the run moved by the amount and held to 0..255: a
// saturating add or subtract of 32 bytes at a time.
template <InstructionSet kSet>
KELVORA_INLINE inline void BrightnessOffsetOn(const PassContext& pass) {
  const unsigned char* p = pass.source.base;
  unsigned char* q = pass.destination.base;
  const size_t n = RunLength(pass.source);
  size_t i = 0;
  for (; i + sizeof(U8x32) <= n; i += sizeof(U8x32)) {
    U8x32 v;
    std::memcpy(&v, p + i, sizeof v);
    v = MoveBytes(v, pass.amount);
    std::memcpy(q + i, &v, sizeof v);
  }
  for (; i < n; ++i) q[i] = Clamp255(int64_t(p[i]) + pass.amount);
}
KELVORA_BUILDS(BrightnessOffset, void, (const PassContext& pass), (pass));

void BrightnessOffset(const PassContext& pass) { kBrightnessOffsetBuilds.For(pass.set)(pass); }

namespace {

// A channel value under the contrast factor k, held to 0..255.
uint8_t Contrasted(uint8_t v, float k) {
  const double out = (double(v) - 127.0) * double(k) + 127.0;
  return Clamp255(out < -1e18 ? -1 : out > 1e18 ? 256 : int64_t(out));
}

float ContrastFactor(int32_t amount) { return float((double(amount) + 100.0) / 100.0); }

}  // namespace

namespace {

// k as an exact fraction M / 2^shift (M the signed 24-bit mantissa), so
// that (v - 127) x k + 127, which double precision works out exactly, is
// 127 + ((v - 127) x M >> shift) once truncated and held to 0..255: the
// product stays within 32 bits (128 x (2^24 - 1) < 2^31), the shift is
// floor division, and floor and truncation differ only below 0, which
// holds to 0 either way. False for a k too large for that (|k| >= 2^23).
bool ContrastAsIntegers(float k, int32_t* m, int32_t* shift) {
  int exponent = 0;
  const double mantissa = std::frexp(double(k), &exponent);  // k = mantissa x 2^exponent, |mantissa| in [0.5, 1)
  const int32_t s = 24 - exponent;
  if (s < 1) return false;
  *m = int32_t(mantissa * 16777216.0);
  // s is at most 30, so the shift stays within 32 bits: k = (amount + 100)
  // / 100 is 0 (exponent 0) or at least 0.01 = 0.64 x 2^-6 in size.
  *shift = s;
  return true;
}

}  // namespace

// Eight pixels at a time in exact integers; for a factor too large for
// them, each channel value mapped through a table of the 256 answers.
template <InstructionSet kSet>
KELVORA_INLINE inline void ContrastOn(const PassContext& pass) {
  const float k = ContrastFactor(pass.amount);
  int32_t m, shift;
  if (ContrastAsIntegers(k, &m, &shift)) {
    MapPixelWords(pass, [m, shift](U32x8 s, U32x8 d) KELVORA_INLINE {
      U32x8 out = d & ~kColorBytes;
      for (int c = 1; c <= 3; ++c) {
        I32x8 v = (((ByteOf(s, c) - 127) * m) >> shift) + 127;
        v = v < 0 ? I32x8{} : v;
        v = v > 255 ? I32x8{} + 255 : v;
        out |= U32x8(v) << ByteShift(c);
      }
      return out;
    });
    return;
  }
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = Contrasted(uint8_t(v), k);
  ForEachPixel(pass, [&](const unsigned char* p, unsigned char* q) {
    q[0] = table[p[0]];
    q[1] = table[p[1]];
    q[2] = table[p[2]];
  });
}
KELVORA_BUILDS(Contrast, void, (const PassContext& pass), (pass));

void Contrast(const PassContext& pass) { kContrastBuilds.For(pass.set)(pass); }

std::span<const ModeRow> ColorFilterModes() {
  static constexpr ModeRow kRows[] = {
      {13, "Threshold", Threshold, true},     {14, "Invert", Invert, true},
      {16, "RedOffset", RedOffset, true},     {17, "GreenOffset", GreenOffset, true},
      {18, "BlueOffset", BlueOffset, true},   {19, "BrightnessOffset", BrightnessOffset, true},
      {24, "Contrast", Contrast, true},
  };
  return kRows;
}

}  // namespace kelvora
