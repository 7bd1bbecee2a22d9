// Mode 25, saturation: each pixel's channels moved from its gray by the
// amount in hundredths, in integer arithmetic; 16 pixels at a time with
// AVX2, eight in 32 bits elsewhere, and in 64 bits for amounts past that.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "source/pixels/pixel_access.h"
#include "source/filters/pass.h"
#include "source/filters/pixel_words.h"
#include "source/pixels/vectors.h"

#if KELVORA_AVX2_BUILT
#include <immintrin.h>
// A lambda inside a routine built for AVX2, inlined into it.
#define KELVORA_AVX2_INLINE __attribute__((target("avx2"), always_inline))
#endif

namespace kelvora {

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
template <InstructionSet kSet>
KELVORA_INLINE inline void SaturationOn(const PassContext& pass) {
#if KELVORA_AVX2_BUILT
  if constexpr (kSet == InstructionSet::kAvx2) {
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
KELVORA_BUILDS(Saturation, void, (const PassContext& pass), (pass));

void Saturation(const PassContext& pass) { kSaturationBuilds.For(pass.set)(pass); }

std::span<const ModeRow> SaturationModes() {
  static constexpr ModeRow kRows[] = {{25, "Saturation", Saturation, true}};
  return kRows;
}

}  // namespace kelvora
