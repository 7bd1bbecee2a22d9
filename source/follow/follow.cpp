#include "source/follow/follow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "source/host/vectors.h"

#if KELVORA_AVX2_BUILT
#include <immintrin.h>
#endif

namespace kelvora {

namespace {

constexpr uint32_t kCoarseStart = 1316134912u;
constexpr uint32_t kFineStart = 2808348672u;
constexpr int32_t kNoMatch = 441;  // the largest difference there is

// The squared colour differences of the sampled pixels from..n-1 of a
// row (pixel i at column step x i), one by one.
[[gnu::always_inline]] inline uint64_t RowSquares(const unsigned char* l, const unsigned char* r, int from, int n,
                                                  int step) {
  uint64_t sum = 0;
  for (int i = from; i < n; ++i) {
    const unsigned char* a = l + 4 * step * i;
    const unsigned char* b = r + 4 * step * i;
    const int dr = a[1] - b[1], dg = a[2] - b[2], db = a[3] - b[3];
    sum += uint64_t(dr * dr + dg * dg + db * db);
  }
  return sum;
}

// The mean squared difference of the pattern laid with its top-left on
// live pixel (x, y), sampling every step-th row and column.
uint32_t ScorePlain(const FrameView& live, const FrameView& reference, const MoaRect& pattern, int w, int h, int x,
                    int y, int step) {
  uint64_t sum = 0, count = 0;
  const int n = (w + step - 1) / step;  // sampled pixels in a row
  for (int j = 0; j < h; j += step) {
    sum += RowSquares(live.Pixel(x, y + j), reference.Pixel(pattern.left, pattern.top + j), 0, n, step);
    count += uint64_t(n);
  }
  return uint32_t(sum / count);
}

// The same score, eight sampled pixels at a time (for every second pixel
// the even ones of sixteen), with the lane arithmetic of Lanes. A lane
// gains at most 195075 a group, so the lanes are emptied into the 64-bit
// sum every 10000 groups.
template <class Lanes>
[[gnu::always_inline]] inline uint32_t ScoreByLanes(const FrameView& live, const FrameView& reference,
                                                    const MoaRect& pattern, int w, int h, int x, int y, int step) {
  uint64_t sum = 0, count = 0;
  const int n = (w + step - 1) / step;  // sampled pixels in a row
  typename Lanes::Sums lanes = Lanes::Zero();
  int groups = 0;
  for (int j = 0; j < h; j += step) {
    const unsigned char* l = live.Pixel(x, y + j);
    const unsigned char* r = reference.Pixel(pattern.left, pattern.top + j);
    int i = 0;
    if (step == 1) {
      for (; i + kLanes <= n; i += kLanes, ++groups) lanes = Lanes::Add(lanes, Lanes::Load(l + 4 * i), Lanes::Load(r + 4 * i));
    } else {
      // The second load of a group reaches one pixel past its last
      // sampled one, so the group must end inside the row.
      for (; i + kLanes <= n && 2 * (i + kLanes) <= w; i += kLanes, ++groups)
        lanes = Lanes::Add(lanes, Lanes::LoadEvens(l + 8 * i), Lanes::LoadEvens(r + 8 * i));
    }
    sum += RowSquares(l, r, i, n, step);
    count += uint64_t(n);
    if (groups >= 10000) {
      sum += Lanes::Sum(lanes);
      lanes = Lanes::Zero();
      groups = 0;
    }
  }
  return uint32_t((sum + Lanes::Sum(lanes)) / count);
}

// The compiler's vectors: each pixel's distance, then the lanes summed.
struct PortableLanes {
  using Sums = I32x8;
  static Sums Zero() { return Sums{}; }
  static U32x8 Load(const unsigned char* p) { return LoadPixels(p); }
  static U32x8 LoadEvens(const unsigned char* p) {
    return __builtin_shufflevector(LoadPixels(p), LoadPixels(p + 4 * kLanes), 0, 2, 4, 6, 8, 10, 12, 14);
  }
  static Sums Add(Sums lanes, U32x8 a, U32x8 b) { return lanes + SquaredColorDistances(a, b); }
  static uint64_t Sum(Sums lanes) { return SumLanesWide(lanes); }
};

uint32_t ScoreInLanes(const FrameView& live, const FrameView& reference, const MoaRect& pattern, int w, int h, int x,
                      int y, int step) {
  return ScoreByLanes<PortableLanes>(live, reference, pattern, w, h, x, y, step);
}

#if KELVORA_AVX2_BUILT
// With AVX2, the byte differences of eight pixels squared and added in
// pairs by one multiply-add per half: the sum needs no per-pixel
// distance. Byte 0 is masked out first. A lane gains at most 2 x 255^2 a
// group.
#define KELVORA_AVX2 __attribute__((target("avx2"))) static inline
struct Avx2Lanes {
  using Sums = __m256i;
  KELVORA_AVX2 Sums Zero() { return _mm256_setzero_si256(); }
  KELVORA_AVX2 __m256i Load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  KELVORA_AVX2 __m256i LoadEvens(const unsigned char* p) {
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(Load(p), even),
                              _mm256_permutevar8x32_epi32(Load(p + 4 * kLanes), even), 0xf0);
  }
  KELVORA_AVX2 Sums Add(Sums lanes, __m256i a, __m256i b) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i d = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)),
                                       _mm256_set1_epi32(int(kColorBytes)));
    const __m256i low = _mm256_unpacklo_epi8(d, zero), high = _mm256_unpackhi_epi8(d, zero);
    return _mm256_add_epi32(lanes, _mm256_add_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high)));
  }
  KELVORA_AVX2 uint64_t Sum(Sums lanes) {
    alignas(32) uint32_t parts[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(parts), lanes);
    uint64_t sum = 0;
    for (uint32_t part : parts) sum += part;
    return sum;
  }
};
#undef KELVORA_AVX2

__attribute__((target("avx2"))) uint32_t ScoreAvx2(const FrameView& live, const FrameView& reference,
                                                   const MoaRect& pattern, int w, int h, int x, int y, int step) {
  return ScoreByLanes<Avx2Lanes>(live, reference, pattern, w, h, x, y, step);
}
#endif

uint32_t Score(const FrameView& live, const FrameView& reference, const MoaRect& pattern, int w, int h, int x, int y,
               int step) {
#if KELVORA_AVX2_BUILT
  if (gUseAvx2) return ScoreAvx2(live, reference, pattern, w, h, x, y, step);
#endif
  return ScoreInLanes(live, reference, pattern, w, h, x, y, step);
}

void Clamp(MoaRect* r, const Rect& frame, const FrameView& f) {
  r->left = std::max<MoaLong>({r->left, frame.left, 0});
  r->top = std::max<MoaLong>({r->top, frame.top, 0});
  r->right = std::min<MoaLong>({r->right, frame.right, f.width});
  r->bottom = std::min<MoaLong>({r->bottom, MoaLong(frame.bottom) - 1, MoaLong(f.height) - 1});
}

FollowAnswer CentreOf(const MoaRect& search) {
  return FollowAnswer{int32_t((int64_t(search.left) + search.right) / 2), int32_t((int64_t(search.top) + search.bottom) / 2),
                      kNoMatch};
}

using ScoreFunction = uint32_t (*)(const FrameView&, const FrameView&, const MoaRect&, int, int, int, int, int);

FollowAnswer Follow(const FrameView& live, const FrameView& reference, const Rect& frame, MoaRect* pattern,
                    MoaRect* search, ScoreFunction Score) {
  Clamp(pattern, frame, live);
  Clamp(search, frame, live);
  // Differences in 64 bits: a clamped rect may still end far before it starts.
  const int64_t width = int64_t(pattern->right) - pattern->left, height = int64_t(pattern->bottom) - pattern->top;
  if (width <= 0 || height <= 0) return CentreOf(*search);
  const int w = int(width), h = int(height);

  uint32_t record = kCoarseStart;
  bool found = false;
  int cx = 0, cy = 0;
  for (int64_t x = search->left; x < int64_t(search->right) - w; x += 3)
    for (int64_t y = search->top; y < int64_t(search->bottom) - h; y += 3) {
      const uint32_t s = Score(live, reference, *pattern, w, h, int(x), int(y), 2);
      if (s < record) {
        record = s;
        cx = int(x);
        cy = int(y);
        found = true;
      }
    }
  if (!found) return CentreOf(*search);

  // The fine window may reach past the search area; positions whose
  // pattern would leave the frame are passed over.
  record = kFineStart;
  int bx = cx, by = cy;
  for (int x = cx - 5; x <= cx + 4; ++x)
    for (int y = cy - 5; y <= cy + 4; ++y) {
      if (x < 0 || y < 0 || x + w > live.width || y + h > live.height) continue;
      const uint32_t s = Score(live, reference, *pattern, w, h, x, y, 1);
      if (s < record) {
        record = s;
        bx = x;
        by = y;
      }
    }
  return FollowAnswer{bx + w / 2, by + h / 2, int32_t(std::sqrt(double(record)))};
}

}  // namespace

FollowAnswer FollowArea(const FrameView& live, const FrameView& reference, const Rect& frame, MoaRect* pattern,
                        MoaRect* search) {
  return Follow(live, reference, frame, pattern, search, Score);
}

FollowAnswer FollowAreaPlain(const FrameView& live, const FrameView& reference, const Rect& frame, MoaRect* pattern,
                             MoaRect* search) {
  return Follow(live, reference, frame, pattern, search, ScorePlain);
}

}  // namespace kelvora
