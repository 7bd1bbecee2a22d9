// Eight pixels at a time: the compiler's vector types over 32-bit lanes,
// one lane a pixel (its four bytes as one word) or one number of it.
// Where the processor's vectors are narrower each operation is split,
// where it has none it is done lane by lane, so the same code is right on
// every machine. Row routines marked KELVORA_WIDEST are built twice on
// x86-64, for AVX2 and for the baseline, and the loader picks the one the
// processor runs; release builds stay portable.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kelvora {

using U32x8 = uint32_t __attribute__((vector_size(32)));
using I32x8 = int32_t __attribute__((vector_size(32)));
using U16x16 = uint16_t __attribute__((vector_size(32)));
using U8x32 = uint8_t __attribute__((vector_size(32)));
constexpr int kLanes = 8;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KELVORA_WIDEST __attribute__((target_clones("avx2", "default")))
#else
#define KELVORA_WIDEST
#endif

// Where byte i of a pixel sits in its word.
constexpr int ByteShift(int byte) { return std::endian::native == std::endian::little ? 8 * byte : 24 - 8 * byte; }

// The word with byte i set to v and the others 0.
constexpr uint32_t ByteWord(int byte, uint32_t v) { return (v & 255u) << ByteShift(byte); }
// Bytes 1 to 3 of a word: the colour, without the unused byte 0.
constexpr uint32_t kColorBytes = ~ByteWord(0, 255);

[[gnu::always_inline]] inline U32x8 LoadPixels(const unsigned char* p) {
  U32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void StorePixels(unsigned char* p, U32x8 v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline uint32_t LoadPixel(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void StorePixel(unsigned char* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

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

[[gnu::always_inline]] inline int32_t SumLanes(I32x8 v) {
  int32_t s = 0;
  for (int i = 0; i < kLanes; ++i) s += v[i];
  return s;
}

}  // namespace kelvora
