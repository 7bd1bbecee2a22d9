#include "platform/capture/test_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/parallel/row_bands.h"
#include "platform/simd/instruction_sets.h"

namespace kelvora::capture::scene {

namespace {

constexpr double kTwoPi = 6.283185307179586;

int At(double fraction, int size) { return int(std::lround(fraction * size)); }

// 0 -> 1 -> 0 over one period.
double Triangle(double phase) {
  const double f = phase - std::floor(phase);
  return f < 0.5 ? 2 * f : 2 - 2 * f;
}

inline void Put(unsigned char* p, Colour c) {
  p[1] = c.r;
  p[2] = c.g;
  p[3] = c.b;
}

}  // namespace

Colour Background(int x, int y) {
  // A soft checkerboard with a fine diagonal grain: texture for the
  // filters, far from every object's colour.
  const int g = 96 + 32 * (((x >> 4) + (y >> 4)) & 1) + ((x * 7 + y * 3) & 15);
  return Colour{static_cast<unsigned char>(g), static_cast<unsigned char>(g), static_cast<unsigned char>(g + 8)};
}

Colour StillRegion(int x, int y) {
  // Stripes, so following a patch of it has something to lock on to.
  const bool stripe = ((x + y) / 6) & 1;
  return stripe ? Colour{150, 80, 160} : Colour{90, 40, 110};
}

Truth TruthOf(int64_t frame, int width, int height) {
  const double n = double(frame);
  const int radius = std::max(2, height / 16);
  Truth t;
  t.discs = {
      {"red", {220, 40, 40}, At(0.58 + 0.2 * std::cos(kTwoPi * n / 240), width),
       At(0.55 + 0.2 * std::sin(kTwoPi * n / 240), height), radius},
      {"green", {40, 200, 70}, At(0.5 + 0.35 * std::sin(kTwoPi * n / 180), width), At(0.75, height), radius},
      {"blue", {50, 70, 220}, At(0.85, width), At(0.5 + 0.3 * std::sin(kTwoPi * n / 150 + 1), height), radius},
      {"yellow", {235, 215, 50}, At(0.5 + 0.25 * std::sin(kTwoPi * n / 300), width),
       At(0.45 + 0.15 * std::sin(2 * kTwoPi * n / 300), height), radius},
  };
  const int side = std::max(2, height / 8);
  const int left = At(0.1 + 0.7 * Triangle(n / 200), width);
  const int top = At(0.86, height);
  t.square = Box{left, top, left + side, top + side};
  t.squareColour = Colour{25, 25, 25};
  t.still = Box{At(0.05, width), At(0.05, height), At(0.30, width), At(0.30, height)};
  return t;
}

namespace {

// What stays from frame to frame: the background, with the still region
// on it unless only the discs are shown, as pixel words whose byte 0 is 0.
// Made once for each size and variant in use (a few at most are kept),
// its rows split over the pool like a frame's, every word written once.
const uint32_t* StillPicture(int width, int height, Variant variant) {
  static std::map<std::tuple<int, int, Variant>, std::unique_ptr<uint32_t[]>> pictures;
  const auto key = std::make_tuple(width, height, variant);
  if (auto it = pictures.find(key); it != pictures.end()) return it->second.get();
  if (pictures.size() >= 8) pictures.clear();
  uint32_t* picture = (pictures[key] = std::make_unique_for_overwrite<uint32_t[]>(size_t(width) * size_t(height))).get();
  const Box still = variant == Variant::kDiscsOnBlack ? Box{0, 0, 0, 0} : TruthOf(0, width, height).still;
  auto rows = [&](int first, int last) {
    for (int y = first; y < last; ++y)
      for (int x = 0; x < width; ++x) {
        const bool inStill = y >= still.top && y < still.bottom && x >= still.left && x < still.right;
        const Colour c = variant == Variant::kDiscsOnBlack ? Colour{0, 0, 0} : inStill ? StillRegion(x, y) : Background(x, y);
        const unsigned char bytes[4] = {0, c.r, c.g, c.b};
        std::memcpy(&picture[size_t(y) * size_t(width) + size_t(x)], bytes, sizeof bytes);
      }
  };
  kelvora::ForRowBands(height, long(width) * height, rows);
  return picture;
}

// The still picture's rows over the colour bytes of a frame's, byte 0 of
// every pixel kept, eight pixels at a time.
template <simd::InstructionSet kSet>
KELVORA_INLINE inline void LayRowsOn(unsigned char* base, long rowBytes, int width, int height, const uint32_t* still) {
  const unsigned char keptBytes[4] = {0xff, 0, 0, 0};
  uint32_t kept;
  std::memcpy(&kept, keptBytes, sizeof kept);
  for (int y = 0; y < height; ++y) {
    unsigned char* row = base + long(y) * rowBytes;
    const uint32_t* from = still + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      uint32_t word;
      std::memcpy(&word, row + 4 * x, sizeof word);
      word = (word & kept) | from[x];
      std::memcpy(row + 4 * x, &word, sizeof word);
    }
  }
}
KELVORA_BUILDS(LayRows, void, (unsigned char* base, long rowBytes, int width, int height, const uint32_t* still), (base, rowBytes, width, height, still));

}  // namespace

void Render(int64_t frame, unsigned char* base, long rowBytes, int width, int height, Variant variant) {
  const Truth t = TruthOf(frame, width, height);
  const uint32_t* still = StillPicture(width, height, variant);
  const auto layRows = kLayRowsBuilds.For(simd::Widest());
  // Rows [first, last): the still picture, then what moves over it.
  auto draw = [&](int first, int last) {
    layRows(base + long(first) * rowBytes, rowBytes, width, last - first, still + size_t(first) * size_t(width));
    auto fill = [&](const Box& b, auto colourAt) {
      for (int y = std::max(first, b.top); y < std::min(last, b.bottom); ++y)
        for (int x = std::max(0, b.left); x < std::min(width, b.right); ++x)
          Put(base + long(y) * rowBytes + 4 * x, colourAt(x, y));
    };
    if (variant == Variant::kBackground) return;
    if (variant == Variant::kFull) fill(t.square, [&](int, int) { return t.squareColour; });
    for (const Disc& d : t.discs) {
      const Box b{d.x - d.radius, d.y - d.radius, d.x + d.radius + 1, d.y + d.radius + 1};
      for (int y = std::max(first, b.top); y < std::min(last, b.bottom); ++y)
        for (int x = std::max(0, b.left); x < std::min(width, b.right); ++x) {
          const int dx = x - d.x, dy = y - d.y;
          if (dx * dx + dy * dy <= d.radius * d.radius) Put(base + long(y) * rowBytes + 4 * x, d.colour);
        }
    }
  };
  if (kelvora::SplitsRows(height, long(width) * height))
    kelvora::ForRowBands(height, long(width) * height, draw);
  else
    draw(0, height);
}

}  // namespace kelvora::capture::scene
