#include "source/follow/follow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "source/pixels/vectors.h"

#if KELVORA_AVX2_BUILT
#include <immintrin.h>
#endif

namespace kelvora {

namespace {

constexpr uint32_t kCoarseStart = 1316134912u;
constexpr uint32_t kFineStart = 2808348672u;
constexpr int32_t kNoMatch = 441;  // the largest difference there is

// The squared colour differences of pixels from..n-1 of a row, one by one.
[[gnu::always_inline]] inline uint64_t RowSquares(const unsigned char* l, const unsigned char* r, int from, int n) {
  uint64_t sum = 0;
  for (int i = from; i < n; ++i) {
    const unsigned char* a = l + 4 * i;
    const unsigned char* b = r + 4 * i;
    const int dr = a[1] - b[1], dg = a[2] - b[2], db = a[3] - b[3];
    sum += uint64_t(dr * dr + dg * dg + db * db);
  }
  return sum;
}

// Sampled pixels lying side by side in memory: row j's from Row(j) on.
struct SampledRows {
  const unsigned char* base;
  long stride;  // bytes from one sampled row to the next
  const unsigned char* Row(int j) const { return base + long(j) * stride; }
};

// The mean squared difference of two pictures' rows x n sampled pixels,
// eight at a time with the lane arithmetic of Lanes. A lane gains at most
// 195075 a group, so the lanes are emptied into the 64-bit sum every
// 10000 groups.
template <class Lanes>
[[gnu::always_inline]] inline uint32_t MeanSquares(SampledRows a, SampledRows b, int n, int rows) {
  uint64_t sum = 0;
  typename Lanes::Sums lanes = Lanes::Zero();
  int groups = 0;
  for (int j = 0; j < rows; ++j) {
    const unsigned char* l = a.Row(j);
    const unsigned char* r = b.Row(j);
    int i = 0;
    for (; i + kLanes <= n; i += kLanes, ++groups) lanes = Lanes::Add(lanes, Lanes::Load(l + 4 * i), Lanes::Load(r + 4 * i));
    sum += RowSquares(l, r, i, n);
    if (groups >= 10000) {
      sum += Lanes::Sum(lanes);
      lanes = Lanes::Zero();
      groups = 0;
    }
  }
  return uint32_t((sum + Lanes::Sum(lanes)) / (uint64_t(n) * uint64_t(rows)));
}

// The compiler's vectors: each pixel's distance, then the lanes summed.
struct PortableLanes {
  using Sums = I32x8;
  static Sums Zero() { return Sums{}; }
  static U32x8 Load(const unsigned char* p) { return LoadPixels(p); }
  static Sums Add(Sums lanes, U32x8 a, U32x8 b) { return lanes + SquaredColorDistances(a, b); }
  static uint64_t Sum(Sums lanes) { return SumLanesWide(lanes); }
};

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

__attribute__((target("avx2"))) uint32_t MeanSquaresAvx2(SampledRows a, SampledRows b, int n, int rows) {
  return MeanSquares<Avx2Lanes>(a, b, n, rows);
}
#endif

template <InstructionSet kSet>
KELVORA_INLINE inline uint32_t MeanSquaresOfOn(SampledRows a, SampledRows b, int n, int rows) {
#if KELVORA_AVX2_BUILT
  if constexpr (kSet == InstructionSet::kAvx2) return MeanSquaresAvx2(a, b, n, rows);
#endif
  return MeanSquares<PortableLanes>(a, b, n, rows);
}
KELVORA_BUILDS(MeanSquaresOf, uint32_t, (SampledRows a, SampledRows b, int n, int rows), (a, b, n, rows));

// Scoring eight pixels at a time. For the coarse pass, whose samples are
// every second pixel, the pattern's samples are copied out side by side
// once, and the search area's pixels into two pictures of its even and
// of its odd columns, where a position's samples lie side by side too.
class LaneScores {
 public:
  LaneScores(const FrameView& live, const FrameView& reference, const FrameRect& pattern, const FrameRect& search, int w,
             int h, InstructionSet set)
      : live_(live), reference_(reference), pattern_(pattern), meanSquares_(kMeanSquaresOfBuilds.For(set)), w_(w),
        h_(h), n_((w + 1) / 2), rows_((h + 1) / 2) {
    samples_.resize(size_t(n_) * size_t(rows_));
    for (int j = 0; j < rows_; ++j)
      for (int i = 0; i < n_; ++i)
        samples_[size_t(j) * size_t(n_) + size_t(i)] = LoadPixel(reference.Pixel(int(pattern.left) + 2 * i, int(pattern.top) + 2 * j));
    left_ = int(search.left);
    top_ = int(search.top);
    const int right = int(search.right), bottom = int(search.bottom);
    if (right <= left_ || bottom <= top_) return;
    columns_ = (right >> 1) - (left_ >> 1) + 1;
    for (auto& half : halves_) half.assign(size_t(columns_) * size_t(bottom - top_), 0);
    for (int v = top_; v < bottom; ++v)
      for (int u = left_; u < right; ++u)
        halves_[u & 1][size_t(v - top_) * size_t(columns_) + size_t((u >> 1) - (left_ >> 1))] = LoadPixel(live.Pixel(u, v));
  }
  uint32_t Coarse(int x, int y) const {
    const uint32_t* half = halves_[x & 1].data() + size_t(y - top_) * size_t(columns_) + size_t((x >> 1) - (left_ >> 1));
    return meanSquares_(SampledRows{reinterpret_cast<const unsigned char*>(half), 8L * columns_},
                        SampledRows{reinterpret_cast<const unsigned char*>(samples_.data()), 4L * n_}, n_, rows_);
  }
  uint32_t Fine(int x, int y) const {
    return meanSquares_(SampledRows{live_.Pixel(x, y), live_.rowBytes},
                        SampledRows{reference_.Pixel(int(pattern_.left), int(pattern_.top)), reference_.rowBytes}, w_, h_);
  }

 private:
  const FrameView &live_, &reference_;
  const FrameRect& pattern_;
  uint32_t (*meanSquares_)(SampledRows a, SampledRows b, int n, int rows);
  int w_, h_, n_, rows_;
  int left_ = 0, top_ = 0, columns_ = 0;
  std::vector<uint32_t> samples_, halves_[2];
};

void Clamp(FrameRect* r, const FrameRect& frame, const FrameView& f) {
  r->left = std::max<int32_t>({r->left, frame.left, 0});
  r->top = std::max<int32_t>({r->top, frame.top, 0});
  r->right = std::min<int32_t>({r->right, frame.right, f.width});
  r->bottom = std::min<int32_t>({r->bottom, int32_t(frame.bottom) - 1, int32_t(f.height) - 1});
}

FollowAnswer CentreOf(const FrameRect& search) {
  return FollowAnswer{int32_t((int64_t(search.left) + search.right) / 2), int32_t((int64_t(search.top) + search.bottom) / 2),
                      kNoMatch};
}

FollowAnswer Follow(const FrameView& live, const FrameView& reference, const FrameRect& frame, FrameRect* pattern,
                    FrameRect* search, InstructionSet set) {
  Clamp(pattern, frame, live);
  Clamp(search, frame, live);
  // Differences in 64 bits: a clamped rect may still end far before it starts.
  const int64_t width = int64_t(pattern->right) - pattern->left, height = int64_t(pattern->bottom) - pattern->top;
  if (width <= 0 || height <= 0) return CentreOf(*search);
  const int w = int(width), h = int(height);
  const LaneScores scores(live, reference, *pattern, *search, w, h, set);

  uint32_t record = kCoarseStart;
  bool found = false;
  int cx = 0, cy = 0;
  for (int64_t x = search->left; x < int64_t(search->right) - w; x += 3)
    for (int64_t y = search->top; y < int64_t(search->bottom) - h; y += 3) {
      const uint32_t s = scores.Coarse(int(x), int(y));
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
      const uint32_t s = scores.Fine(x, y);
      if (s < record) {
        record = s;
        bx = x;
        by = y;
      }
    }
  return FollowAnswer{bx + w / 2, by + h / 2, int32_t(std::sqrt(double(record)))};
}

}  // namespace

FollowAnswer FollowArea(const FrameView& live, const FrameView& reference, const FrameRect& frame, FrameRect* pattern,
                        FrameRect* search, InstructionSet set) {
  return Follow(live, reference, frame, pattern, search, set);
}

}  // namespace kelvora
