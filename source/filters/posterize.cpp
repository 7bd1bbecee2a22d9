// Mode 2, posterize: every byte of the run (byte 0 of each pixel and the
// row padding included) to the middle of its step, held to 255.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "source/filters/pass.h"
#include "source/filters/pixel_words.h"
#include "source/pixels/vectors.h"

#if KELVORA_AVX2_BUILT
#include <immintrin.h>
// A lambda inside a routine built for AVX2, inlined into it.
#define KELVORA_AVX2_INLINE __attribute__((target("avx2"), always_inline))
#endif

namespace kelvora {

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
template <InstructionSet kSet>
KELVORA_INLINE inline void PosterizeOn(const PassContext& pass) {
  if (pass.amount < 1 || pass.amount > 255) return CopyPass(pass);
  const auto step = uint16_t(255u / unsigned(pass.amount));
  if (step == 1) return CopyPass(pass);  // (p / 1) x 1 + 0: every byte as it was
#if KELVORA_AVX2_BUILT
  if constexpr (kSet == InstructionSet::kAvx2)
    if (step >= 16) return PosterizeInBytes(pass.source.base, pass.destination.base, RunLength(pass.source), step);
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
KELVORA_BUILDS(Posterize, void, (const PassContext& pass), (pass));

void Posterize(const PassContext& pass) { kPosterizeBuilds.For(pass.set)(pass); }

std::span<const ModeRow> PosterizeModes() {
  static constexpr ModeRow kRows[] = {{2, "Posterize", Posterize, true}};
  return kRows;
}

}  // namespace kelvora
