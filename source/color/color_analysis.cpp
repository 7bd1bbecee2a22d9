#include "source/color/color_analysis.h"

#include <array>
#include <cstring>

#include "platform/parallel/row_bands.h"
#include "source/pixels/vectors.h"

#if KELVORA_AVX2_BUILT
#include <immintrin.h>
#endif

namespace kelvora {

namespace {

// A run's pixels near a colour (kOtherMoves false: `other` holds one word)
// or near the pixels of a second run. The lanes leave the last n % 8
// pixels to the scalar loop.
template <bool kOtherMoves>
[[gnu::always_inline]] inline uint32_t CountNear(const unsigned char* run, const unsigned char* other, int n,
                                                 int32_t limit2) {
  const U32x8 fixed = U32x8{} + LoadPixel(other);
  I32x8 counts{};
  int x = 0;
  for (; x + kLanes <= n; x += kLanes) {
    const U32x8 b = kOtherMoves ? LoadPixels(other + 4 * x) : fixed;
    counts -= SquaredColorDistances(LoadPixels(run + 4 * x), b) < limit2;
  }
  uint32_t count = uint32_t(SumLanes(counts));
  for (; x < n; ++x) {
    const unsigned char* p = run + 4 * x + 1;
    const unsigned char* q = other + (kOtherMoves ? 4 * x : 0) + 1;
    count += SquaredDistance(q[0], q[1], q[2], p) < limit2;
  }
  return count;
}

#if KELVORA_AVX2_BUILT
// With AVX2: the byte differences of eight pixels, byte 0 masked out,
// squared and added in pairs by multiply-adds, the pairs of each pixel
// added by one horizontal add.
__attribute__((target("avx2"))) uint32_t CountNearAvx2(const unsigned char* run, const unsigned char* other,
                                                       bool otherMoves, int n, int32_t limit2) {
  const __m256i zero = _mm256_setzero_si256(), colour = _mm256_set1_epi32(int(kColorBytes));
  const __m256i limit = _mm256_set1_epi32(limit2), fixed = _mm256_set1_epi32(int(LoadPixel(other)));
  auto hits = [&](int at) __attribute__((target("avx2"), always_inline)) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + 4 * at));
    const __m256i b = otherMoves ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other + 4 * at)) : fixed;
    const __m256i d = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)), colour);
    const __m256i low = _mm256_unpacklo_epi8(d, zero), high = _mm256_unpackhi_epi8(d, zero);
    return _mm256_cmpgt_epi32(limit, _mm256_hadd_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high)));
  };
  // Two runs of eight a step, counted apart, so neither waits on the other.
  __m256i counts = zero, more = zero;
  int x = 0;
  for (; x + 2 * kLanes <= n; x += 2 * kLanes) {
    counts = _mm256_sub_epi32(counts, hits(x));
    more = _mm256_sub_epi32(more, hits(x + kLanes));
  }
  for (; x + kLanes <= n; x += kLanes) counts = _mm256_sub_epi32(counts, hits(x));
  counts = _mm256_add_epi32(counts, more);
  alignas(32) int32_t parts[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(parts), counts);
  uint32_t count = 0;
  for (int32_t part : parts) count += uint32_t(part);
  const unsigned char* rest = otherMoves ? other + 4 * x : other;
  return count + (otherMoves ? CountNear<true>(run + 4 * x, rest, n - x, limit2)
                             : CountNear<false>(run + 4 * x, rest, n - x, limit2));
}
#endif

// A run's pixels near a colour or a second run's, in the lanes; with
// AVX2, by the routine written for it.
template <InstructionSet kSet>
KELVORA_INLINE inline uint32_t CountNearRunOn(const unsigned char* run, const unsigned char* other, bool otherMoves,
                                              int n, int32_t limit2) {
#if KELVORA_AVX2_BUILT
  if constexpr (kSet == InstructionSet::kAvx2) return CountNearAvx2(run, other, otherMoves, n, limit2);
#endif
  return otherMoves ? CountNear<true>(run, other, n, limit2) : CountNear<false>(run, other, n, limit2);
}
KELVORA_BUILDS(CountNearRun, uint32_t,
               (const unsigned char* run, const unsigned char* other, bool otherMoves, int n, int32_t limit2),
               (run, other, otherMoves, n, limit2));

#if KELVORA_AVX2_BUILT
// Eight answers as a mask (bit i for pixel i) to their eight bytes of 0 or 1.
const std::array<uint64_t, 256> kAnswerBytes = [] {
  std::array<uint64_t, 256> bytes{};
  for (unsigned mask = 0; mask < 256; ++mask)
    for (unsigned i = 0; i < 8; ++i)
      if (mask >> i & 1) bytes[mask] |= uint64_t(1) << (8 * i);
  return bytes;
}();

// With AVX2: the distances as CountNearAvx2 works them out. The
// horizontal add leaves each lane's pixels in order (its low half's two
// pixels, then its high half's), so the comparisons' sign bits are the
// eight answers in order.
__attribute__((target("avx2"))) void SelectNearAvx2(const unsigned char* run, int n, uint32_t word, int32_t limit2,
                                                    uint8_t* on) {
  const __m256i zero = _mm256_setzero_si256(), colour = _mm256_set1_epi32(int(kColorBytes));
  const __m256i limit = _mm256_set1_epi32(limit2), fixed = _mm256_set1_epi32(int(word));
  int x = 0;
  for (; x + kLanes <= n; x += kLanes) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + 4 * x));
    const __m256i d = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(a, fixed), _mm256_subs_epu8(fixed, a)), colour);
    const __m256i low = _mm256_unpacklo_epi8(d, zero), high = _mm256_unpackhi_epi8(d, zero);
    const __m256i near =
        _mm256_cmpgt_epi32(limit, _mm256_hadd_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high)));
    const uint64_t bytes = kAnswerBytes[unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(near)))];
    std::memcpy(on + x, &bytes, sizeof bytes);
  }
  unsigned char c[4];
  StorePixel(c, word);
  for (; x < n; ++x) on[x] = SquaredDistance(c[1], c[2], c[3], run + 4 * x + 1) < limit2;
}
#endif

// Pixel by pixel of a run, as a row's selection: on[i] is 1 where pixel i
// lies below limit2 from the colour in `word`, else 0; with AVX2, by the
// routine written for it.
template <InstructionSet kSet>
KELVORA_INLINE inline void SelectNearColorOn(const unsigned char* run, int n, uint32_t word, int32_t limit2, uint8_t* on) {
#if KELVORA_AVX2_BUILT
  if constexpr (kSet == InstructionSet::kAvx2) return SelectNearAvx2(run, n, word, limit2, on);
#endif
  const U32x8 colour = U32x8{} + word;
  int x = 0;
  for (; x + kLanes <= n; x += kLanes) {
    const I32x8 near = SquaredColorDistances(LoadPixels(run + 4 * x), colour) < limit2;
    const uint64_t bytes = NarrowPixelPair(U32x8(near & 1));  // the eight answers' low bytes, in order
    std::memcpy(on + x, &bytes, sizeof bytes);
  }
  unsigned char c[4];
  StorePixel(c, word);
  for (; x < n; ++x) on[x] = SquaredDistance(c[1], c[2], c[3], run + 4 * x + 1) < limit2;
}
KELVORA_BUILDS(SelectNearColor, void, (const unsigned char* run, int n, uint32_t word, int32_t limit2, uint8_t* on),
               (run, n, word, limit2, on));

}  // namespace

void SelectCloseRow(const unsigned char* run, int n, const ColorTarget& t, uint8_t* on, InstructionSet set) {
  if (!IsByteColor(t)) {
    for (int x = 0; x < n; ++x) on[x] = IsClose(t, run + 4 * x + 1);
    return;
  }
  // A negative T, or one past the farthest distance, lets every pixel through.
  if (t.threshold < 0 || t.threshold > kFarthestColorDistance) return void(std::memset(on, 1, size_t(n)));
  const uint32_t word = ByteWord(1, uint32_t(t.r)) | ByteWord(2, uint32_t(t.g)) | ByteWord(3, uint32_t(t.b));
  kSelectNearColorBuilds.For(set)(run, n, word, t.threshold * t.threshold, on);
}

uint32_t CountNearColor(const unsigned char* run, int n, uint32_t word, int32_t limit2, InstructionSet set) {
  unsigned char colour[4];
  StorePixel(colour, word);
  return kCountNearRunBuilds.For(set)(run, colour, false, n, limit2);
}

uint32_t CountNearPixels(const unsigned char* run, const unsigned char* other, int n, int32_t limit2,
                         InstructionSet set) {
  return kCountNearRunBuilds.For(set)(run, other, true, n, limit2);
}

namespace {

// Targets with a channel outside 0..255, which the byte routines cannot
// hold: pixel by pixel.
uint32_t CountClosePixelsOneByOne(const FrameView& f, const ColorTarget& t, const PixelRange& r) {
  uint32_t count = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    const unsigned char* p = f.Pixel(r.left, y) + 1;
    for (int x = r.left; x < r.right; ++x, p += 4) count += IsClose(t, p);
  }
  return count;
}

}  // namespace

uint32_t CountClosePixels(const FrameView& f, const ColorTarget& t, const PixelRange& r, InstructionSet set) {
  if (r.Empty()) return 0;
  if (!IsByteColor(t)) return CountClosePixelsOneByOne(f, t, r);
  const int n = r.right - r.left;
  if (t.threshold < 0 || t.threshold > kFarthestColorDistance) return uint32_t(n) * uint32_t(r.bottom - r.top);
  const uint32_t word = ByteWord(1, uint32_t(t.r)) | ByteWord(2, uint32_t(t.g)) | ByteWord(3, uint32_t(t.b));
  return uint32_t(SumOverRowBands(r.bottom - r.top, long(n) * (r.bottom - r.top), [&](int first, int last) {
    uint64_t band = 0;
    for (int y = r.top + first; y < r.top + last; ++y) band += CountNearColor(f.Pixel(r.left, y), n, word, t.threshold * t.threshold, set);
    return band;
  }));
}

void ReplaceClosePixels(const FrameView& f, const ColorTarget& t, const PixelRange& r, uint8_t toR, uint8_t toG,
                        uint8_t toB) {
  for (int y = r.top; y < r.bottom; ++y) {
    unsigned char* p = f.Pixel(r.left, y) + 1;
    for (int x = r.left; x < r.right; ++x, p += 4)
      if (IsClose(t, p)) {
        p[0] = toR;
        p[1] = toG;
        p[2] = toB;
      }
  }
}

AverageRgb AverageColor(const FrameView& f, const PixelRange& r) {
  if (r.Empty()) return {};
  uint64_t sr = 0, sg = 0, sb = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    const unsigned char* p = f.Pixel(r.left, y);
    for (int x = r.left; x < r.right; ++x, p += 4) {
      sr += p[1];
      sg += p[2];
      sb += p[3];
    }
  }
  const uint64_t n = uint64_t(r.right - r.left) * uint64_t(r.bottom - r.top);
  return AverageRgb{uint32_t(sr / n), uint32_t(sg / n), uint32_t(sb / n)};
}

}  // namespace kelvora
