// Window filters: the red median (12), the colour median (20), the edge
// map (15) and the colour mode (22). Each writes only the pixels whose
// whole window lies in the picture.
#include <cstdlib>
#include <utility>

#include "source/filters/pass.h"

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

// Every window's median of red from a histogram that slides along the row:
// a step takes out the column that leaves and puts in the one that comes,
// and the median moves from where it was, counting the values below it.
// It is the same order statistic quick_select finds, value (n - 1) / 2 of
// the n sorted.
void RedMedian(const PassContext& pass) {
  if (pass.amount < 0 || pass.amount > kLargestMedianAmount) return CopyPass(pass);
  const MedianWindow w(pass.amount);
  const int side = w.side;
  const FrameView& s = pass.source;
  const int k = (side * side - 1) / 2;
  for (int y = w.before; y < s.height - w.after; ++y) {
    const int top = y - w.before;
    uint32_t histogram[256] = {};
    for (int v = top; v < top + side; ++v) {
      const unsigned char* p = s.Pixel(0, v);
      for (int u = 0; u < side; ++u, p += 4) ++histogram[p[1]];
    }
    int median = 0;
    uint32_t below = 0;  // values under median
    for (int x = w.before; x < s.width - w.after; ++x) {
      if (x > w.before) {
        const int leaving = x - w.before - 1, coming = x + w.after;
        const unsigned char* out = s.Pixel(leaving, top) + 1;
        const unsigned char* in = s.Pixel(coming, top) + 1;
        for (int v = 0; v < side; ++v, out += s.rowBytes, in += s.rowBytes) {
          --histogram[*out];
          if (*out < median) --below;
          ++histogram[*in];
          if (*in < median) ++below;
        }
      }
      while (below > uint32_t(k)) below -= histogram[--median];
      while (below + histogram[median] <= uint32_t(k)) below += histogram[median++];
      unsigned char* q = pass.destination.Pixel(x, y);
      q[1] = q[2] = q[3] = uint8_t(median);
    }
  }
}

void RedMedianPlain(const PassContext& pass) {
  if (pass.amount < 0 || pass.amount > kLargestMedianAmount) return CopyPass(pass);
  int32_t values[1000];
  ForEachMedianWindow(pass, [&](int x, int y, int left, int top, int side) {
    int n = 0;
    for (int v = top; v < top + side; ++v) {
      const unsigned char* p = pass.source.Pixel(left, v);
      for (int u = 0; u < side; ++u, p += 4) values[n++] = p[1];
    }
    const auto m = uint8_t(quick_select(values, n));
    unsigned char* q = pass.destination.Pixel(x, y);
    q[1] = q[2] = q[3] = m;
  });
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

}  // namespace kelvora
