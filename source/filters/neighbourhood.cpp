// Window filters: the red median (12), the colour median (20), the edge
// map (15) and the colour mode (22). Each writes only the pixels whose
// whole window lies in the picture. The red median has three fast
// routines by window size (sorted columns for 3 x 3, selection networks
// up to 5 x 5, column histograms beyond), all giving the median that
// sorting the window's reds gives.
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "source/filters/pass.h"
#include "source/filters/selection_network.h"
#include "source/pixels/vectors.h"

namespace kelvora {

int32_t quick_select(int32_t* values, int n) {
  int low = 0, high = n - 1;
  const int median = (low + high) / 2;
  for (;;) {
    if (high <= low) return values[median];
    if (high == low + 1) {
      if (values[low] > values[high]) std::swap(values[low], values[high]);
      return values[median];
    }
    // The median of low, middle and high goes to low, as the pivot.
    const int middle = (low + high) / 2;
    if (values[middle] > values[high]) std::swap(values[middle], values[high]);
    if (values[low] > values[high]) std::swap(values[low], values[high]);
    if (values[middle] > values[low]) std::swap(values[middle], values[low]);
    std::swap(values[middle], values[low + 1]);
    int ll = low + 1, hh = high;
    for (;;) {
      do ++ll;
      while (values[ll] < values[low]);
      do --hh;
      while (values[hh] > values[low]);
      if (hh < ll) break;
      std::swap(values[ll], values[hh]);
    }
    std::swap(values[low], values[hh]);
    if (hh <= median) low = ll;
    if (hh >= median) high = hh - 1;
  }
}

namespace {

constexpr int kLargestMedianAmount = 30;  // (30 + 1)^2 values fit the 1000-value list
constexpr int kLargestModeHalf = 8;  // (2 x 8 + 1)^2 colours fit the 300-entry list

// The medians' window of amount a around (x, y): a + 1 rows and columns,
// from y - before to y + after, and the same across.
struct MedianWindow {
  explicit MedianWindow(int64_t amount) : before(int(amount) / 2), after(int(amount) - before), side(int(amount) + 1) {}
  int before, after, side;
};

template <class PerWindow>
void ForEachMedianWindow(const PassContext& pass, PerWindow perWindow) {
  const MedianWindow m(pass.amount);
  const FrameView& s = pass.source;
  for (int y = m.before; y < s.height - m.after; ++y)
    for (int x = m.before; x < s.width - m.after; ++x) perWindow(x, y, x - m.before, y - m.before, m.side);
}

}  // namespace

namespace {

// Windows of up to 5 x 5 take the median by a selection network, 32
// windows side by side: the red bytes are first copied out to rows of
// their own, so 32 neighbouring reds load as one vector.
constexpr int kLargestNetworkSide = 5;

// The reds of the last `count` rows asked for, each row copied out once,
// into a ring small enough to stay in the cache.
class RedRows {
 public:
  RedRows(const FrameView& s, int count)
      : s_(s), count_(count), reds_(size_t(count) * size_t(s.width)), held_(size_t(count), -1) {}
  const uint8_t* Row(int v) {
    const size_t slot = size_t(v % count_);
    uint8_t* out = reds_.data() + slot * size_t(s_.width);
    if (held_[slot] != v) {
      held_[slot] = v;
      const unsigned char* p = s_.Row(v);
      int x = 0;
      for (; x + kLanes <= s_.width; x += kLanes) {
        const uint64_t reds = NarrowPixelPair(U32x8(ByteOf(LoadPixels(p + 4 * x), 1)));
        std::memcpy(out + x, &reds, sizeof reds);
      }
      for (; x < s_.width; ++x) out[x] = p[4 * x + 1];
    }
    return out;
  }

 private:
  const FrameView& s_;
  int count_;
  std::vector<uint8_t> reds_;
  std::vector<int> held_;
};

template <int side>
[[gnu::always_inline]] inline void RedMedianByNetwork(const PassContext& pass) {
  using Network = SelectionNetwork<side * side, (side * side - 1) / 2>;
  const MedianWindow m(side - 1);
  const FrameView& s = pass.source;
  RedRows rows(s, side);
  const int first = m.before, end = s.width - m.after;  // the columns written
  for (int y = m.before; y < s.height - m.after; ++y) {
    unsigned char* row = pass.destination.Row(y);
    const uint8_t* reds[side];
    for (int v = 0; v < side; ++v) reds[v] = rows.Row(y - m.before + v);
    auto red = [&](int x, int v) { return reds[v] + x; };
    if (end - first < int(sizeof(U8x32))) {
      for (int x = first; x < end; ++x) {
        uint8_t values[side * side];
        for (int v = 0; v < side; ++v) std::memcpy(values + v * side, red(x - m.before, v), side);
        Network::Run(values);
        unsigned char* q = row + 4 * x;
        q[1] = q[2] = q[3] = values[Network::kRank];
      }
      continue;
    }
    // Blocks of 32 columns; the last one ends at the last column, going
    // over some columns again with the same result.
    for (int x0 = first;; x0 += int(sizeof(U8x32))) {
      x0 = std::min(x0, end - int(sizeof(U8x32)));
      U8x32 values[side * side];
      for (int v = 0; v < side; ++v)
        for (int u = 0; u < side; ++u)
          std::memcpy(&values[v * side + u], red(x0 - m.before + u, v), sizeof(U8x32));
      Network::Run(values);
      StoreGrayPixels(row + 4 * x0, values[Network::kRank]);
      if (x0 + int(sizeof(U8x32)) == end) break;
    }
  }
}

template <class V>
[[gnu::always_inline]] inline void Order(V& a, V& b) {
  const V low = a < b ? a : b;
  b = a < b ? b : a;
  a = low;
}
template <class V>
[[gnu::always_inline]] inline V Min(V a, V b) { return a < b ? a : b; }
template <class V>
[[gnu::always_inline]] inline V Max(V a, V b) { return a < b ? b : a; }
template <class V>
[[gnu::always_inline]] inline V Median3(V a, V b, V c) { return Max(Min(a, b), Min(Max(a, b), c)); }

// 3 x 3 windows from sorted columns: with each column of three in order,
// low <= middle <= high, the median of the nine is the median of three:
// the largest low, the median middle and the smallest high. Each row's
// columns are sorted once, for the three windows that share them.
[[gnu::always_inline]] inline void RedMedian3x3(const PassContext& pass) {
  const FrameView& s = pass.source;
  const int w = s.width, block = int(sizeof(U8x32));
  if (w - 2 < block) return RedMedianByNetwork<3>(pass);
  RedRows rows(s, 3);
  std::vector<uint8_t> sorted(3 * size_t(w));
  uint8_t* low = sorted.data();
  uint8_t* middle = low + w;
  uint8_t* high = middle + w;
  auto load = [](const uint8_t* p) KELVORA_INLINE {
    U8x32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  auto store = [](uint8_t* p, U8x32 v) KELVORA_INLINE { std::memcpy(p, &v, sizeof v); };
  for (int y = 1; y < s.height - 1; ++y) {
    const uint8_t *above = rows.Row(y - 1), *at = rows.Row(y), *below = rows.Row(y + 1);
    for (int x = 0;; x += block) {
      x = std::min(x, w - block);
      U8x32 a = load(above + x), b = load(at + x), c = load(below + x);
      Order(a, b);
      Order(b, c);
      Order(a, b);
      store(low + x, a);
      store(middle + x, b);
      store(high + x, c);
      if (x + block == w) break;
    }
    unsigned char* row = pass.destination.Row(y);
    for (int x = 1;; x += block) {
      x = std::min(x, w - 1 - block);
      const U8x32 lows = Max(Max(load(low + x - 1), load(low + x)), load(low + x + 1));
      const U8x32 highs = Min(Min(load(high + x - 1), load(high + x)), load(high + x + 1));
      const U8x32 middles = Median3(load(middle + x - 1), load(middle + x), load(middle + x + 1));
      StoreGrayPixels(row + 4 * x, Median3(lows, middles, highs));
      if (x + block == w - 1) break;
    }
  }
}

template <InstructionSet kSet>
KELVORA_INLINE inline void RedMedianByNetworkOn(const PassContext& pass) {
  switch (MedianWindow(pass.amount).side) {
    case 1: return RedMedianByNetwork<1>(pass);
    case 2: return RedMedianByNetwork<2>(pass);
    case 3: return RedMedian3x3(pass);
    case 4: return RedMedianByNetwork<4>(pass);
    case 5: return RedMedianByNetwork<5>(pass);
  }
}
KELVORA_BUILDS(RedMedianByNetwork, void, (const PassContext& pass), (pass));

// Larger windows from histograms of red kept for every column over the
// window's rows, each moved down a row by one value out and one in. The
// window's own histogram moves right by adding the column that comes and
// taking away the one that leaves, in 16 coarse bins of 16 values each;
// its 256 fine bins are brought up to date one coarse bin at a time, only
// for the bin the median falls in, by the columns passed since that bin
// was last wanted. The median is the smallest value whose count, with all
// below it, passes (n - 1) / 2: value (n - 1) / 2 of the n sorted, as
// quick_select finds it.
template <InstructionSet kSet>
KELVORA_INLINE inline void RedMedianByColumnHistogramsOn(const PassContext& pass) {
  const MedianWindow m(pass.amount);
  const FrameView& s = pass.source;
  const int w = s.width, side = m.side;
  if (side > w || side > s.height) return;  // no window fits: nothing is written
  const uint32_t rank = uint32_t(side * side - 1) / 2;
  // Counts reach side (columns) and side^2 (the window): 16 bits hold both.
  std::vector<uint16_t> fine(size_t(w) * 256), coarse(size_t(w) * 16);
  auto moveRow = [&](int v, int step) {
    const unsigned char* p = s.Row(v) + 1;
    for (int x = 0; x < w; ++x, p += 4) {
      fine[size_t(x) * 256 + *p] = uint16_t(fine[size_t(x) * 256 + *p] + step);
      coarse[size_t(x) * 16 + (*p >> 4)] = uint16_t(coarse[size_t(x) * 16 + (*p >> 4)] + step);
    }
  };
  auto bins = [](const uint16_t* p) KELVORA_INLINE {
    U16x16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  for (int v = 0; v < side; ++v) moveRow(v, 1);
  for (int y = m.before; y < s.height - m.after; ++y) {
    if (y > m.before) {
      moveRow(y - m.before - 1, -1);
      moveRow(y - m.before + side - 1, 1);
    }
    U16x16 window{}, part[16] = {};
    for (int u = 0; u < side; ++u) {
      window += bins(&coarse[size_t(u) * 16]);
      for (int c = 0; c < 16; ++c) part[c] += bins(&fine[size_t(u) * 256 + size_t(16 * c)]);
    }
    int fresh[16];  // the column each fine bin's counts are for
    for (int& f : fresh) f = m.before;
    unsigned char* q = pass.destination.Pixel(m.before, y);
    for (int x = m.before; x < w - m.after; ++x, q += 4) {
      if (x > m.before)
        window += bins(&coarse[size_t(x + m.after) * 16]) - bins(&coarse[size_t(x - m.before - 1) * 16]);
      int c = 0;
      uint32_t below = 0;
      while (below + window[c] <= rank) below += window[c++];
      for (; fresh[c] < x; ++fresh[c]) {
        const int u = fresh[c] + 1;
        part[c] += bins(&fine[size_t(u + m.after) * 256 + size_t(16 * c)]) -
                   bins(&fine[size_t(u - m.before - 1) * 256 + size_t(16 * c)]);
      }
      int i = 0;
      while (below + part[c][i] <= rank) below += part[c][i++];
      const auto median = uint32_t(16 * c + i);
      StorePixel(q, (LoadPixel(q) & ~kColorBytes) | (median * kGrayWord));
    }
  }
}
KELVORA_BUILDS(RedMedianByColumnHistograms, void, (const PassContext& pass), (pass));

}  // namespace

bool MedianReach(int32_t amount, WindowReach* reach) {
  if (amount < 0 || amount > kLargestMedianAmount) return false;
  const MedianWindow m(amount);
  *reach = WindowReach{m.before, m.after};
  return true;
}

bool EdgeMapReach(int32_t, WindowReach* reach) {
  *reach = WindowReach{1, 1};
  return true;
}

void RedMedian(const PassContext& pass) {
  if (pass.amount < 0 || pass.amount > kLargestMedianAmount) return CopyPass(pass);
  if (MedianWindow(pass.amount).side <= kLargestNetworkSide) return kRedMedianByNetworkBuilds.For(pass.set)(pass);
  kRedMedianByColumnHistogramsBuilds.For(pass.set)(pass);
}

void ColorMedian(const PassContext& pass) {
  if (pass.amount < 0 || pass.amount > kLargestMedianAmount) return CopyPass(pass);
  int32_t values[1000];
  unsigned char byGray[256][3] = {};
  ForEachMedianWindow(pass, [&](int x, int y, int left, int top, int side) {
    int n = 0;
    for (int v = top; v < top + side; ++v) {
      const unsigned char* p = pass.source.Pixel(left, v);
      for (int u = 0; u < side; ++u, p += 4) {
        const int g = (p[1] + p[2] + p[3]) / 3;
        values[n++] = g;
        // The last window pixel of a gray gives that gray's colour.
        byGray[g][0] = p[1];
        byGray[g][1] = p[2];
        byGray[g][2] = p[3];
      }
    }
    const int m = quick_select(values, n);
    unsigned char* q = pass.destination.Pixel(x, y);
    q[1] = byGray[m][0];
    q[2] = byGray[m][1];
    q[3] = byGray[m][2];
  });
}

void EdgeMap(const PassContext& pass) {
  const FrameView& s = pass.source;
  for (int y = 1; y < s.height - 1; ++y)
    for (int x = 1; x < s.width - 1; ++x) {
      const unsigned char* c = s.Pixel(x, y);
      int64_t sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const unsigned char* n = s.Pixel(x + dx, y + dy);
          sum += std::abs(c[1] - n[1]) + std::abs(c[2] - n[2]) + std::abs(c[3] - n[3]);
        }
      const uint8_t out = sum / 9 > pass.amount ? 0 : 255;
      unsigned char* q = pass.destination.Pixel(x, y);
      q[1] = q[2] = q[3] = out;
    }
}

void ColorMode(const PassContext& pass) {
  const int64_t half = pass.amount / 2;
  if (half < 0 || half > kLargestModeHalf) return CopyPass(pass);
  const int h = int(half);
  const FrameView& s = pass.source;
  // Counters wide enough for every window of up to 289 pixels; walking the
  // colour list clears exactly the counters it used.
  uint16_t counts[512] = {};
  uint16_t colours[300];
  for (int y = h; y < s.height - h; ++y)
    for (int x = h; x < s.width - h; ++x) {
      int n = 0;
      for (int v = y - h; v <= y + h; ++v) {
        const unsigned char* p = s.Pixel(x - h, v);
        for (int u = 0; u <= 2 * h; ++u, p += 4) {
          const uint16_t q = uint16_t((p[1] >> 5) << 6 | (p[2] >> 5) << 3 | (p[3] >> 5));
          ++counts[q];
          colours[n++] = q;
        }
      }
      int best = 0;
      uint16_t winner = 0;
      for (int i = 0; i < n; ++i) {
        const uint16_t q = colours[i];
        if (counts[q] > best) {
          best = counts[q];
          winner = q;
        }
        counts[q] = 0;
      }
      unsigned char* out = pass.destination.Pixel(x, y);
      out[1] = uint8_t(((winner >> 6) & 7) * 32 + 8);
      out[2] = uint8_t(((winner >> 3) & 7) * 32 + 8);
      out[3] = uint8_t((winner & 7) * 32 + 8);
    }
}

std::span<const ModeRow> NeighbourhoodModes() {
  static constexpr ModeRow kRows[] = {
      {12, "RedMedian", RedMedian, false, MedianReach},
      {15, "EdgeMap", EdgeMap, false, EdgeMapReach},
      {20, "ColorMedian", ColorMedian, false, MedianReach},
      {22, "ColorMode", ColorMode},
  };
  return kRows;
}

}  // namespace kelvora
