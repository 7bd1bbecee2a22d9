// Random filters: scatter (3, 4), colour noise (5, 6) and the random
// threshold (9). They share the record's random table: entry 0 is the key,
// the amount the table was made for, and is read as a value too.
#include <algorithm>
#include <cstring>

#include "source/filters/pass.h"

namespace kelvora {

namespace {

// Integers 0 to 32767, from a linear congruential generator.
int32_t Draw() {
  static uint32_t state = 1;
  // The state outlives each call, so every table continues the sequence and two tables made for
  // one amount differ.
  state = state * 1103515245u + 12345u;
  return int32_t((state >> 16) & 0x7fff);
}

enum class Table { kDisplacement, kThreshold };

void MakeTable(int32_t* randoms, int32_t a, Table kind) {
  randoms[0] = a;
  for (int i = 1; i < 256; ++i) {
    const int64_t r = Draw();
    // For amount 100 displacements run from -48 to 51. Thresholds run from 0 to 765, the range of
    // a pixel's three colour bytes summed, whatever the amount.
    randoms[i] = kind == Table::kDisplacement ? int32_t((r - 16000) * a / 32767) : int32_t(r * 255 * 3 / 32767);
  }
}

// Tables are made again only when the amount changes.
void KeepTable(int32_t* randoms, int32_t a, Table kind) {
  if (randoms[0] != a) MakeTable(randoms, a, kind);
}

void Scatter(const PassContext& pass, bool lowEightBits) {
  const int32_t* table = pass.randoms;
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      // The + 1 keeps row 0 from dividing by zero.
      const int64_t sum = int64_t(x) * x % (y + 1) + int64_t(x) * y;
      // Indices stay within 0 to 254. A sum of 300 gives 45, or 44 when masked first.
      const int64_t ih = (lowEightBits ? (sum & 255) : sum) % 255;
      const int64_t iv = (int64_t(y) * y % (y + 1) + int64_t(x) * y) % 255;
      // Displacements past the frame repeat its edge pixels.
      const int64_t fromh = std::clamp<int64_t>(x + int64_t(table[ih]), 0, s.width - 1);
      const int64_t fromv = std::clamp<int64_t>(y + int64_t(table[iv]), 0, s.height - 1);
      std::memcpy(pass.destination.Pixel(x, y), s.Pixel(int(fromh), int(fromv)), 4);
    }
}

}  // namespace

void ScatterFresh(const PassContext& pass) {
  // Remade even for an unchanged amount; the key it sets lets ScatterKept reuse this table.
  MakeTable(pass.randoms, pass.amount, Table::kDisplacement);
  Scatter(pass, false);
}

void ScatterKept(const PassContext& pass) {
  KeepTable(pass.randoms, pass.amount, Table::kDisplacement);
  Scatter(pass, true);
}

void ColorNoise(const PassContext& pass) {
  int32_t* table = pass.randoms;
  KeepTable(table, pass.amount, Table::kDisplacement);
  uint32_t state = 0;
  ForEachPixel(pass, [&](const unsigned char* p, unsigned char* q) {
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = p[c];
      // State carries over from byte to byte, so the result depends on pixel order. From 0, bytes
      // 100 and 50 pick entries 100 and 186 (5050 & 255); a zero byte picks entry 0, the amount
      // itself.
      state = (state + 1) * v;
      q[c] = Clamp255(int64_t(v) + table[state & 255]);
    }
  });
}

void RandomThreshold(const PassContext& pass) {
  int32_t* table = pass.randoms;
  KeepTable(table, pass.amount, Table::kThreshold);
  uint32_t state = 0;
  ForEachPixel(pass, [&](const unsigned char* p, unsigned char* q) {
    const uint32_t t = uint32_t(p[0]) + p[1] + p[2];
    state = (state + 1) * t;
    // A black pixel also picks entry 0, so it turns white under a positive amount.
    q[0] = q[1] = q[2] = table[state & 255] > int32_t(t) ? 255 : 0;
  });
}

std::span<const ModeRow> RandomModes() {
  // Static because FindModeRow hands out pointers to these rows.
  static constexpr ModeRow kRows[] = {
      {3, "ScatterFresh", ScatterFresh}, {4, "ScatterKept", ScatterKept},         {5, "ColorNoise", ColorNoise},
      {6, "ColorNoise", ColorNoise},     {9, "RandomThreshold", RandomThreshold},
  };
  return kRows;
}

}  // namespace kelvora
