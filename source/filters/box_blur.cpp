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
#include <bit>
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

// Blocks of up to 16 x 16 (c up to 8) sum to at most 256 x 255 and fit in
// 16 bits: their column sums and block sums are done in 16-bit lanes, four
// pixels a vector. The mean is a shift where the area is a power of two;
// else, with the area 2^z x o for an odd o, floor(s / 4c^2) =
// floor((s >> z) / o) = ((s >> z) x m) >> (16 + shift), checked here for
// every sum a block can have.
constexpr int kLargestShortBlock = 8;
struct ShortQuotient {
  uint32_t m = 0;
  int shift = -1, z = 0;
};
constexpr ShortQuotient QuotientFor(int c) {
  const uint32_t d = 4u * uint32_t(c) * uint32_t(c);
  const int z = std::countr_zero(d);
  const uint32_t o = d >> z;
  for (int shift = 0; shift < 16; ++shift) {
    const uint32_t m = ((1u << (16 + shift)) + o - 1) / o;
    if (m >= 65536) break;
    bool exact = true;
    for (uint32_t t = 0; t <= o * 255 && exact; ++t) exact = (t * m) >> (16 + shift) == t / o;
    if (exact) return {m, shift, z};
  }
  return {};
}
template <int c>
constexpr ShortQuotient kShortQuotient = std::has_single_bit(unsigned(4 * c * c)) ? ShortQuotient{} : QuotientFor(c);
static_assert(kShortQuotient<3>.shift >= 0 && kShortQuotient<5>.shift >= 0 && kShortQuotient<6>.shift >= 0 &&
              kShortQuotient<7>.shift >= 0);

// The interior rows [top, bottom) for c up to kLargestShortBlock, on a
// frame with at least four interior columns. Pixel x's block takes the
// columns x - c + 1 to x + c and the rows y - c + 1 to y + c; the column
// sums hold columns 1 to w - 1. Small blocks add their 2c column sums;
// larger ones take the difference of two running sums along the row,
// prefix(x + c) - prefix(x - c), whatever c is: the running sums wrap
// modulo 2^16, and the difference is exact as the block's sum fits in 16
// bits. The last four pixels of a row may be done twice, to the same
// bytes.
constexpr int kRunningSumsFrom = 3;
template <int c>
[[gnu::always_inline]] inline void BlurInteriorInShorts(const PassContext& pass, int top, int bottom) {
  static_assert(c >= 1 && c <= kLargestShortBlock, "the block's sums must fit in 16 bits");
  const FrameView& s = pass.source;
  const int w = s.width, first = c, last = w - c;
  const size_t lanes = 4 * size_t(w - 1), whole = (lanes + 15) & ~size_t(15);
  std::vector<uint16_t> columns(whole, 0);  // past `lanes`: zeros, so the running sums read whole vectors
  // running[4u + i]: channel i's column sums 1 to u, modulo 2^16.
  std::vector<uint16_t> running(c >= kRunningSumsFrom ? 4 + whole : 0, 0);
  auto moveRows = [&](int in, int out) KELVORA_INLINE {
    MoveShortColumnSums(columns.data(), in < 0 ? nullptr : s.Pixel(1, in), out < 0 ? nullptr : s.Pixel(1, out), lanes);
  };
  auto column = [&](int u) KELVORA_INLINE {  // the sums of pixels u to u + 3
    U16x16 v;
    std::memcpy(&v, columns.data() + 4 * size_t(u - 1), sizeof v);
    return v;
  };
  auto runningAt = [&](int u) KELVORA_INLINE {  // the running sums of pixels u to u + 3
    U16x16 v;
    std::memcpy(&v, running.data() + 4 * size_t(u), sizeof v);
    return v;
  };
  // Four pixels' column sums at a time: each adds the pixel before it,
  // then the two before, then the last running sum of the vector before.
  auto runRow = [&]() KELVORA_INLINE {
    U16x16 carry{};
    constexpr U16x16 zero{};
    for (size_t i = 0; i < whole; i += 16) {
      U16x16 v;
      std::memcpy(&v, columns.data() + i, sizeof v);
      v += __builtin_shufflevector(zero, v, 0, 0, 0, 0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27);
      v += __builtin_shufflevector(zero, v, 0, 0, 0, 0, 0, 0, 0, 0, 16, 17, 18, 19, 20, 21, 22, 23);
      v += carry;
      std::memcpy(running.data() + 4 + i, &v, sizeof v);
      carry = __builtin_shufflevector(v, v, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15);
    }
  };
  constexpr ShortQuotient q = kShortQuotient<c>;
  U8x16 colour;
  for (int i = 0; i < 16; ++i) colour[i] = i % 4 == 0 ? 0 : 255;  // bytes 1 to 3 of each pixel
  for (int v = top - c + 1; v < top + c; ++v) moveRows(v, -1);
  for (int y = top; y < bottom; ++y) {
    moveRows(y + c, y > top ? y - c : -1);
    if constexpr (c >= kRunningSumsFrom) runRow();
    unsigned char* row = pass.destination.Row(y);
    for (int x = first;; x += 4) {
      x = std::min(x, last - 4);
      U16x16 sum;
      if constexpr (c >= kRunningSumsFrom) {
        sum = runningAt(x + c) - runningAt(x - c);
      } else {
        sum = column(x - c + 1);
#pragma GCC unroll 8
        for (int j = 2 - c; j <= c; ++j) sum += column(x + j);
      }
      U8x16 means;
      if constexpr (std::has_single_bit(unsigned(4 * c * c))) {
        // An area of a power of two: the quotient is a shift, in 16 bits.
        const U8x32 shifted = U8x32(U16x16(sum >> std::countr_zero(unsigned(4 * c * c))));
        constexpr int low = kLittleEndian ? 0 : 1;
        means = __builtin_shufflevector(shifted, shifted, low, low + 2, low + 4, low + 6, low + 8, low + 10, low + 12,
                                        low + 14, low + 16, low + 18, low + 20, low + 22, low + 24, low + 26, low + 28,
                                        low + 30);
      } else {
        // Else the quotients in two halves of eight 32-bit lanes.
        auto quotients = [&](U16x8 half) KELVORA_INLINE {
          return NarrowPixelPair((__builtin_convertvector(half >> q.z, U32x8) * q.m) >> (16 + q.shift));
        };
        means = U8x16(U64x2{quotients(__builtin_shufflevector(sum, sum, 0, 1, 2, 3, 4, 5, 6, 7)),
                            quotients(__builtin_shufflevector(sum, sum, 8, 9, 10, 11, 12, 13, 14, 15))});
      }
      U8x16 kept;
      std::memcpy(&kept, row + 4 * x, sizeof kept);
      kept = (kept & ~colour) | (means & colour);
      std::memcpy(row + 4 * x, &kept, sizeof kept);
      if (x + 4 == last) break;
    }
  }
}

// Rows [top, bottom) of the interior (a band starts its column sums
// afresh, so any split gives the same bytes).
template <InstructionSet kSet>
KELVORA_INLINE inline void BlurInteriorOn(const PassContext& pass, int k, int top, int bottom) {
  if (pass.source.width - 2 * k >= 4) switch (k) {
      case 1: return BlurInteriorInShorts<1>(pass, top, bottom);
      case 2: return BlurInteriorInShorts<2>(pass, top, bottom);
      case 3: return BlurInteriorInShorts<3>(pass, top, bottom);
      case 4: return BlurInteriorInShorts<4>(pass, top, bottom);
      case 5: return BlurInteriorInShorts<5>(pass, top, bottom);
      case 6: return BlurInteriorInShorts<6>(pass, top, bottom);
      case 7: return BlurInteriorInShorts<7>(pass, top, bottom);
      case 8: return BlurInteriorInShorts<8>(pass, top, bottom);
    }
  BlurRegion<true>(pass, BlockSpan{k, 1}, PixelRange{k, top, pass.source.width - k, bottom});
}
KELVORA_BUILDS(BlurInterior, void, (const PassContext& pass, int k, int top, int bottom), (pass, k, top, bottom));

// The border band: the columns beside the interior rows [top, bottom),
// and the rows above the interior (above) and below it (below).
template <InstructionSet kSet>
KELVORA_INLINE inline void BlurBorderOn(const PassContext& pass, int k, int top, int bottom, bool above, bool below) {
  const int w = pass.source.width, h = pass.source.height;
  const BlockSpan border{k, 0};
  if (above) BlurRegion<false>(pass, border, PixelRange{0, 0, w, k});
  if (below) BlurRegion<false>(pass, border, PixelRange{0, h - k, w, h});
  BlurRegion<false>(pass, border, PixelRange{0, top, k, bottom});
  BlurRegion<false>(pass, border, PixelRange{w - k, top, w, bottom});
}
KELVORA_BUILDS(BlurBorder, void, (const PassContext& pass, int k, int top, int bottom, bool above, bool below),
               (pass, k, top, bottom, above, below));

}  // namespace

void BoxBlur(const PassContext& pass) {
  const FrameView& s = pass.source;
  const int64_t c = pass.amount;
  if (c < 1 || 2 * c > s.width || 2 * c > s.height) return CopyPass(pass);
  const int k = int(c), interior = s.height - 2 * k;
  // Each band does the border beside its rows too, the first and the last
  // the rows above and below: on a full-HD frame the border alone took a
  // sixth of a millisecond on the host's thread.
  if (interior == 0) return kBlurBorderBuilds.For(pass.set)(pass, k, k, k, true, true);
  ForRowBands(interior, long(s.width) * s.height, [&](int first, int last) {
    kBlurInteriorBuilds.For(pass.set)(pass, k, k + first, k + last);
    kBlurBorderBuilds.For(pass.set)(pass, k, k + first, k + last, first == 0, last == interior);
  });
}

std::span<const ModeRow> BoxBlurModes() {
  static constexpr ModeRow kRows[] = {{1, "BoxBlur", BoxBlur}};
  return kRows;
}

}  // namespace kelvora
