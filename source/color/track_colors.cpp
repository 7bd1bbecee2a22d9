#include "source/color/track_colors.h"

#include <algorithm>
#include <cmath>

#include "source/color/closeness.h"

namespace kelvora {

namespace {

// How many corners a frame offers in each direction; 0 when the block
// does not fit (or has no size).
bool Corners(const FrameView& f, int32_t s, int* columns, int* rows) {
  if (s < 1 || s >= f.width || s >= f.height) return false;
  *columns = f.width - s;
  *rows = f.height - s;
  return true;
}

// Offers the block at (x, y) with its average colour to every target.
inline void Offer(int x, int y, int32_t r, int32_t g, int32_t b, const std::vector<TrackTarget>& targets,
                  std::vector<TrackRecord>& records) {
  for (size_t i = 0; i < targets.size(); ++i) {
    const TrackTarget& t = targets[i];
    const Rect& sr = t.searchRect;
    if (x < sr.left || x >= sr.right || y < sr.top || y >= sr.bottom) continue;
    const int64_t dr = ChannelDifference(t.r, r), dg = ChannelDifference(t.g, g), db = ChannelDifference(t.b, b);
    const int64_t d2 = dr * dr + dg * dg + db * db;
    TrackRecord& rec = records[i];
    if (d2 + 100 < int64_t(rec.delta)) {
      rec.delta = uint32_t(d2);
      rec.x = int16_t(x);
      rec.y = int16_t(y);
      rec.r = r;
      rec.g = g;
      rec.b = b;
    }
  }
}

}  // namespace

std::vector<TrackRecord> TrackColorsPlain(const FrameView& f, int32_t s, const std::vector<TrackTarget>& targets) {
  std::vector<TrackRecord> records(targets.size());
  int columns, rows;
  if (!Corners(f, s, &columns, &rows)) return records;
  const int64_t area = int64_t(s) * s;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      int64_t sr = 0, sg = 0, sb = 0;
      for (int v = y; v < y + s; ++v) {
        const unsigned char* p = f.Pixel(x, v);
        for (int u = 0; u < s; ++u, p += 4) {
          sr += p[1];
          sg += p[2];
          sb += p[3];
        }
      }
      Offer(x, y, int32_t(sr / area), int32_t(sg / area), int32_t(sb / area), targets, records);
    }
  return records;
}

std::vector<TrackRecord> TrackColorsFast(const FrameView& f, int32_t s, const std::vector<TrackTarget>& targets) {
  std::vector<TrackRecord> records(targets.size());
  int columns, rows;
  if (!Corners(f, s, &columns, &rows)) return records;
  const int64_t area = int64_t(s) * s;
  // column[x] holds, per channel, the sum of rows y..y+s-1 of column x;
  // sliding the window down one row adds the row entering it and takes
  // away the row leaving it. Along a row the block sum slides the same way
  // over the columns, so every block sum costs a few additions.
  const int width = f.width;
  std::vector<int64_t> column(size_t(3) * size_t(width), 0);
  for (int v = 0; v < s; ++v) {
    const unsigned char* p = f.Row(v);
    for (int x = 0; x < width; ++x, p += 4) {
      column[3 * size_t(x)] += p[1];
      column[3 * size_t(x) + 1] += p[2];
      column[3 * size_t(x) + 2] += p[3];
    }
  }
  for (int y = 0; y < rows; ++y) {
    if (y > 0) {
      const unsigned char* out = f.Row(y - 1);
      const unsigned char* in = f.Row(y + s - 1);
      for (int x = 0; x < width; ++x, out += 4, in += 4) {
        column[3 * size_t(x)] += in[1] - out[1];
        column[3 * size_t(x) + 1] += in[2] - out[2];
        column[3 * size_t(x) + 2] += in[3] - out[3];
      }
    }
    int64_t sr = 0, sg = 0, sb = 0;
    for (int u = 0; u < s; ++u) {
      sr += column[3 * size_t(u)];
      sg += column[3 * size_t(u) + 1];
      sb += column[3 * size_t(u) + 2];
    }
    for (int x = 0; x < columns; ++x) {
      if (x > 0) {
        const size_t out = 3 * size_t(x - 1), in = 3 * size_t(x + s - 1);
        sr += column[in] - column[out];
        sg += column[in + 1] - column[out + 1];
        sb += column[in + 2] - column[out + 2];
      }
      Offer(x, y, int32_t(sr / area), int32_t(sg / area), int32_t(sb / area), targets, records);
    }
  }
  return records;
}

int32_t TrackSimilarity(uint32_t record) { return int32_t(100.0 - std::sqrt(double(record)) * 100.0 / 442.0); }

Rect ClampToQuickDrawRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  auto clamp = [](int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); };
  Rect r;
  MacSetRect(&r, clamp(left), clamp(top), clamp(right), clamp(bottom));
  return r;
}

}  // namespace kelvora
