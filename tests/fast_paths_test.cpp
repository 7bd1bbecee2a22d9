// Each fast routine against its plain twin on random frames of odd sizes
// in padded buffers: the answers, and every byte of the destination rows,
// padding included, must be the same.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/capture/quickdraw.h"
#include "source/change/change_analysis.h"
#include "source/color/color_analysis.h"
#include "source/filters/pass.h"
#include "source/host/vectors.h"

namespace kelvora::testing {
namespace {

// A padded 32-bit buffer of w x h filled with random bytes below spread
// (a small spread gives many equal values).
class RandomPicture {
 public:
  // Rect takes top, left, bottom, right, hence height before width. Whole rows are filled, padding
  // too, because the comparison reads those bytes as well.
  RandomPicture(int w, int h, std::mt19937& random, unsigned spread = 256) {
    const Rect bounds{0, 0, int16_t(h), int16_t(w)};
    NewGWorld(&world_, 32, &bounds, nullptr, nullptr, 0);
    view_ = ViewOf(world_);
    for (int y = 0; y < h; ++y)
      for (long i = 0; i < view_.rowBytes; ++i) view_.Row(y)[i] = uint8_t(random() % spread);
  }
  // The destructor disposes of the buffer, so a copy sharing the pointer would dispose of it
  // twice.
  RandomPicture(const RandomPicture&) = delete;
  RandomPicture& operator=(const RandomPicture&) = delete;
  ~RandomPicture() { DisposeGWorld(world_); }
  const FrameView& view() const { return view_; }
  // Both pictures must have the same size: the byte count comes from this one alone. The same
  // holds for the comparison below.
  void CopyFrom(const RandomPicture& other) {
    std::memcpy(view_.base, other.view_.base, size_t(view_.rowBytes) * size_t(view_.height));
  }
  bool operator==(const RandomPicture& other) const {
    return std::memcmp(view_.base, other.view_.base, size_t(view_.rowBytes) * size_t(view_.height)) == 0;
  }

 private:
  GWorldPtr world_ = nullptr;
  FrameView view_;
};

struct Twin {
  const char* name;
  void (*fast)(const PassContext&);
  void (*plain)(const PassContext&);
  int first, last;  // the amounts tried
};

class PassTwinTest : public ::testing::TestWithParam<Twin> {};

// The fixed seed repeats the same pictures on each run, so a failing size and amount can be
// reproduced.
TEST_P(PassTwinTest, GivesThePlainResult) {
  const Twin& twin = GetParam();
  std::mt19937 random(11);
  for (int trial = 0; trial < 12; ++trial) {
    // Sizes run from 3 x 3 to 62 x 42, so the larger blur and median amounts often do not fit the
    // picture, and those branches are compared too.
    const int w = 3 + int(random() % 60), h = 3 + int(random() % 40);
    // Even trials use only the values 0 to 3, which gives the median many ties.
    const RandomPicture source(w, h, random, trial % 2 ? 256 : 4);
    const RandomPicture before(w, h, random);
    RandomPicture fast(w, h, random), plain(w, h, random);
    // Steps grow with distance from zero: from 1 the amounts are 1, 2, 3, 5, 7, 10, 14, 19, 26.
    for (int c = twin.first; c <= twin.last; c += 1 + std::abs(c) / 3) {
      // Both destinations restart from the same random bytes for each amount, so a byte that only
      // one routine writes shows up as a difference.
      fast.CopyFrom(before);
      plain.CopyFrom(before);
      twin.fast(PassContext{source.view(), fast.view(), c, nullptr});
      twin.plain(PassContext{source.view(), plain.view(), c, nullptr});
      ASSERT_TRUE(fast == plain) << w << "x" << h << " amount " << c;
    }
  }
}

// The median range 0 to 30 is where its plain twin filters instead of copying; -300 to 300 goes
// past the byte range on both sides; Invert's plain twin ignores the amount, so one value is
// enough.
INSTANTIATE_TEST_SUITE_P(Filters, PassTwinTest,
                         ::testing::Values(Twin{"BoxBlur", BoxBlur, BoxBlurPlain, 1, 30},
                                           Twin{"RedMedian", RedMedian, RedMedianPlain, 0, 30},
                                           Twin{"Invert", Invert, InvertPlain, 0, 0},
                                           Twin{"Threshold", Threshold, ThresholdPlain, -300, 300},
                                           Twin{"BrightnessOffset", BrightnessOffset, BrightnessOffsetPlain, -300, 300}),
                         [](const ::testing::TestParamInfo<Twin>& info) { return std::string(info.param.name); });

TEST(BlockQuotientTest, TruncatesToTheIntegerQuotientForEveryAreaItServes) {
  std::mt19937 random(2);
  for (uint32_t area = 1; area <= kLargestFloatArea; ++area) {
    const float inverse = 1.0f / float(area);
    // A failed assertion leaves only this lambda, so the loops go on to the remaining sums.
    auto check = [&](uint32_t sum) {
      ASSERT_EQ(uint32_t(BlockQuotient(float(sum), inverse)), sum / area) << "area " << area << " sum " << sum;
    };
    // Sums just below, at and just above every multiple of the area are
    // where a rounding error would show.
    for (uint32_t j = 0; j <= 255; ++j) {
      // With area 4 and j 3 the sums 11, 12, 13 and 15 must give 2, 3, 3 and 3. The guards keep
      // the sum from wrapping below zero at j = 0 and from passing 255 * area, the most that many
      // bytes can add up to.
      if (j > 0) check(j * area - 1);
      check(j * area);
      if (j < 255) check(j * area + 1), check(j * area + area - 1);
    }
    for (int i = 0; i < 16; ++i) check(uint32_t(random() % (255 * area + 1)));
  }
}

// A random range of the picture, sometimes empty, sometimes all of it.
PixelRange RandomRange(const FrameView& f, std::mt19937& random) {
  if (random() % 4 == 0) return PixelRange{0, 0, f.width, f.height};
  PixelRange r;
  r.left = int(random() % unsigned(f.width));
  r.top = int(random() % unsigned(f.height));
  // The + 1 lets right reach the width, and a remainder of 0 leaves right equal to left, an empty
  // range. With width 10 and left 7, right is 7 to 10.
  r.right = r.left + int(random() % unsigned(f.width - r.left + 1));
  r.bottom = r.top + int(random() % unsigned(f.height - r.top + 1));
  return r;
}

TEST(CountTwinTest, ColourAndChangeCountsGiveThePlainCounts) {
  std::mt19937 random(5);
  // The largest distance between two byte colours is the root of 3 * 255 * 255, cut to 441, so 440
  // to 443 surround the point where the counts become all or nothing. The plain twins compare
  // unsigned, which makes negative thresholds very large.
  const int32_t thresholds[] = {INT32_MIN, -1, 0, 1, 2, 40, 100, 212, 440, 441, 442, 443, INT32_MAX};
  for (int trial = 0; trial < 40; ++trial) {
    const int w = 1 + int(random() % 70), h = 1 + int(random() % 30);
    // Narrow spreads put many pixels exactly at the threshold's distance.
    const RandomPicture live(w, h, random, trial % 3 ? 256 : 3), reference(w, h, random, trial % 3 ? 256 : 3);
    const PixelRange r = RandomRange(live.view(), random);
    for (int32_t t : thresholds) {
      // The entry 40 only marks a slot for a random threshold from 0 to 449.
      const int32_t threshold = t == 40 ? int32_t(random() % 450) : t;
      // Every fifth trial takes red from -500 to 499, so targets no pixel can equal are counted
      // too.
      const int32_t channel = trial % 5 == 0 ? int32_t(random() % 1000) - 500 : int32_t(random() % 256);
      const ColorTarget target{channel, int32_t(random() % 256), int32_t(random() % 256), threshold};
      ASSERT_EQ(CountClosePixels(live.view(), target, r), CountClosePixelsPlain(live.view(), target, r))
          << w << "x" << h << " threshold " << threshold << " red " << channel;
      ASSERT_EQ(CountChangedPixels(live.view(), reference.view(), threshold, r),
                CountChangedPixelsPlain(live.view(), reference.view(), threshold, r))
          << w << "x" << h << " threshold " << threshold;
    }
  }
}

}  // namespace
}  // namespace kelvora::testing
