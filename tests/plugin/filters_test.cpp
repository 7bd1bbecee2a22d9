// The filter chain and every pass mode, through the real host, against
// plain oracles written here: block means, sorted windows, formulas.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>

#include "source/filters/pass.h"
#include "tests/host_fixture.h"

namespace kelvora::testing {
namespace {

TEST(QuickSelectTest, PicksTheLowerMiddleOfTheSortedValues) {
  int32_t a[] = {5, 1, 4, 2}, b[] = {3}, c[] = {7, 7, 1};
  EXPECT_EQ(quick_select(a, 4), 2);
  EXPECT_EQ(quick_select(b, 1), 3);
  EXPECT_EQ(quick_select(c, 3), 7);
  std::mt19937 random(3);
  for (int n = 1; n <= 961; n += 37) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (auto& x : v) x = int32_t(random() % 50);  // many equal values
    std::vector<int32_t> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(quick_select(v.data(), n), sorted[size_t((n - 1) / 2)]) << n;
  }
}

class FilterTest : public PaintedFrameTest {
 protected:
  // A frame of the given size with a reproducible pattern of colours.
  void StartPattern(int w, int h, unsigned seed = 1) {
    Start(w, h);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Paint(x, y, {uint8_t(random()), uint8_t(random()), uint8_t(random())});
        const_cast<unsigned char*>(Live(*object).At(x, y))[0] = uint8_t(x + y);
      }
  }
  // The live frame's pixels, for comparing before and after.
  std::vector<unsigned char> Snapshot() {
    const Frame f = Live(*object);
    std::vector<unsigned char> bytes;
    for (int y = 0; y < f.height; ++y) bytes.insert(bytes.end(), f.At(0, y), f.At(0, y) + 4 * f.width);
    return bytes;
  }
  // Puts a snapshot back, all four bytes of every pixel.
  void Restore(const std::vector<unsigned char>& s) {
    const Frame f = Live(*object);
    for (int y = 0; y < f.height; ++y)
      std::memcpy(const_cast<unsigned char*>(f.At(0, y)), s.data() + 4 * size_t(y) * size_t(f.width), 4 * size_t(f.width));
  }
  host::Rgb Was(const std::vector<unsigned char>& s, int x, int y) {
    const unsigned char* p = s.data() + 4 * (size_t(y) * size_t(Live(*object).width) + size_t(x));
    return {p[1], p[2], p[3]};
  }
  void Filter(std::vector<std::pair<int, int>> passes) {
    std::vector<Value> list;
    for (auto [mode, amount] : passes) list.push_back(L({Int(mode), Int(amount)}));
    EXPECT_TRUE(host::IsVoid(Call(*object, "Filter", {L(list)})));
  }
  template <class Want>
  void ExpectEveryPixel(Want want) {
    const Frame f = Live(*object);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) ASSERT_EQ(f.Rgb(x, y), want(x, y)) << x << "," << y;
  }
};

// The block mean oracle of the box blur: rows and columns as stated,
// clipped to the picture at its borders.
host::Rgb BlurOracle(const std::vector<unsigned char>& s, int w, int h, int c, int x, int y) {
  const bool interior = y >= c && y < h - c && x >= c && x < w - c;
  const int top = interior ? y - c + 1 : std::max(0, y - c), bottom = interior ? y + c + 1 : std::min(h, y + c);
  const int left = interior ? x - c + 1 : std::max(0, x - c), right = interior ? x + c + 1 : std::min(w, x + c);
  uint32_t sum[3] = {};
  for (int v = top; v < bottom; ++v)
    for (int u = left; u < right; ++u)
      for (int k = 0; k < 3; ++k) sum[k] += s[4 * (size_t(v) * size_t(w) + size_t(u)) + 1 + size_t(k)];
  const uint32_t n = uint32_t((bottom - top) * (right - left));
  return {uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n)};
}

TEST_F(FilterTest, TheBoxBlurIsTheMeanOfItsBlockEverywhere) {
  for (auto [width, height, amount] : {std::tuple{17, 11, 1}, std::tuple{17, 11, 2}, std::tuple{23, 9, 4}, std::tuple{8, 8, 4}}) {
    const int w = width, h = height, c = amount;  // (lambdas capture variables, not bindings)
    StartPattern(w, h, unsigned(w * c));
    const auto before = Snapshot();
    Filter({{1, c}});
    ExpectEveryPixel([&](int x, int y) { return BlurOracle(before, w, h, c, x, y); });
    // The chain ended in the live frame and the scratch holds the same.
    const Frame scratch = FrameOf(RecordOf(*object).videogworld4);
    for (int y = 0; y < h; ++y) ASSERT_EQ(std::memcmp(scratch.At(0, y), Live(*object).At(0, y), size_t(4 * w)), 0);
    Call(*object, "CleanUp");
  }
}

TEST_F(FilterTest, ASingleWhitePixelBlursIntoASquare) {
  for (int c : {1, 2}) {
    Start(20, 20);
    Paint(10, 10, {255, 255, 255});
    Filter({{1, c}});
    const uint8_t level = uint8_t(255 / (4 * c * c));
    ExpectEveryPixel([&](int x, int y) {
      const bool in = x >= 10 - c && x < 10 + c && y >= 10 - c && y < 10 + c;
      return in ? host::Rgb{level, level, level} : host::Rgb{0, 0, 0};
    });
    Call(*object, "CleanUp");
  }
}

TEST_F(FilterTest, TwoPassesEndInTheLiveFrameWithTheFirstInTheScratch) {
  StartPattern(15, 12);
  const auto before = Snapshot();
  Filter({{1, 2}, {1, 2}});
  const Frame scratch = FrameOf(RecordOf(*object).videogworld4);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 15; ++x) ASSERT_EQ(scratch.Rgb(x, y), BlurOracle(before, 15, 12, 2, x, y));
  std::vector<unsigned char> once(before.size());
  for (int y = 0; y < 12; ++y) std::memcpy(&once[size_t(4 * 15 * y)], scratch.At(0, y), 4 * 15);
  ExpectEveryPixel([&](int x, int y) { return BlurOracle(once, 15, 12, 2, x, y); });
}

TEST_F(FilterTest, AnEmptyChainAnUnknownModeAndABadAmountLeaveThePicture) {
  StartPattern(9, 7);
  const auto before = Snapshot();
  for (auto chain : {std::vector<std::pair<int, int>>{}, {{7, 3}}, {{21, 0}, {0, 0}}, {{1, 0}}, {{1, 5}}, {{12, 31}},
                     {{22, 18}}, {{2, 0}}, {{11, 0}}, {{111, -2}}}) {
    Filter(chain);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(FilterTest, MediansTakeTheLowerMiddleOfTheirWindow) {
  StartPattern(13, 10);
  const auto before = Snapshot();
  for (int a : {0, 1, 2, 3}) {
    Filter({{12, a}});
    const int h1 = a / 2, h2 = a - h1;
    const auto after = Snapshot();
    for (int y = h1; y < 10 - h2; ++y)
      for (int x = h1; x < 13 - h2; ++x) {
        std::vector<int> reds;
        for (int v = y - h1; v <= y + h2; ++v)
          for (int u = x - h1; u <= x + h2; ++u) reds.push_back(Was(before, u, v).r);
        std::sort(reds.begin(), reds.end());
        const auto m = uint8_t(reds[(reds.size() - 1) / 2]);
        ASSERT_EQ(Was(after, x, y), (host::Rgb{m, m, m})) << a << " at " << x << "," << y;
      }
    Restore(before);  // for the next amount
  }
}

TEST_F(FilterTest, TheColourMedianTakesTheLastPixelOfTheMedianGray) {
  // One output pixel, (1, 1), over the whole 3 x 3 picture. Grays in
  // window order: 10 0 30 0 10 0 30 0 10; the median gray is 10, and three
  // pixels have it: the last one, (2, 2), gives the colour.
  Start(3, 3, {0, 0, 0});
  Paint(0, 0, {30, 0, 0});
  Paint(2, 0, {90, 0, 0});
  Paint(1, 1, {0, 30, 0});
  Paint(0, 2, {0, 90, 0});
  Paint(2, 2, {0, 0, 30});
  Filter({{20, 2}});
  EXPECT_EQ(Live(*object).Rgb(1, 1), (host::Rgb{0, 0, 30}));
}

TEST_F(FilterTest, TheEdgeMapIsWhiteOnFlatColourAndLeavesItsFrame) {
  Start(6, 5, {40, 80, 120});
  Filter({{15, 10}});
  // The one-pixel frame keeps what the scratch buffer held: black since InitVideo.
  ExpectEveryPixel([](int x, int y) {
    const bool border = x == 0 || y == 0 || x == 5 || y == 4;
    return border ? host::Rgb{0, 0, 0} : host::Rgb{255, 255, 255};
  });
  Start(6, 5, {40, 80, 120});
  Paint(2, 2, {255, 255, 255});
  Filter({{15, 10}});
  EXPECT_EQ(Live(*object).Rgb(2, 2), (host::Rgb{0, 0, 0}));
  EXPECT_EQ(Live(*object).Rgb(4, 3), (host::Rgb{255, 255, 255}));  // its window misses (2, 2)
}

// What a chain leaves in the scratch buffer carries over to the next call:
// an edge map shows it in its frame. After one inversion the scratch holds
// the inverted picture, which the next call's frame shows though the live
// frame was painted over in between.
TEST_F(FilterTest, TheScratchPictureOfOneCallShowsInTheFrameOfTheNextEdgeMap) {
  Start(6, 5, {40, 80, 120});
  Filter({{14, 0}});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) Paint(x, y, {7, 7, 7});
  Filter({{15, 10}});
  ExpectEveryPixel([](int x, int y) {
    const bool border = x == 0 || y == 0 || x == 5 || y == 4;
    return border ? host::Rgb{215, 175, 135} : host::Rgb{255, 255, 255};
  });
}

TEST_F(FilterTest, TheColourModeQuantisesAndBreaksTiesByFirstPlace) {
  Start(3, 3, {255, 0, 100});
  Filter({{22, 1}});
  ExpectEveryPixel([](int, int) { return host::Rgb{232, 8, 104}; });
  Start(3, 3, {0, 0, 0});
  for (int i = 0; i < 4; ++i) Paint(i % 3, i / 3, {200, 200, 200});  // 4 light, 5 dark but dark first
  Paint(0, 0, {0, 0, 0});
  Paint(2, 2, {200, 200, 200});
  Filter({{22, 2}});
  EXPECT_EQ(Live(*object).Rgb(1, 1), (host::Rgb{8, 8, 8}));
}

// The per-pixel filters, one pixel at a time: a chain of passes, the
// colour going in and the colour coming out.
struct PerPixelCase {
  std::vector<std::pair<int, int>> chain;  // (mode, amount) passes
  host::Rgb in, out;
};
const PerPixelCase kPerPixelCases[] = {
    // posterize: each channel to the middle of its band of 256 / amount
    {{{2, 5}}, {0, 50, 51}, {25, 25, 76}},
    {{{2, 5}}, {101, 102, 152}, {76, 127, 127}},
    {{{2, 5}}, {153, 204, 254}, {178, 229, 229}},
    {{{2, 5}}, {255, 128, 127}, {255, 127, 127}},
    {{{2, 1}}, {255, 128, 127}, {255, 127, 127}},
    // invert, twice: the colour back
    {{{14, 0}, {14, 0}}, {101, 102, 152}, {101, 102, 152}},
    // the green offset, clamped at 0
    {{{17, -300}}, {255, 128, 127}, {255, 0, 127}},
    // brightness and contrast by 0 change nothing
    {{{19, 0}, {24, 0}}, {153, 204, 254}, {153, 204, 254}},
    {{{19, 100}}, {101, 102, 152}, {201, 202, 252}},
    // contrast: (c - 127) x (100 + amount) / 100 + 127, clamped
    {{{24, 100}}, {153, 204, 254}, {179, 255, 255}},
    {{{24, 100}}, {200, 100, 0}, {255, 73, 0}},
    {{{24, -100}}, {0, 50, 51}, {127, 127, 127}},
    {{{24, -100}}, {255, 128, 127}, {127, 127, 127}},
    // threshold on the gray (r + g + b) / 3: above the amount white, else black
    {{{13, 127}}, {128, 128, 128}, {255, 255, 255}},
    {{{13, 127}}, {127, 127, 127}, {0, 0, 0}},
    {{{13, 127}}, {255, 0, 0}, {0, 0, 0}},  // gray 85
    // saturation: 0 the luma gray, 100 the colour itself; white stays white
    {{{25, 0}}, {255, 0, 0}, {76, 76, 76}},
    {{{25, 0}}, {255, 255, 255}, {255, 255, 255}},
    {{{25, 100}}, {255, 0, 0}, {254, 0, 0}},
    {{{25, -300}}, {255, 255, 255}, {255, 255, 255}},
    {{{25, 250}}, {255, 255, 255}, {255, 255, 255}},
    {{{25, 100000}}, {255, 255, 255}, {255, 255, 255}},
};

TEST_F(FilterTest, PerPixelFiltersTurnEachColourIntoItsResult) {
  Start(1, 1);
  for (const PerPixelCase& c : kPerPixelCases) {
    Paint(0, 0, c.in);
    Filter(c.chain);
    EXPECT_EQ(Live(*object).Rgb(0, 0), c.out) << "mode " << c.chain[0].first << " amount " << c.chain[0].second
                                              << " on " << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
  }
}

TEST_F(FilterTest, ScatterByZeroCopiesAndScatterMovesTheCornerByTheKey) {
  StartPattern(12, 9);
  const auto before = Snapshot();
  Filter({{4, 0}});
  EXPECT_EQ(Snapshot(), before);  // byte 0 included
  Filter({{4, 3}});
  EXPECT_EQ(Live(*object).Rgb(0, 0), Was(before, 3, 3));
  const auto once = Snapshot();
  Restore(before);
  Filter({{4, 3}});  // the same amount: the same table, the same picture
  EXPECT_EQ(Snapshot(), once);
  EXPECT_EQ(RecordOf(*object).randoms[0], 3);
}

TEST_F(FilterTest, NoiseAndRandomThresholdReadTheKeyForBlack) {
  Start(3, 2, {0, 0, 0});
  Filter({{5, 40}});
  ExpectEveryPixel([](int, int) { return host::Rgb{40, 40, 40}; });
  Paint(0, 0, {0, 0, 0});
  Filter({{6, -7}});
  EXPECT_EQ(Live(*object).Rgb(0, 0), (host::Rgb{0, 0, 0}));
  Start(3, 2, {0, 0, 0});
  Filter({{9, 50}});
  ExpectEveryPixel([](int, int) { return host::Rgb{255, 255, 255}; });
}

TEST_F(FilterTest, FlipMirrorsAndTurnsThePicture) {
  StartPattern(7, 5);
  const auto before = Snapshot();
  const std::tuple<int, int, bool, bool> cases[] = {{1, 0, true, false}, {0, 1, false, true}, {1, 1, true, true}, {0, 0, false, false}};
  for (auto [h, v, mirrored, flipped] : cases) {
    EXPECT_TRUE(host::IsVoid(Call(*object, "Flip", {Int(h), Int(v)})));
    ExpectEveryPixel([&, m = mirrored, f = flipped](int x, int y) { return Was(before, m ? 6 - x : x, f ? 4 - y : y); });
    Restore(before);
  }
  Call(*object, "Flip", {Int(1), Int(0)});
  Call(*object, "Flip", {Int(1), Int(0)});
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(FilterTest, StripReversalsMoveWholeStrips) {
  StartPattern(10, 6);
  const auto before = Snapshot();
  Filter({{11, 4}});  // columns 0-3 to 6-9, 4-7 to 2-5, 8-9 to 0-1
  ExpectEveryPixel([&](int x, int y) {
    const int from = x >= 6 ? x - 6 : x >= 2 ? x + 2 : x + 8;
    return Was(before, from, y);
  });
  Restore(before);
  Filter({{11, 1}});
  ExpectEveryPixel([&](int x, int y) { return Was(before, 9 - x, y); });
  Filter({{11, 1}, {11, 10}});
  ExpectEveryPixel([&](int x, int y) { return Was(before, x, y); });
  Filter({{111, 4}});  // rows 0-3 to 2-5, 4-5 to 0-1
  ExpectEveryPixel([&](int x, int y) { return Was(before, x, y >= 2 ? y - 2 : y + 4); });
}

TEST_F(FilterTest, RotationTurnsAboutTheCentreAndBlackensTheCorners) {
  StartPattern(11, 9);
  const auto before = Snapshot();
  Filter({{30, 0}});
  EXPECT_EQ(Snapshot().size(), before.size());
  ExpectEveryPixel([&](int x, int y) { return Was(before, x, y); });
  Filter({{30, 90}});
  const double a = 90 * 0.0174, c = std::cos(a), s = std::sin(a);
  const int hf = int(5 - (5 * c - 4 * s)), vf = int(4 - (5 * s + 4 * c));
  ExpectEveryPixel([&](int x, int y) {
    const int sh = int(x * c - y * s + hf), sv = int(x * s + y * c + vf);
    return sh >= 0 && sh < 11 && sv >= 0 && sv < 9 ? Was(before, sh, sv) : host::Rgb{0, 0, 0};
  });
}

}  // namespace
}  // namespace kelvora::testing
