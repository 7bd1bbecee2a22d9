// Each filter mode's fast routine against its plain twin on random frames
// of odd sizes in padded buffers: every byte of the destination rows,
// padding included, must be the same, on every build and split over
// threads.
#include "tests/plugin/twins.h"

namespace kelvora::testing {
namespace {

struct Twin {
  const char* name;
  void (*fast)(const PassContext&);
  void (*plain)(const PassContext&);
  int first, last;  // the amounts tried
};

class PassTwinTest : public ::testing::TestWithParam<Twin> {};

TEST_P(PassTwinTest, GivesThePlainResult) {
  const Twin& twin = GetParam();
  std::mt19937 random(11);
  for (int trial = 0; trial < 12; ++trial) {
    const int w = 3 + int(random() % 60), h = 3 + int(random() % 40);
    const RandomPicture source(w, h, random, trial % 2 ? 256 : 4);
    const RandomPicture before(w, h, random);
    RandomPicture fast(w, h, random), plain(w, h, random);
    ForEveryBuild([&](simd::InstructionSet set) {
      for (int c = twin.first; c <= twin.last; c += 1 + std::abs(c) / 3) {
        fast.CopyFrom(before);
        plain.CopyFrom(before);
        twin.fast(PassContext{source.view(), fast.view(), c, nullptr, set});
        twin.plain(PassContext{source.view(), plain.view(), c, nullptr});
        ASSERT_EQ(fast.DifferenceFrom(plain), "") << w << "x" << h << " amount " << c;
      }
    });
  }
}

// The same modes through the pass routine with every frame's rows split
// over four threads, against the plain twins on one.
TEST_P(PassTwinTest, GivesThePlainResultWithRowsSplitOverThreads) {
  const Twin& twin = GetParam();
  const ModeRow* row = FindModeNamed(twin.name);
  ASSERT_NE(row, nullptr) << twin.name;
  ASSERT_EQ(row->run, twin.fast) << twin.name;
  const int mode = row->mode;
  SetBanding(4, 1);
  std::mt19937 random(13);
  for (int trial = 0; trial < 6; ++trial) {
    const int w = 3 + int(random() % 60), h = 3 + int(random() % 40);
    const RandomPicture source(w, h, random);
    const RandomPicture before(w, h, random);
    RandomPicture banded(w, h, random), plain(w, h, random);
    for (int c = twin.first; c <= twin.last; c += 1 + std::abs(c) / 2) {
      banded.CopyFrom(before);
      plain.CopyFrom(before);
      fastblurredimage(nullptr, source.world(), banded.world(), c, mode);
      twin.plain(PassContext{source.view(), plain.view(), c, nullptr});
      ASSERT_EQ(banded.DifferenceFrom(plain), "") << w << "x" << h << " amount " << c;
    }
  }
  SetBanding(0, -1);
}

// The window filters without a plain twin, split over threads, against
// the same routine on the whole frame; and in place, which stays whole.
TEST(WindowFilterBandsTest, BandsGiveTheWholeFramesBytes) {
  std::mt19937 random(17);
  const struct {
    int mode;
    void (*run)(const PassContext&);
  } filters[] = {{15, EdgeMap}, {20, ColorMedian}};
  for (const auto& filter : filters)
    for (int trial = 0; trial < 6; ++trial) {
      const int w = 3 + int(random() % 50), h = 3 + int(random() % 40);
      const RandomPicture source(w, h, random, trial % 2 ? 256 : 6), before(w, h, random);
      RandomPicture banded(w, h, random), whole(w, h, random);
      for (int amount : {-1, 0, 1, 2, 3, 4, 7, 12, 30, 31})
        for (bool inPlace : {false, true}) {
          banded.CopyFrom(inPlace ? source : before);
          whole.CopyFrom(inPlace ? source : before);
          SetBanding(4, 1);
          fastblurredimage(nullptr, inPlace ? banded.world() : source.world(), banded.world(), amount, filter.mode);
          SetBanding(0, -1);
          filter.run(PassContext{inPlace ? whole.view() : source.view(), whole.view(), amount, nullptr});
          ASSERT_EQ(banded.DifferenceFrom(whole), "")
              << "mode " << filter.mode << ", " << w << "x" << h << " amount " << amount << (inPlace ? " in place" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, PassTwinTest,
                         ::testing::Values(Twin{"BoxBlur", BoxBlur, BoxBlurPlain, 1, 30},
                                           Twin{"RedMedian", RedMedian, RedMedianPlain, 0, 30},
                                           Twin{"Invert", Invert, InvertPlain, 0, 0},
                                           Twin{"Threshold", Threshold, ThresholdPlain, -300, 300},
                                           Twin{"BrightnessOffset", BrightnessOffset, BrightnessOffsetPlain, -300, 300},
                                           Twin{"HorizontalMirror", HorizontalMirror, HorizontalMirrorPlain, 0, 0},
                                           Twin{"Posterize", Posterize, PosterizePlain, -2, 300},
                                           Twin{"Contrast", Contrast, ContrastPlain, -400, 400},
                                           Twin{"Saturation", Saturation, SaturationPlain, -20000000, 20000000},
                                           Twin{"RedOffset", RedOffset, RedOffsetPlain, -300, 300},
                                           Twin{"VerticalFlip", VerticalFlip, VerticalFlipPlain, 0, 0},
                                           Twin{"Rotation", Rotation, RotationPlain, -400, 400}),
                         [](const ::testing::TestParamInfo<Twin>& info) { return std::string(info.param.name); });

// The box blur's block sums in 16 bits, for every amount they serve (and
// the first past them), on random pixels and on pixels near 255, where
// the sums are largest, against the plain twin.
TEST(BoxBlurTwinTest, EveryAmountSummedInShortsGivesThePlainResult) {
  std::mt19937 random(17);
  for (int c = 1; c <= 9; ++c)
    for (const bool bright : {false, true}) {
      const int w = 2 * c + 4 + int(random() % 40), h = 2 * c + 1 + int(random() % 20);
      RandomPicture source(w, h, random, bright ? 3 : 256);
      if (bright)
        for (int y = 0; y < h; ++y)
          for (long i = 0; i < source.view().rowBytes; ++i) source.view().Row(y)[i] = uint8_t(255 - source.view().Row(y)[i]);
      const RandomPicture before(w, h, random);
      RandomPicture fast(w, h, random), plain(w, h, random);
      ForEveryBuild([&](simd::InstructionSet set) {
        fast.CopyFrom(before);
        plain.CopyFrom(before);
        BoxBlur(PassContext{source.view(), fast.view(), c, nullptr, set});
        BoxBlurPlain(PassContext{source.view(), plain.view(), c, nullptr});
        ASSERT_EQ(fast.DifferenceFrom(plain), "") << w << "x" << h << " amount " << c << (bright ? ", bright" : "");
      });
    }
}

// Contrast works in integers: every amount from -2000 to 2000, and some
// far larger, on every channel value, against the plain twin.
TEST(ContrastTwinTest, EveryAmountGivesThePlainResultOnEveryValue) {
  std::mt19937 random(5);
  RandomPicture source(256, 1, random);
  for (int v = 0; v < 256; ++v) {
    unsigned char* p = source.view().Pixel(v, 0);
    p[1] = uint8_t(v);
    p[2] = uint8_t(255 - v);
    p[3] = uint8_t(v * 7);
  }
  std::vector<int32_t> amounts;
  for (int32_t amount = -2000; amount <= 2000; ++amount) amounts.push_back(amount);
  for (int32_t amount : {-1677721600, -838860800, 8388508, 8388608, 16777216, 838860700, 838860800, INT32_MAX, INT32_MIN})
    amounts.push_back(amount);
  ForEveryBuild([&](simd::InstructionSet set) { ExpectTwinsAgree(Contrast, ContrastPlain, source, amounts, random, set); });
}

// TrackChangeBlobs' test on whole runs against the stated measure, pixel
// by pixel: every threshold to 450 and those of negative amounts, on
// random runs of odd lengths (the last pixels go one at a time), and on
// pixels exactly at the limit and one short of it: live pixels of every
// tenth brightness with no red, their references red by m and by m - 1.
TEST(BrightnessChangeTwinTest, RunsGiveThePlainAnswerOfEveryPixel) {
  std::mt19937 random(12);
  std::vector<uint32_t> thresholds;
  for (uint32_t t = 0; t <= 450; ++t) thresholds.push_back(t);
  for (uint32_t t : {100000u, 0x80000000u, UINT32_MAX}) thresholds.push_back(t);
  auto check = [](uint32_t threshold, const RandomPicture& reference, const RandomPicture& live) {
    const int n = reference.view().width;
    ForEveryBuild([&](simd::InstructionSet set) {
      std::vector<uint8_t> on(size_t(n), 7);
      SelectBrightnessChanges(threshold, reference.view().Row(0), live.view().Row(0), n, on.data(), set);
      for (int x = 0; x < n; ++x)
        ASSERT_EQ(on[size_t(x)], HasChangedForItsBrightnessPlain(threshold, reference.view().Pixel(x, 0) + 1,
                                                                live.view().Pixel(x, 0) + 1) ? 1 : 0)
            << "threshold " << threshold << " pixel " << x << " of " << n;
    });
  };
  for (uint32_t threshold : thresholds) {
    const int n = 1 + int(random() % 300);
    const RandomPicture reference(n, 1, random, threshold % 3 ? 256 : 40), live(n, 1, random, threshold % 2 ? 256 : 60);
    check(threshold, reference, live);
    if (threshold >= 441) continue;
    // Whole runs of eight, runs with a tail, and a run of the tail alone
    // (a rect seven pixels wide), each where pixels sit at their limits.
    for (int width : {104, 103, 7}) {
      RandomPicture references(width, 1, random), lives(width, 1, random);
      for (int x = 0; x < width; ++x) {
        const int brightness = width == 7 ? 15 * x + 60 : 5 * x;
        unsigned char* l = lives.view().Pixel(x, 0);
        l[1] = 0;
        l[2] = uint8_t(std::min(255, brightness));
        l[3] = uint8_t(std::max(0, brightness - 255));
        const uint32_t m = ((threshold + 1) * (uint32_t(l[2]) + l[3] + 100) + 99) / 100;
        std::memcpy(references.view().Pixel(x, 0), l, 4);
        references.view().Pixel(x, 0)[1] = uint8_t(std::min(m - x % 2, 255u));
      }
      check(threshold, references, lives);
    }
  }
}

TEST(BlockQuotientTest, TruncatesToTheIntegerQuotientForEveryAreaItServes) {
  std::mt19937 random(2);
  for (uint32_t area = 1; area <= kLargestFloatArea; ++area) {
    const float inverse = 1.0f / float(area);
    auto check = [&](uint32_t sum) {
      ASSERT_EQ(uint32_t(BlockQuotient(float(sum), inverse)), sum / area) << "area " << area << " sum " << sum;
    };
    // Sums just below, at and just above every multiple of the area are
    // where a rounding error would show.
    for (uint32_t j = 0; j <= 255; ++j) {
      if (j > 0) check(j * area - 1);
      check(j * area);
      if (j < 255) check(j * area + 1), check(j * area + area - 1);
    }
    for (int i = 0; i < 16; ++i) check(uint32_t(random() % (255 * area + 1)));
  }
}

// Saturation's 16-bit arithmetic against the plain twin: every amount
// from -3000 to 3000 and those where its limits lie (the move and
// amount / 100 held at 256, the 32-bit path's 9 000 000), on the corners
// of the colour cube, near-gray and random colours, rows of odd length.
void CheckSaturationTwins(simd::InstructionSet set) {
  std::mt19937 random(21);
  RandomPicture source(83, 3, random);
  for (int i = 0; i < 8; ++i) {
    unsigned char* p = source.view().Pixel(i, 0);
    p[1] = i & 1 ? 255 : 0;
    p[2] = i & 2 ? 255 : 0;
    p[3] = i & 4 ? 255 : 0;
  }
  // Near-gray colours, whose small differences move far under large amounts.
  for (int x = 0; x < 83; ++x) {
    unsigned char* p = source.view().Pixel(x, 1);
    const int gray = 3 + int(random() % 250);
    for (int c = 1; c <= 3; ++c) p[c] = uint8_t(gray + int(random() % 7) - 3);
  }
  std::vector<int32_t> amounts;
  for (int32_t amount = -3000; amount <= 3000; ++amount) amounts.push_back(amount);
  for (int32_t amount : {25599, 25600, 25699, 25700, 25701, 25799, 25800, 9000000, 9000001, 21474836, INT32_MAX}) {
    amounts.push_back(amount);
    amounts.push_back(-amount);
  }
  amounts.push_back(INT32_MIN);
  ExpectTwinsAgree(Saturation, SaturationPlain, source, amounts, random, set);
}

// Posterize maps bytes alone: every byte value, at every amount.
void CheckPosterizeTwins(simd::InstructionSet set) {
  std::mt19937 random(25);
  RandomPicture source(67, 4, random);
  for (int i = 0; i < 256; ++i) source.view().base[i] = uint8_t(i);
  std::vector<int32_t> amounts;
  for (int32_t amount = -2; amount <= 300; ++amount) amounts.push_back(amount);
  ExpectTwinsAgree(Posterize, PosterizePlain, source, amounts, random, set);
}

// The twin tests run once more under an emulated processor without AVX2
// (ctest's TwinsOnABaselineProcessor), where the loader picks the
// baseline builds of the routines built twice; this checks it did.
TEST(BaselineProcessorTest, TheBaselineBuildsRunWhereTheProcessorLacksAvx2) {
  if (!std::getenv("KELVORA_EXPECT_BASELINE")) GTEST_SKIP() << "runs under the emulated baseline processor";
#if defined(__x86_64__)
  __builtin_cpu_init();
  EXPECT_FALSE(__builtin_cpu_supports("avx2"));
#endif
  EXPECT_EQ(simd::Widest(), simd::InstructionSet::kBaseline);
}

TEST(SaturationTwinTest, EveryAmountGivesThePlainResult) { OnEveryPath(CheckSaturationTwins); }
TEST(PosterizeTwinTest, EveryAmountGivesThePlainResultOnEveryByte) { OnEveryPath(CheckPosterizeTwins); }

}  // namespace
}  // namespace kelvora::testing
