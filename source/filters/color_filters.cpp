// Per-pixel colour filters: each output pixel from the source pixel at
// the same place alone. Posterize and the brightness offset walk the whole
// byte run of the buffer, byte 0 of each pixel and the row padding
// included; the others write bytes 1 to 3 of every pixel.
//
// The routines work on pixels as words, eight at a time; the tests hold
// each against the rule worked pixel by pixel, byte by byte.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "source/display/pixel_access.h"
#include "source/filters/pass.h"
#include "source/host/vectors.h"

#if KELVORA_AVX2_BUILT
#include <immintrin.h>
// A lambda inside a routine built for AVX2, inlined into it.
#define KELVORA_AVX2_INLINE __attribute__((target("avx2"), always_inline))
#endif

namespace kelvora {

namespace {

size_t RunLength(const FrameView& f) { return size_t(f.rowBytes) * size_t(f.height); }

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

#if KELVORA_AVX2_BUILT
namespace {

// Below a table entry's boundary the output is q x step + step / 2 with
// q x step <= 16h <= 240; for every step 255 / amount of 16 or more that
// stays within a byte (246 at most, step 17 with h = 15), so the table
// needs no clamp. Byte 255 itself can pass 255, which the add saturates.
constexpr bool BelowFitsAByte() {
  for (unsigned amount = 1; 255 / amount >= 16; ++amount)
    for (unsigned step = 255 / amount, h = 0; h < 16; ++h)
      if (16 * h / step * step + step / 2 > 255) return false;
  return true;
}
constexpr bool kBelowFitsAByte = BelowFitsAByte();
static_assert(kBelowFitsAByte);

// Posterize for steps of 16 or more, on processors with AVX2, 32 bytes at
// a time in bytes alone: such a step has at most one boundary (a multiple
// of it) among the 16 values that share a byte's high four bits. Tables
// by those bits give the output below the boundary, the boundary, and
// the step to add from it on (0 where there is none); the saturating add
// holds the output to 255 as the plain rule does.
__attribute__((target("avx2"))) void PosterizeInBytes(const unsigned char* p, unsigned char* q, size_t n,
                                                      unsigned step) {
  alignas(16) uint8_t below[16], boundary[16], add[16];
  for (unsigned h = 0; h < 16; ++h) {
    const unsigned first = 16 * h, quotient = first / step, next = (quotient + 1) * step;
    below[h] = uint8_t(quotient * step + step / 2);  // at most 246: see kBelowFitsAByte
    const bool inside = next <= first + 15;
    boundary[h] = uint8_t(inside ? next : 0);
    add[h] = uint8_t(inside ? step : 0);
  }
  auto table = [](const uint8_t* t) KELVORA_AVX2_INLINE {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
  };
  const __m256i belowT = table(below), boundaryT = table(boundary), addT = table(add);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    const __m256i from = _mm256_shuffle_epi8(boundaryT, high);
    const __m256i past = _mm256_cmpeq_epi8(_mm256_max_epu8(v, from), v);  // v >= the boundary
    const __m256i out = _mm256_adds_epu8(_mm256_shuffle_epi8(belowT, high),
                                         _mm256_and_si256(past, _mm256_shuffle_epi8(addT, high)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), out);
  }
  for (; i < n; ++i) q[i] = uint8_t(std::min((p[i] / step) * step + step / 2, 255u));
}

}  // namespace
#endif

// Dividing by the step as a multiplication: with m = 65536 / step + 1,
// (p x m) >> 16 is p / step for every byte p, as m x step exceeds 65536
// by less than step and 255 x step stays below 65536. The loop is left to
// the vectoriser.
KELVORA_WIDEST void Posterize(const PassContext& pass) {
  if (pass.amount < 1 || pass.amount > 255) return CopyPass(pass);
  const auto step = uint16_t(255u / unsigned(pass.amount));
  if (step == 1) return CopyPass(pass);  // (p / 1) x 1 + 0: every byte as it was
#if KELVORA_AVX2_BUILT
  if (gUseAvx2 && step >= 16) return PosterizeInBytes(pass.source.base, pass.destination.base, RunLength(pass.source), step);
#endif
  const auto m = uint16_t(65536u / step + 1), half = uint16_t(step / 2);
  const unsigned char* p = pass.source.base;
  unsigned char* q = pass.destination.base;
  for (size_t i = 0, n = RunLength(pass.source); i < n; ++i) {
    const auto quotient = uint16_t((uint32_t(p[i]) * m) >> 16);
    const auto out = uint16_t(quotient * step + half);
    q[i] = out > 255 ? 255 : uint8_t(out);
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

KELVORA_WIDEST void Invert(const PassContext& pass) {
  MapPixelWords(pass, [](U32x8 s, U32x8 d) KELVORA_INLINE { return WithColor(d, ~s); });
}

namespace {

// One channel of every pixel moved and the rest of each pixel copied, in
// one pass; the bytes past each row's pixels are copied too.
KELVORA_WIDEST void ChannelOffset(const PassContext& pass, int channel) {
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

}  // namespace

void RedOffset(const PassContext& pass) { ChannelOffset(pass, 1); }
void GreenOffset(const PassContext& pass) { ChannelOffset(pass, 2); }
void BlueOffset(const PassContext& pass) { ChannelOffset(pass, 3); }

// Every byte of the run moved by the amount and held to 0..255: a
// saturating add or subtract of 32 bytes at a time.
KELVORA_WIDEST void BrightnessOffset(const PassContext& pass) {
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
KELVORA_WIDEST void Contrast(const PassContext& pass) {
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

namespace {

#if KELVORA_AVX2_BUILT
// Saturation on 16 pixels at a time in 16-bit lanes, on processors with
// AVX2, for every amount. With S = 30R + 59G + 11B, the gray is S / 100
// and each channel's weighted difference is e = 100c - S (|e| <= 22695);
// the channel moves by trunc(trunc(e / 100) x s / 100). Writing
// s = 100q + r (r of the sign of s) and a = |trunc(e / 100)|, that move
// is +-(a|q| + floor(a|r| / 100)), of the sign of e x s. A move of 256 or
// more either way holds the channel at 0 or 255 whatever the gray, so
// |q| and the move are both held to 256, which keeps every product in
// 16 bits; the sum of gray and move then lies in -256..511 and the pack
// to bytes holds it to 0..255.
//
// The divisions by 100 are multiplications: floor(x / 100) is
// (x x 41944) >> 22 for x <= 25500, and floor(a|r| / 100) is
// (a x ceil(|r| x 65536 / 100)) >> 16 for a <= 255, |r| <= 99.
constexpr uint16_t kHundredth = 41944;
constexpr int kHundredthShift = 22;
constexpr uint32_t Hundredths(uint32_t r) { return (r * 65536u + 99u) / 100u; }
constexpr bool DivisionsByAHundredHold() {
  for (uint32_t x = 0; x <= 25500; ++x)
    if ((x * kHundredth) >> kHundredthShift != x / 100) return false;
  for (uint32_t r = 0; r < 100; ++r)
    for (uint32_t a = 0; a <= 255; ++a)
      if ((a * Hundredths(r)) >> 16 != a * r / 100) return false;
  return true;
}
static_assert(DivisionsByAHundredHold());

// The byte pairs of 16 pixels, p0 and p1 of eight each, as 16-bit lanes:
// bytes 0 and 1 (low), bytes 2 and 3 (high). The pack orders the lanes
// p0[0-3], p1[0-3], p0[4-7], p1[4-7], which the unpacks in the store undo.
struct PixelHalves {
  __m256i low, high;
};
__attribute__((target("avx2"))) inline PixelHalves SplitPixels(__m256i p0, __m256i p1) {
  const __m256i zero = _mm256_setzero_si256();
  return {_mm256_packus_epi32(_mm256_blend_epi16(p0, zero, 0xaa), _mm256_blend_epi16(p1, zero, 0xaa)),
          _mm256_packus_epi32(_mm256_srli_epi32(p0, 16), _mm256_srli_epi32(p1, 16))};
}

template <bool kNegative>
__attribute__((target("avx2"))) void SaturationRowAvx2(const unsigned char* p, unsigned char* q, int pixels,
                                                       int32_t amount) {
  const int64_t s = amount;
  const auto q100 = uint64_t(std::abs(s / 100)), r100 = uint64_t(std::abs(s % 100));
  const __m256i wholes = _mm256_set1_epi16(short(std::min<uint64_t>(q100, 256)));
  const __m256i parts = _mm256_set1_epi16(short(Hundredths(uint32_t(r100))));
  const __m256i hundredth = _mm256_set1_epi16(short(kHundredth)), largest = _mm256_set1_epi16(256);
  const __m256i grayWeights = _mm256_set1_epi16(short(30 << 8)), grayWeightsHigh = _mm256_set1_epi16(short(59 | 11 << 8));
  // 100 x the high byte of a lane, or the low one
  const __m256i hundredHigh = _mm256_set1_epi16(short(100 << 8)), hundredLow = _mm256_set1_epi16(100);
  const __m256i byteZero = _mm256_set1_epi32(255);
  auto sixteen = [&](const unsigned char* from, unsigned char* to) KELVORA_AVX2_INLINE {
    const PixelHalves in = SplitPixels(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)));
    const __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to)),
                  d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to + 32));
    const __m256i kept = _mm256_packus_epi32(_mm256_and_si256(d0, byteZero), _mm256_and_si256(d1, byteZero));
    const __m256i S = _mm256_add_epi16(_mm256_maddubs_epi16(in.low, grayWeights),
                                       _mm256_maddubs_epi16(in.high, grayWeightsHigh));
    const __m256i gray = _mm256_srli_epi16(_mm256_mulhi_epu16(S, hundredth), kHundredthShift - 16);
    auto channel = [&](__m256i hundredTimes) KELVORA_AVX2_INLINE {
      const __m256i e = kNegative ? _mm256_sub_epi16(S, hundredTimes) : _mm256_sub_epi16(hundredTimes, S);
      const __m256i a = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(e), hundredth), kHundredthShift - 16);
      __m256i move = _mm256_add_epi16(_mm256_mullo_epi16(a, wholes), _mm256_mulhi_epu16(a, parts));
      move = _mm256_min_epu16(move, largest);
      return _mm256_add_epi16(gray, _mm256_sign_epi16(move, e));
    };
    const __m256i red = channel(_mm256_maddubs_epi16(in.low, hundredHigh));
    const __m256i green = channel(_mm256_maddubs_epi16(in.high, hundredLow));
    const __m256i blue = channel(_mm256_maddubs_epi16(in.high, hundredHigh));
    const __m256i keptGreen = _mm256_packus_epi16(kept, green), redBlue = _mm256_packus_epi16(red, blue);
    const __m256i low = _mm256_unpacklo_epi8(keptGreen, redBlue), high = _mm256_unpackhi_epi8(keptGreen, redBlue);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_unpacklo_epi16(low, high));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), _mm256_unpackhi_epi16(low, high));
  };
  int x = 0;
  for (; x + 16 <= pixels; x += 16) sixteen(p + 4 * x, q + 4 * x);
  if (x == pixels) return;
  const size_t rest = size_t(4 * (pixels - x));
  unsigned char in[64] = {}, out[64] = {};
  std::memcpy(in, p + 4 * x, rest);
  std::memcpy(out, q + 4 * x, rest);
  sixteen(in, out);
  std::memcpy(q + 4 * x, out, rest);
}
#endif

}  // namespace

namespace {

// Amounts beyond what 32 bits hold, on processors without AVX2: the same
// arithmetic in 64 bits, pixel by pixel.
void SaturationInWideIntegers(const PassContext& pass) {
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

}  // namespace

// Elsewhere, the same arithmetic on eight pixels at a time in 32 bits, which holds
// every intermediate value while the amount stays within 9 000 000 (a
// weighted channel difference over 100 is at most 226 in size).
KELVORA_WIDEST void Saturation(const PassContext& pass) {
#if KELVORA_AVX2_BUILT
  if (gUseAvx2) {
    const FrameView& f = pass.source;
    for (int y = 0; y < f.height; ++y)
      (pass.amount < 0 ? SaturationRowAvx2<true> : SaturationRowAvx2<false>)(f.Row(y), pass.destination.Row(y),
                                                                              f.width, pass.amount);
    return;
  }
#endif
  if (pass.amount < -9000000 || pass.amount > 9000000) return SaturationInWideIntegers(pass);
  const int32_t s = pass.amount;
  MapPixelWords(pass, [s](U32x8 w, U32x8 d) KELVORA_INLINE {
    const I32x8 R = ByteOf(w, 1), G = ByteOf(w, 2), B = ByteOf(w, 3);
    const I32x8 Y = (30 * R + 59 * G + 11 * B) / 100;
    const I32x8 RY = (70 * R - 59 * G - 11 * B) / 100 * s / 100;
    const I32x8 GY = (-30 * R + 41 * G - 11 * B) / 100 * s / 100;
    const I32x8 BY = (-30 * R - 59 * G + 89 * B) / 100 * s / 100;
    auto byte = [](I32x8 v, int at) KELVORA_INLINE {
      v = v < 0 ? I32x8{} : v;
      v = v > 255 ? I32x8{} + 255 : v;
      return U32x8(v) << ByteShift(at);
    };
    return (d & ~kColorBytes) | byte(Y + RY, 1) | byte(Y + GY, 2) | byte(Y + BY, 3);
  });
}

}  // namespace kelvora
