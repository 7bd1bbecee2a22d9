// Eight pixels at a time: the compiler's vector types over 32-bit lanes,
// one lane a pixel (its four bytes as one word) or one number of it.
// Where the processor's vectors are narrower each operation is split,
// where it has none it is done lane by lane, so the same code is right on
// every machine. The kernels that use them are built once per
// instruction set (platform/simd/instruction_sets.h).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/simd/instruction_sets.h"

namespace kelvora {

using U32x8 = uint32_t __attribute__((vector_size(32)));
using I32x8 = int32_t __attribute__((vector_size(32)));
using U16x16 = uint16_t __attribute__((vector_size(32)));
using I16x16 = int16_t __attribute__((vector_size(32)));
using U8x32 = uint8_t __attribute__((vector_size(32)));
using F32x8 = float __attribute__((vector_size(32)));
using U8x16 = uint8_t __attribute__((vector_size(16)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
using I16x8 = int16_t __attribute__((vector_size(16)));
using U64x2 = uint64_t __attribute__((vector_size(16)));
using U64x4 = uint64_t __attribute__((vector_size(32)));
using U8x8 = uint8_t __attribute__((vector_size(8)));
// Four lanes: the four bytes of one pixel, widened.
using U32x4 = uint32_t __attribute__((vector_size(16)));
using I32x4 = int32_t __attribute__((vector_size(16)));
using F32x4 = float __attribute__((vector_size(16)));
using U8x4 = uint8_t __attribute__((vector_size(4)));
constexpr int kLanes = 8;

using simd::InstructionSet;

// Where byte i of a pixel sits in its word.
constexpr int ByteShift(int byte) { return std::endian::native == std::endian::little ? 8 * byte : 24 - 8 * byte; }

// The word with byte i set to v and the others 0.
constexpr uint32_t ByteWord(int byte, uint32_t v) { return (v & 255u) << ByteShift(byte); }
// Bytes 1 to 3 of a word: the colour, without the unused byte 0.
constexpr uint32_t kColorBytes = ~ByteWord(0, 255);
// A value 0 to 255 times this is the gray pixel of that value.
constexpr uint32_t kGrayWord = ByteWord(1, 1) | ByteWord(2, 1) | ByteWord(3, 1);

[[gnu::always_inline]] inline uint32_t LoadPixel(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void StorePixel(unsigned char* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline U32x8 LoadPixels(const unsigned char* p) {
  U32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void StorePixels(unsigned char* p, U32x8 v) { std::memcpy(p, &v, sizeof v); }

// Eight bytes (two pixels) widened to eight lanes; and lanes of 0 to 255
// narrowed back to pixel words.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
// Each step interleaves with zeros, doubling the width of the numbers.
#define KELVORA_WITH_ZERO(i, zero) (kLittleEndian ? (i) : (zero)), (kLittleEndian ? (zero) : (i))
[[gnu::always_inline]] inline U32x8 LoadBytesWide(const unsigned char* p) {
  uint64_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  const U8x16 b = U8x16(U64x2{bytes, 0});
  const U16x8 halves = U16x8(__builtin_shufflevector(
      b, U8x16{}, KELVORA_WITH_ZERO(0, 16), KELVORA_WITH_ZERO(1, 16), KELVORA_WITH_ZERO(2, 16),
      KELVORA_WITH_ZERO(3, 16), KELVORA_WITH_ZERO(4, 16), KELVORA_WITH_ZERO(5, 16), KELVORA_WITH_ZERO(6, 16),
      KELVORA_WITH_ZERO(7, 16)));
  return U32x8(__builtin_shufflevector(halves, U16x8{}, KELVORA_WITH_ZERO(0, 8), KELVORA_WITH_ZERO(1, 8),
                                       KELVORA_WITH_ZERO(2, 8), KELVORA_WITH_ZERO(3, 8), KELVORA_WITH_ZERO(4, 8),
                                       KELVORA_WITH_ZERO(5, 8), KELVORA_WITH_ZERO(6, 8), KELVORA_WITH_ZERO(7, 8)));
}
#undef KELVORA_WITH_ZERO
// Eight of 32 bytes, those from 8 x group on, as gray pixels: each byte
// in bytes 1 to 3 of its pixel, byte 0 zero.
#define KELVORA_GRAY(i) 32, (i), (i), (i)
template <int group>
[[gnu::always_inline]] inline U32x8 GrayPixels(U8x32 values) {
  constexpr int g = 8 * group;
  return U32x8(__builtin_shufflevector(values, U8x32{}, KELVORA_GRAY(g), KELVORA_GRAY(g + 1), KELVORA_GRAY(g + 2),
                                       KELVORA_GRAY(g + 3), KELVORA_GRAY(g + 4), KELVORA_GRAY(g + 5),
                                       KELVORA_GRAY(g + 6), KELVORA_GRAY(g + 7)));
}
#undef KELVORA_GRAY
// 32 gray pixels from 32 bytes over the colour bytes of the pixels at q.
[[gnu::always_inline]] inline void StoreGrayPixels(unsigned char* q, U8x32 values) {
  auto put = [&](unsigned char* at, U32x8 gray) KELVORA_INLINE { StorePixels(at, (LoadPixels(at) & ~kColorBytes) | gray); };
  put(q, GrayPixels<0>(values));
  put(q + 32, GrayPixels<1>(values));
  put(q + 64, GrayPixels<2>(values));
  put(q + 96, GrayPixels<3>(values));
}

// Eight lanes of 0 to 255 narrowed to two pixels' words, in memory order.
[[gnu::always_inline]] inline uint64_t NarrowPixelPair(U32x8 v) {
  constexpr int low = kLittleEndian ? 0 : 3;
  const U8x32 b = U8x32(v);
  const U8x8 n = __builtin_shufflevector(b, b, low, low + 4, low + 8, low + 12, low + 16, low + 20, low + 24, low + 28);
  uint64_t words;
  std::memcpy(&words, &n, sizeof words);
  return words;
}
[[gnu::always_inline]] inline uint32_t NarrowPixel(U32x4 v) {
  constexpr int low = kLittleEndian ? 0 : 3;
  const U8x16 b = U8x16(v);
  const U8x4 n = __builtin_shufflevector(b, b, low, low + 4, low + 8, low + 12);
  uint32_t word;
  std::memcpy(&word, &n, sizeof word);
  return word;
}

// Column sums of a run of bytes, one 32-bit sum a byte: adds the bytes of
// row `in` and takes away those of row `out` (either may be null).
[[gnu::always_inline]] inline void MoveColumnSums(uint32_t* sums, const unsigned char* in, const unsigned char* out,
                                                  size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    U32x8 v;
    std::memcpy(&v, sums + i, sizeof v);
    if (in) v += LoadBytesWide(in + i);
    if (out) v -= LoadBytesWide(out + i);
    std::memcpy(sums + i, &v, sizeof v);
  }
  for (; i < n; ++i) sums[i] += (in ? in[i] : 0u) - (out ? out[i] : 0u);
}

// Sixteen bytes as sixteen 16-bit numbers. Each byte is paired with a
// zero byte, which compilers turn into one widening load (a conversion of
// the vector they split into halves).
[[gnu::always_inline]] inline U16x16 WidenBytes(const unsigned char* p) {
  U8x16 b;
  std::memcpy(&b, p, sizeof b);
  const U8x16 z{};
  if constexpr (kLittleEndian)
    return U16x16(__builtin_shufflevector(b, z, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23, 8, 24, 9, 25,
                                          10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
  else
    return U16x16(__builtin_shufflevector(b, z, 16, 0, 17, 1, 18, 2, 19, 3, 20, 4, 21, 5, 22, 6, 23, 7, 24, 8, 25, 9,
                                          26, 10, 27, 11, 28, 12, 29, 13, 30, 14, 31, 15));
}

// Adds run `in` to the 16-bit sums and takes away run `out` (either may
// be null), 16 bytes at a time.
[[gnu::always_inline]] inline void MoveShortColumnSums(uint16_t* sums, const unsigned char* in,
                                                       const unsigned char* out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    U16x16 v;
    std::memcpy(&v, sums + i, sizeof v);
    if (in) v += WidenBytes(in + i);
    if (out) v -= WidenBytes(out + i);
    std::memcpy(sums + i, &v, sizeof v);
  }
  for (; i < n; ++i) sums[i] = uint16_t(sums[i] + (in ? in[i] : 0u) - (out ? out[i] : 0u));
}

// Byte i of every lane, as numbers 0 to 255.
[[gnu::always_inline]] inline I32x8 ByteOf(U32x8 words, int byte) { return I32x8((words >> ByteShift(byte)) & 255u); }

// The squared colour distance of each lane's pixel pair, below 2^18. The
// byte differences |a - b| are squared in 16-bit halves of the lanes:
// red and blue side by side, green alone.
[[gnu::always_inline]] inline I32x8 SquaredColorDistances(U32x8 a, U32x8 b) {
  const U8x32 a8 = U8x32(a), b8 = U8x32(b);
  const U32x8 d = U32x8((a8 > b8 ? a8 : b8) - (a8 < b8 ? a8 : b8));
  const U32x8 red = (d >> ByteShift(1)) & 255u, green = (d >> ByteShift(2)) & 255u, blue = (d >> ByteShift(3)) & 255u;
  const U32x8 redBlue = red | blue << 16;
  const U32x8 redBlue2 = U32x8(U16x16(redBlue) * U16x16(redBlue));
  const U32x8 green2 = U32x8(U16x16(green) * U16x16(green));
  return I32x8((redBlue2 & 0xffffu) + (redBlue2 >> 16) + green2);
}

// The division of a sum of 8-bit values by their count, in single
// precision, for counts up to kLargestFloatArea: with sums below 2^23,
// (sum + 0.5) x (1 / count) is within 2^-15 of its true value, which lies
// at least 0.5 / count from an integer, so truncating it gives the integer
// quotient. Lanes are divided with the same two operations.
constexpr int64_t kLargestFloatArea = 16383;
template <class Float>
[[gnu::always_inline]] inline Float BlockQuotient(Float sum, float inverse) {
  return (sum + 0.5f) * inverse;
}

// Whether any lane of a comparison's answer is set.
[[gnu::always_inline]] inline bool AnyLane(I32x8 v) {
  const U64x4 q = U64x4(v);
  return ((q[0] | q[1]) | (q[2] | q[3])) != 0;
}

// The lanes, each taken as unsigned, summed in 64 bits.
[[gnu::always_inline]] inline uint64_t SumLanesWide(I32x8 v) {
  uint64_t s = 0;
  for (int i = 0; i < kLanes; ++i) s += uint32_t(v[i]);
  return s;
}

[[gnu::always_inline]] inline int32_t SumLanes(I32x8 v) {
  int32_t s = 0;
  for (int i = 0; i < kLanes; ++i) s += v[i];
  return s;
}

// The lanes of a comparison's answer (0 or -1 each) as bits, lane i bit
// i: each lane keeps its own bit, and the lanes are summed.
[[gnu::always_inline]] inline uint32_t LaneMask(I32x8 v) {
  return uint32_t(SumLanes(v & I32x8{1, 2, 4, 8, 16, 32, 64, 128}));
}

}  // namespace kelvora
