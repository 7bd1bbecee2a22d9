#include "source/color/track_colors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "source/color/closeness.h"
#include "platform/parallel/row_bands.h"
#include "source/pixels/vectors.h"

#if KELVORA_AVX2_BUILT
#include <immintrin.h>
#endif

namespace kelvora {

namespace {

// How many corners a frame offers in each direction; false when the
// block does not fit (or has no size).
bool Corners(const FrameView& f, int32_t s, int* columns, int* rows) {
  if (s < 1 || s >= f.width || s >= f.height) return false;
  *columns = f.width - s;
  *rows = f.height - s;
  return true;
}

// The rule for one target and one block: the block replaces the record
// only when its squared distance is more than 100 below it.
constexpr int kMargin = 100;
// The rule with a given margin; true when the block replaced the record.
inline bool Consider(int x, int y, int32_t r, int32_t g, int32_t b, const TrackTarget& t, TrackRecord& rec,
                     int margin = kMargin) {
  const int64_t dr = ChannelDifference(t.r, r), dg = ChannelDifference(t.g, g), db = ChannelDifference(t.b, b);
  const int64_t d2 = dr * dr + dg * dg + db * db;
  if (d2 + margin >= int64_t(rec.delta)) return false;
  rec.delta = uint32_t(d2);
  rec.x = int16_t(x);
  rec.y = int16_t(y);
  rec.r = r;
  rec.g = g;
  rec.b = b;
  return true;
}

}  // namespace

namespace {

// The corners of a target's search rect that start blocks: columns
// [left, right), rows [top, bottom).
struct CornerRange {
  int left, top, right, bottom;
};
CornerRange CornersOf(const FrameRect& r, int columns, int rows) {
  return CornerRange{std::clamp<int>(r.left, 0, columns), std::clamp<int>(r.top, 0, rows),
                     std::clamp<int>(r.right, 0, columns), std::clamp<int>(r.bottom, 0, rows)};
}

// One row of blocks: the three average channels of every block as bytes,
// each row padded for whole vectors past its end.
constexpr int kRowPadding = 32;
struct BlockRow {
  std::vector<uint8_t> bytes[3];
  explicit BlockRow(int columns) {
    for (auto& c : bytes) c.assign(size_t(columns) + kRowPadding, 0);
  }
  [[gnu::always_inline]] F32x8 Load(int c, int x) const { return __builtin_convertvector(I32x8(LoadBytesWide(bytes[c].data() + x)), F32x8); }
  int32_t At(int c, int x) const { return bytes[c][size_t(x)]; }
};

// How a band of rows holds each target to the rule. Alone, it applies
// the rule to the records themselves. The first of several knows the
// records coming into it (none set) and applies the rule too, keeping
// the blocks it took. A later one cannot know them, so it keeps, in
// order, every block that could replace one: each block nearer than all
// before it in the band (the rule with no margin). Replaying the rule
// over those gives the records a single pass would: a block that is not
// nearer than every one before it in its band is never taken, whatever
// record came into the band, since the record at each block is at most
// 100 above any block passed over and at most any block taken. (So later
// bands walk more of their rows, where blocks lie within 100 of each
// other.)
struct BandRule {
  int margin = kMargin;
  std::vector<std::vector<TrackRecord>>* nearer = nullptr;  // a list for each target when kept
};

// Walks one target along one row of blocks in order. Runs of blocks are
// tested against the record as it stands: a block that is no candidate
// then is none later either, as the record only falls. Blocks of a run
// holding a candidate are taken one by one by the rule itself. A record
// of the margin or less can no longer be replaced.
struct RowWalk {
  const BlockRow& row;
  int y;
  const TrackTarget& t;
  TrackRecord& rec;
  int margin;
  std::vector<TrackRecord>* nearer;
  void Consider(int from, int to) const {
    for (int x = from; x < to; ++x)
      if (kelvora::Consider(x, y, row.At(0, x), row.At(1, x), row.At(2, x), t, rec, margin) && nearer)
        nearer->push_back(rec);
  }
  // Eight blocks at a time in single precision: d2 + margin < record, all
  // exact integers.
  [[gnu::always_inline]] inline void Walk(int x, int right) const {
    const F32x8 r = F32x8{} + float(t.r), g = F32x8{} + float(t.g), b = F32x8{} + float(t.b);
    for (; x + kLanes <= right; x += kLanes) {
      if (rec.delta <= uint32_t(margin)) return;
      const F32x8 dr = row.Load(0, x) - r, dg = row.Load(1, x) - g, db = row.Load(2, x) - b;
      if (AnyLane(I32x8(dr * dr + dg * dg + db * db + float(margin) < float(rec.delta)))) Consider(x, x + kLanes);
    }
    Consider(x, right);
  }
};

#if KELVORA_AVX2_BUILT
// On processors with AVX2, 32 blocks at a time in bytes and 16-bit
// halves: |average - colour| per channel, squared (at most 65025), and
// the squares summed saturating at 65535. For a limit L <= 65535 the
// saturated sum is below L exactly when the true one is, so the test
// names exactly the blocks that would replace the record as it stands;
// they are taken in order by the rule, which turns down those a nearer
// one taken before them has overtaken. The last run ends at the row's
// end and goes over some blocks again, which the rule turns down too.
constexpr int kByteRun = 32;
__attribute__((target("avx2"))) void WalkInBytes(const RowWalk& walk, int left, int right) {
  if (right - left < kByteRun) return walk.Walk(left, right);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i colour[3] = {_mm256_set1_epi8(char(walk.t.r)), _mm256_set1_epi8(char(walk.t.g)),
                             _mm256_set1_epi8(char(walk.t.b))};
  // The record as it stands, read again only after a block was taken.
  uint32_t record = walk.rec.delta;
  __m256i below = _mm256_set1_epi16(short(record - uint32_t(walk.margin) - 1));
  for (int x = left;; x += kByteRun) {
    x = std::min(x, right - kByteRun);
    if (record <= uint32_t(walk.margin)) return;
    if (record > uint32_t(65535 + walk.margin)) return walk.Walk(x, right);
    __m256i low = zero, high = zero;  // blocks 0-7 and 16-23; 8-15 and 24-31
    for (int c = 0; c < 3; ++c) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(walk.row.bytes[c].data() + x));
      const __m256i d = _mm256_or_si256(_mm256_subs_epu8(a, colour[c]), _mm256_subs_epu8(colour[c], a));
      const __m256i dl = _mm256_unpacklo_epi8(d, zero), dh = _mm256_unpackhi_epi8(d, zero);
      low = _mm256_adds_epu16(low, _mm256_mullo_epi16(dl, dl));
      high = _mm256_adds_epu16(high, _mm256_mullo_epi16(dh, dh));
    }
    // Packing the two halves puts the blocks back in order, one byte each.
    const __m256i hits = _mm256_packs_epi16(_mm256_cmpeq_epi16(_mm256_subs_epu16(low, below), zero),
                                            _mm256_cmpeq_epi16(_mm256_subs_epu16(high, below), zero));
    if (auto mask = uint32_t(_mm256_movemask_epi8(hits)); mask != 0) {
      for (; mask != 0; mask &= mask - 1) {
        const int i = x + __builtin_ctz(mask);
        walk.Consider(i, i + 1);
      }
      record = walk.rec.delta;
      below = _mm256_set1_epi16(short(record - uint32_t(walk.margin) - 1));
    }
    if (x + kByteRun == right) return;
  }
}
#endif

template <InstructionSet kSet>
KELVORA_INLINE inline void WalkRow(const RowWalk& walk, int left, int right) {
#if KELVORA_AVX2_BUILT
  if constexpr (kSet == InstructionSet::kAvx2) return WalkInBytes(walk, left, right);
#endif
  walk.Walk(left, right);
}

// Boxes of kSpan blocks in colour coordinates whose first axis is
// brightness: r + g + b, r - g and r + g - 2b, orthogonal axes of squared
// lengths 3, 2 and 6. For a block a and a colour t, e = a - t,
//   6 |e|^2 = 2 (e.r + e.g + e.b)^2 + 3 (e.r - e.g)^2 + (e.r + e.g - 2 e.b)^2,
// so with each coordinate's distance from the box's range in its place,
// the sum bounds six times the squared distance of every block in the box
// from below. Pictures vary most in brightness (shading, grey surfaces),
// along which these boxes stay thin where boxes of r, g and b would not.
constexpr int kSpan = 64;
constexpr int32_t kAxisWeight[3] = {2, 3, 1};
// For byte colours only (the boxes are for them alone), so no sum can
// overflow.
inline void ColourAxes(int32_t r, int32_t g, int32_t b, int32_t axes[3]) {
  if (!IsByteColor(r, g, b)) r = g = b = 0;
  axes[0] = r + g + b;
  axes[1] = r - g;
  axes[2] = r + g - 2 * b;
}
struct BoxRow {
  int spans;
  // The least and most of each coordinate over each box's blocks, padded
  // for whole vectors.
  std::vector<int32_t> least[3], most[3];
  explicit BoxRow(int columns) : spans((columns + kSpan - 1) / kSpan) {
    const size_t n = size_t(spans + 2 * kLanes);
    for (int c = 0; c < 3; ++c) {
      least[c].assign(n, 0);
      most[c].assign(n, 0);
    }
  }
};

// The least or most of a vector's lanes, halves folded onto each other.
template <bool kMost>
KELVORA_INLINE inline int16_t FoldLanes(I16x16 v) {
  auto pick = [](I16x16 a, I16x16 b) KELVORA_INLINE { return kMost ? (a > b ? a : b) : (a < b ? a : b); };
  v = pick(v, __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
  v = pick(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11));
  v = pick(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  v = pick(v, __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  return v[0];
}

// The boxes of a row of averages, sixteen blocks at a time in 16-bit
// lanes. The bytes past the row's end repeat its last block, so whole
// vectors leave the last box as it is.
KELVORA_INLINE inline void MakeBoxes(BlockRow& row, int columns, BoxRow& boxes) {
  for (auto& c : row.bytes) std::memset(c.data() + columns, c[size_t(columns) - 1], 16);
  for (int k = 0; k < boxes.spans; ++k) {
    I16x16 least[3], most[3];
    for (int c = 0; c < 3; ++c) {
      least[c] = I16x16{} + int16_t(32767);
      most[c] = I16x16{} - int16_t(32767);
    }
    for (int x = k * kSpan, end = std::min(columns, x + kSpan); x < end; x += 16) {
      const I16x16 r = I16x16(WidenBytes(row.bytes[0].data() + x)), g = I16x16(WidenBytes(row.bytes[1].data() + x)),
                   b = I16x16(WidenBytes(row.bytes[2].data() + x));
      const I16x16 axes[3] = {r + g + b, r - g, r + g - b - b};
      for (int c = 0; c < 3; ++c) {
        least[c] = least[c] < axes[c] ? least[c] : axes[c];
        most[c] = most[c] > axes[c] ? most[c] : axes[c];
      }
    }
    for (int c = 0; c < 3; ++c) {
      boxes.least[c][size_t(k)] = FoldLanes<false>(least[c]);
      boxes.most[c][size_t(k)] = FoldLanes<true>(most[c]);
    }
  }
}

// Which of the boxes [from, to) (at most 64) a colour of coordinates
// `axes` may find a block in below the record less the margin: bit
// k - from for box k when its bound is below 6 x (record - margin).
// Eight bounds at a time, each at most 2 x 765^2 + 3 x 510^2 + 1020^2,
// within 32 bits.
KELVORA_INLINE inline uint64_t NearBoxes(const BoxRow& boxes, const int32_t axes[3], int from, int to,
                                         int64_t record, int margin) {
  const int32_t limit = int32_t(std::clamp<int64_t>(6 * (record - margin), 0, INT32_MAX));
  uint64_t near = 0;
  for (int k = from; k < to; k += kLanes) {
    I32x8 sum{};
    for (int c = 0; c < 3; ++c) {
      I32x8 least, most;
      std::memcpy(&least, boxes.least[c].data() + k, sizeof least);
      std::memcpy(&most, boxes.most[c].data() + k, sizeof most);
      const I32x8 below = least - axes[c], above = axes[c] - most;
      I32x8 d = below > above ? below : above;
      d = d > 0 ? d : 0;
      sum += kAxisWeight[c] * d * d;
    }
    near |= uint64_t(LaneMask(sum < limit)) << (k - from);
  }
  return to - from < 64 ? near & ((uint64_t(1) << (to - from)) - 1) : near;
}

// One call's frame, block size and targets, with each target's corners.
struct TrackJob {
  const FrameView& f;
  int32_t s;
  const std::vector<TrackTarget>& targets;
  int columns;
  std::vector<CornerRange> ranges;
  // Channel colours outside 0..255 are far enough to need 64-bit sums of
  // squares: such targets take every block by the rule.
  std::vector<bool> byteColour;
  std::vector<std::array<int32_t, 3>> axes;  // each target's colour coordinates for the boxes
  // Whether rows are cut into boxes: they pay for their making from about
  // eight targets on.
  bool boxed = false;
};

// The means of a row of S x S blocks (S = 2, 4 or 8) from the 16-bit sums
// of each pixel's bytes over the block's rows, into the row's three
// channels: eight blocks at a time, each the sum of S columns of sums
// shifted down (S x S is a power of two), the low bytes of the two halves
// gathered by channel in one shuffle. Blocks of 8 add two sums of four
// columns, each of which serves two vectors of blocks.
template <int S>
KELVORA_INLINE inline void ShortBlockMeans(const uint16_t* column, int columns, BlockRow& row) {
  constexpr int kShift = std::countr_zero(unsigned(S * S));
  auto columnsFrom = [&](int u, int n) KELVORA_INLINE {  // columns u + j, j < n, for pixels u to u + 3
    U16x16 sum, v;
    std::memcpy(&sum, column + 4 * size_t(u), sizeof sum);
    for (int j = 1; j < n; ++j) {
      std::memcpy(&v, column + 4 * size_t(u + j), sizeof v);
      sum += v;
    }
    return sum;
  };
  U16x16 carried{};  // the four columns from carriedAt, for blocks of 8
  int carriedAt = -1;
  // Byte 2k (little-endian) holds 16-bit lane k, lane 4p + c pixel p's
  // byte c; the second vector's bytes are numbered from 32.
  constexpr int o = kLittleEndian ? 0 : 1;
  uint8_t* const out[3] = {row.bytes[0].data(), row.bytes[1].data(), row.bytes[2].data()};
  for (int x = 0;; x += 8) {
    x = std::min(x, columns - 8);
    U16x16 low, high;  // the sums of blocks x to x + 3 and x + 4 to x + 7
    if constexpr (S == 8) {
      const U16x16 a = carriedAt == x ? carried : columnsFrom(x, 4), b = columnsFrom(x + 4, 4);
      carried = columnsFrom(x + 8, 4);
      carriedAt = x + 8;
      low = a + b;
      high = b + carried;
    } else {
      low = columnsFrom(x, S);
      high = columnsFrom(x + 4, S);
    }
    const U8x32 first = U8x32(U16x16(low >> kShift)), second = U8x32(U16x16(high >> kShift));
    const U8x32 planes = __builtin_shufflevector(
        first, second,
        // red of pixels 0 to 7
        o + 2, o + 10, o + 18, o + 26, o + 34, o + 42, o + 50, o + 58,
        // green
        o + 4, o + 12, o + 20, o + 28, o + 36, o + 44, o + 52, o + 60,
        // blue
        o + 6, o + 14, o + 22, o + 30, o + 38, o + 46, o + 54, o + 62,
        // the unused bytes, left here
        o + 0, o + 8, o + 16, o + 24, o + 32, o + 40, o + 48, o + 56);
    for (int c = 0; c < 3; ++c) std::memcpy(out[c] + x, reinterpret_cast<const uint8_t*>(&planes) + 8 * c, 8);
    if (x + 8 == columns) return;
  }
}

// Column sums per channel over the block's rows, moved down a row at a
// time; along a row, block sums as differences of running sums of the
// columns; averages divided eight at a time, then each target walks the
// part of the row its search rect covers. Corner rows [first, last).
template <InstructionSet kSet>
KELVORA_INLINE inline void TrackBandOn(const TrackJob& job, int first, int last, const BandRule& rule,
                                       std::vector<TrackRecord>& records) {
  const FrameView& f = job.f;
  const int32_t s = job.s;
  const int width = f.width, columns = job.columns;
  const int64_t area = int64_t(s) * s;
  const bool floatDivision = area <= kLargestFloatArea;
  const float inverse = 1.0f / float(area);
  const std::vector<CornerRange>& ranges = job.ranges;

  // column: each byte of each pixel summed over the block's rows;
  // running: the columns before each one summed, in wrapping 32-bit
  // arithmetic, whose differences are exact as every block sum fits;
  // means: each block's average, as a pixel.
  const size_t lanes = 4 * size_t(width);
  // Blocks of 2 x 2, 4 x 4 and 8 x 8 sum to at most 64 x 255: their column
  // sums and block sums fit in 16-bit lanes, four blocks a vector, each
  // block sum its s columns added at once, and the mean is a shift.
  const bool inShorts = s <= 8 && s >= 2 && std::has_single_bit(unsigned(s)) && columns >= 8;
  std::vector<uint32_t> column(inShorts ? 0 : lanes, 0), running(inShorts ? 0 : lanes + 4, 0);
  std::vector<uint16_t> shortColumn(inShorts ? lanes : 0, 0);
  auto moveColumns = [&](const unsigned char* in, const unsigned char* out) {
    if (inShorts)
      MoveShortColumnSums(shortColumn.data(), in, out, lanes);
    else
      MoveColumnSums(column.data(), in, out, lanes);
  };
  std::vector<unsigned char> means(inShorts ? 0 : 4 * size_t(columns) + 4 * kLanes, 0);
  for (int v = first; v < first + s - 1; ++v) moveColumns(f.Row(v), nullptr);

  BlockRow row(columns);
  BoxRow boxes(job.boxed ? columns : 0);
  for (int y = first; y < last; ++y) {
    moveColumns(f.Row(y + s - 1), y > first ? f.Row(y - 1) : nullptr);
    bool wanted = false;
    for (const CornerRange& r : ranges) wanted |= y >= r.top && y < r.bottom && r.left < r.right;
    if (!wanted) continue;
    if (inShorts) {
      switch (s) {
        case 2: ShortBlockMeans<2>(shortColumn.data(), columns, row); break;
        case 4: ShortBlockMeans<4>(shortColumn.data(), columns, row); break;
        default: ShortBlockMeans<8>(shortColumn.data(), columns, row); break;
      }
    }
    U32x4 sum{};
    for (int x = 0; x < width && !inShorts; ++x) {
      U32x4 c;
      std::memcpy(&c, column.data() + 4 * size_t(x), sizeof c);
      sum += c;
      std::memcpy(running.data() + 4 * size_t(x + 1), &sum, sizeof sum);
    }
    // Two blocks at a time, then one channel of eight blocks at a time.
    int x = inShorts ? columns : 0;
    if (floatDivision)
      for (; x + 2 <= columns; x += 2) {
        U32x8 low, high;
        std::memcpy(&low, running.data() + 4 * size_t(x), sizeof low);
        std::memcpy(&high, running.data() + 4 * size_t(x + s), sizeof high);
        const F32x8 mean = BlockQuotient(__builtin_convertvector(I32x8(high - low), F32x8), inverse);
        const uint64_t pair = NarrowPixelPair(U32x8(__builtin_convertvector(mean, I32x8)));
        std::memcpy(means.data() + 4 * size_t(x), &pair, sizeof pair);
      }
    for (; x < columns; ++x)
      for (int c = 1; c < 4; ++c)
        means[4 * size_t(x) + size_t(c)] =
            uint8_t((running[4 * size_t(x + s) + size_t(c)] - running[4 * size_t(x) + size_t(c)]) / uint64_t(area));
    for (x = 0; x < columns && !inShorts; x += kLanes) {
      const U32x8 words = LoadPixels(means.data() + 4 * size_t(x));
      for (int c = 0; c < 3; ++c) {
        const uint64_t eight = NarrowPixelPair(U32x8(ByteOf(words, c + 1)));
        std::memcpy(row.bytes[c].data() + x, &eight, sizeof eight);
      }
    }
    // A target whose bound for a box is more than its record allows takes
    // no block in it.
    if (job.boxed) MakeBoxes(row, columns, boxes);
    for (size_t i = 0; i < job.targets.size(); ++i) {
      const CornerRange& r = ranges[i];
      if (y < r.top || y >= r.bottom) continue;
      const RowWalk walk{row, y, job.targets[i], records[i], rule.margin, rule.nearer ? &(*rule.nearer)[i] : nullptr};
      if (job.byteColour[i] && !job.boxed) {
        WalkRow<kSet>(walk, r.left, r.right);
      } else if (job.byteColour[i]) {
        // Boxes near enough, next to each other, are walked as one run; a
        // box passed over as the record stood is passed over later too.
        // After a run that lowered the record the rest are tested again.
        const int firstBox = r.left / kSpan, endBox = (r.right + kSpan - 1) / kSpan;
        for (int from = firstBox; from < endBox; from += 64) {
          const int to = std::min(endBox, from + 64);
          uint32_t record = records[i].delta;
          uint64_t near = NearBoxes(boxes, job.axes[i].data(), from, to, record, rule.margin);
          while (near != 0) {
            const int k = std::countr_zero(near), n = std::countr_one(near >> k);
            WalkRow<kSet>(walk, std::max(r.left, (from + k) * kSpan), std::min(r.right, (from + k + n) * kSpan));
            const int next = k + n;
            near = next < 64 ? near >> next << next : 0;
            if (records[i].delta != record && near != 0) {
              record = records[i].delta;
              near &= NearBoxes(boxes, job.axes[i].data(), from, to, record, rule.margin);
            }
          }
        }
      } else {
        walk.Consider(r.left, r.right);
      }
    }
  }
}
KELVORA_BUILDS(TrackBand, void,
               (const TrackJob& job, int first, int last, const BandRule& rule, std::vector<TrackRecord>& records),
               (job, first, last, rule, records));

}  // namespace

// Large frames split their corner rows into bands, each kept apart and
// the rule replayed over what they kept, band by band.
std::vector<TrackRecord> TrackColorsFast(const FrameView& f, int32_t s, const std::vector<TrackTarget>& targets,
                                         InstructionSet set) {
  std::vector<TrackRecord> records(targets.size());
  int columns, rows;
  if (!Corners(f, s, &columns, &rows)) return records;
  TrackJob job{f, s, targets, columns, {}, {}, {}};
  for (const TrackTarget& t : targets) {
    job.ranges.push_back(CornersOf(t.searchRect, columns, rows));
    job.byteColour.push_back(IsByteColor(t.r, t.g, t.b));
    ColourAxes(t.r, t.g, t.b, job.axes.emplace_back().data());
  }
  job.boxed = std::count(job.byteColour.begin(), job.byteColour.end(), true) >= 8;
  if (!SplitsRows(rows, long(f.width) * f.height)) {
    kTrackBandBuilds.For(set)(job, 0, rows, BandRule{}, records);
    return records;
  }
  // What each band kept, in its own slot, in the order of the rows.
  const long pixels = long(f.width) * f.height;
  std::vector<std::vector<std::vector<TrackRecord>>> kept(size_t(RowBandCount(rows, pixels)));
  // The first band walks fewer of its blocks than the later ones, so it
  // takes a share and a quarter of the rows.
  const int count = int(kept.size());
  auto edge = [&](int band) {
    return band == 0 ? 0 : band == count ? rows : int(int64_t(rows) * (4 * band + 1) / (4 * count + 1));
  };
  ForNumberedRowBands(rows, pixels, [&](int band, int, int) {
    const int first = edge(band), last = edge(band + 1);
    std::vector<std::vector<TrackRecord>> nearer(targets.size());
    std::vector<TrackRecord> ignored(targets.size());
    kTrackBandBuilds.For(set)(job, first, last, BandRule{band == 0 ? kMargin : 0, &nearer}, ignored);
    kept[size_t(band)] = std::move(nearer);
  });
  for (const auto& nearer : kept)
    for (size_t i = 0; i < targets.size(); ++i)
      for (const TrackRecord& block : nearer[i])
        if (int64_t(block.delta) + kMargin < int64_t(records[i].delta)) records[i] = block;
  return records;
}


int32_t TrackSimilarity(uint32_t record) { return int32_t(100.0 - std::sqrt(double(record)) * 100.0 / 442.0); }

}  // namespace kelvora
