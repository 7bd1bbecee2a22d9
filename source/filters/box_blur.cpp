// Mode 1, the box blur.
//
// Each interior pixel is the mean of the 2c x 2c block reaching c - 1
// before it and c after it in each direction. Summing a block afresh costs
// 4c^2 additions per channel. The routine keeps a sum per column over the
// block's rows, moved down a row by adding the row entering and taking
// away the row leaving; a block sum then moves right with two additions per
// channel, whatever c is, and the border band is done the same way with
// the blocks cut to the picture. The division in single precision gives
// the integer quotients (see BlockQuotient). Pixels within c of the edge
// average the block clipped to the picture, reaching c before and c - 1
// after.
#include <algorithm>
#include <cstring>
#include <vector>

#include "source/filters/pass.h"
#include "platform/parallel/row_bands.h"
#include "source/pixels/vectors.h"

namespace kelvora {

namespace {

// The blocks of one pass: rows and columns [i - k + shift, i + k + shift)
// around i, cut to the picture. Interior pixels take shift 1 (reaching
// c - 1 before, c after), the border band shift 0.
struct BlockSpan {
  int k, shift;
  int First(int i) const { return std::max(0, i - k + shift); }
  int End(int i, int limit) const { return std::min(limit, i + k + shift); }
};

// A pixel's four sums divided, narrowed to its word.
[[gnu::always_inline]] inline uint32_t QuotientPixel(U32x4 sum, float inverse) {
  const F32x4 quotient = BlockQuotient(__builtin_convertvector(I32x4(sum), F32x4), inverse);
  return NarrowPixel(U32x4(__builtin_convertvector(quotient, I32x4)));
}

// Each pixel of the region the mean of its block, from column sums over
// the block's rows, moved down a row at a time, and a block sum moved
// right a column at a time. The four bytes of a pixel are summed side by
// side in four lanes; byte 0 of the destination is kept. kSameArea: every
// block of the region lies inside the picture, so all have one area.
template <bool kSameArea>
[[gnu::always_inline]] inline void BlurRegion(const PassContext& pass, BlockSpan span, const PixelRange& region) {
  if (region.Empty()) return;
  const FrameView& s = pass.source;
  const int w = s.width, h = s.height;
  const int left = span.First(region.left), right = span.End(region.right - 1, w);
  const size_t lanes = 4 * size_t(right - left);
  std::vector<uint32_t> columns(lanes, 0);
  // Adds row `in` to the column sums and takes away row `out` (-1: none).
  auto moveRows = [&](int in, int out) {
    MoveColumnSums(columns.data(), in < 0 ? nullptr : s.Pixel(left, in), out < 0 ? nullptr : s.Pixel(left, out), lanes);
  };
  auto column = [&](int u) {
    U32x4 v;
    std::memcpy(&v, columns.data() + 4 * size_t(u - left), sizeof v);
    return v;
  };

  std::vector<uint32_t> rowSums(kSameArea ? 4 * size_t(region.right - region.left) : 0);
  int top = span.First(region.top), bottom = top;
  const uint32_t area = uint32_t(4 * span.k) * uint32_t(span.k);
  const bool floatDivision = area <= kLargestFloatArea;  // every block of the region is as large or smaller
  const float inverse = 1.0f / float(area);
  for (int y = region.top; y < region.bottom; ++y) {
    const int newTop = span.First(y), newBottom = span.End(y, h);
    while (bottom < newBottom || top < newTop) {
      const int in = bottom < newBottom ? bottom++ : -1;
      const int out = top < newTop ? top++ : -1;
      moveRows(in, out);
    }
    unsigned char* q = pass.destination.Pixel(region.left, y);
    auto store = [](unsigned char* at, uint32_t mean) {
      StorePixel(at, (LoadPixel(at) & ~kColorBytes) | (mean & kColorBytes));
    };
    if (kSameArea && floatDivision) {
      // Every block whole: each step right takes in one column and lets
      // one go. The sums of the row first, then their quotients, two
      // pixels at a time.
      const int n = region.right - region.left;
      U32x4 sum{};
      for (int u = span.First(region.left), e = span.End(region.left, w); u < e; ++u) sum += column(u);
      for (int i = 0;;) {
        std::memcpy(rowSums.data() + 4 * size_t(i), &sum, sizeof sum);
        if (++i == n) break;
        const int x = region.left + i;
        sum += column(span.End(x, w) - 1) - column(span.First(x) - 1);
      }
      int i = 0;
      for (; i + 2 <= n; i += 2, q += 8) {
        U32x8 sums;
        std::memcpy(&sums, rowSums.data() + 4 * size_t(i), sizeof sums);
        const F32x8 quotient = BlockQuotient(__builtin_convertvector(I32x8(sums), F32x8), inverse);
        const uint64_t means = NarrowPixelPair(U32x8(__builtin_convertvector(quotient, I32x8)));
        uint64_t kept;
        std::memcpy(&kept, q, sizeof kept);
        const uint64_t colour = uint64_t(kColorBytes) << 32 | kColorBytes;
        kept = (kept & ~colour) | (means & colour);
        std::memcpy(q, &kept, sizeof kept);
      }
      if (i < n) {
        U32x4 last;
        std::memcpy(&last, rowSums.data() + 4 * size_t(i), sizeof last);
        store(q, QuotientPixel(last, inverse));
      }
      continue;
    }
    const uint32_t rows = uint32_t(bottom - top);
    int first = span.First(region.left), end = first;
    U32x4 sum{};
    for (int x = region.left; x < region.right; ++x, q += 4) {
      for (const int e = span.End(x, w); end < e; ++end) sum += column(end);
      for (const int f = span.First(x); first < f; ++first) sum -= column(first);
      const uint32_t n = rows * uint32_t(end - first);
      store(q, floatDivision ? QuotientPixel(sum, 1.0f / float(n)) : NarrowPixel(sum / n));
    }
  }
}

// Rows [top, bottom) of the interior (a band starts its column sums
// afresh, so any split gives the same bytes).
template <InstructionSet kSet>
KELVORA_INLINE inline void BlurInteriorOn(const PassContext& pass, int k, int top, int bottom) {
  BlurRegion<true>(pass, BlockSpan{k, 1}, PixelRange{k, top, pass.source.width - k, bottom});
}
KELVORA_BUILDS(BlurInterior, void, (const PassContext& pass, int k, int top, int bottom), (pass, k, top, bottom));

// The border band: the rows above and below, then the columns beside.
template <InstructionSet kSet>
KELVORA_INLINE inline void BlurBandOn(const PassContext& pass, int k) {
  const int w = pass.source.width, h = pass.source.height;
  const BlockSpan border{k, 0};
  for (const PixelRange& band : {PixelRange{0, 0, w, k}, PixelRange{0, h - k, w, h}, PixelRange{0, k, k, h - k},
                                 PixelRange{w - k, k, w, h - k}})
    BlurRegion<false>(pass, border, band);
}
KELVORA_BUILDS(BlurBand, void, (const PassContext& pass, int k), (pass, k));

}  // namespace

void BoxBlur(const PassContext& pass) {
  const FrameView& s = pass.source;
  const int64_t c = pass.amount;
  if (c < 1 || 2 * c > s.width || 2 * c > s.height) return CopyPass(pass);
  const int k = int(c), interior = s.height - 2 * k;
  ForRowBands(interior, long(s.width) * s.height,
              [&](int first, int last) { kBlurInteriorBuilds.For(pass.set)(pass, k, k + first, k + last); });
  kBlurBandBuilds.For(pass.set)(pass, k);
}

std::span<const ModeRow> BoxBlurModes() {
  static constexpr ModeRow kRows[] = {{1, "BoxBlur", BoxBlur}};
  return kRows;
}

}  // namespace kelvora
