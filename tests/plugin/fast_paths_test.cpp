// Each fast routine against its plain twin on random frames of odd sizes
// in padded buffers: the answers, and every byte of the destination rows,
// padding included, must be the same.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "platform/capture/quickdraw.h"
#include "platform/gdi/gdi.h"
#include "source/change/blob_finder.h"
#include "source/change/change_analysis.h"
#include "source/color/color_analysis.h"
#include "source/color/track_colors.h"
#include "source/filters/host_pass.h"
#include "source/filters/pass.h"
#include "platform/parallel/row_bands.h"
#include "source/follow/follow.h"
#include "source/pixels/vectors.h"
#include "source/xtra/views.h"
#include "tests/plain/plain.h"

namespace kelvora::testing {
namespace {

// A padded 32-bit buffer of w x h filled with random bytes below spread
// (a small spread gives many equal values).
class RandomPicture {
 public:
  RandomPicture(int w, int h, std::mt19937& random, unsigned spread = 256) {
    const Rect bounds{0, 0, int16_t(h), int16_t(w)};
    NewGWorld(&world_, 32, &bounds, nullptr, nullptr, 0);
    view_ = ViewOf(world_);
    for (int y = 0; y < h; ++y)
      for (long i = 0; i < view_.rowBytes; ++i) view_.Row(y)[i] = uint8_t(random() % spread);
  }
  RandomPicture(const RandomPicture&) = delete;
  RandomPicture& operator=(const RandomPicture&) = delete;
  ~RandomPicture() { DisposeGWorld(world_); }
  const FrameView& view() const { return view_; }
  GWorldPtr world() const { return world_; }
  void CopyFrom(const RandomPicture& other) {
    std::memcpy(view_.base, other.view_.base, size_t(view_.rowBytes) * size_t(view_.height));
  }
  // Where the bytes first differ from another picture's; empty if nowhere.
  std::string DifferenceFrom(const RandomPicture& other) const {
    const size_t n = size_t(view_.rowBytes) * size_t(view_.height);
    for (size_t i = 0; i < n; ++i)
      if (view_.base[i] != other.view_.base[i])
        return "byte " + std::to_string(i % size_t(view_.rowBytes)) + " of row " +
               std::to_string(i / size_t(view_.rowBytes)) + ": " + std::to_string(view_.base[i]) + " against " +
               std::to_string(other.view_.base[i]);
    return "";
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

// Runs check(set) with each instruction set whose kernels the build
// makes and the processor runs, the set named in any failure.
template <class Check>
void ForEveryBuild(Check check) {
  for (simd::InstructionSet set : simd::kBuiltSets) {
    if (!simd::Runs(set)) continue;
    SCOPED_TRACE(std::string("the ") + std::string(simd::NameOf(set)) + " build");
    check(set);
  }
}

// A mode's build for a set and its plain twin under each amount, from
// one source onto destinations that start alike.
void ExpectTwinsAgree(void (*fast)(const PassContext&), void (*plain)(const PassContext&), const RandomPicture& source,
                      const std::vector<int32_t>& amounts, std::mt19937& random, simd::InstructionSet set) {
  const FrameView& s = source.view();
  RandomPicture fastOut(s.width, s.height, random), plainOut(s.width, s.height, random);
  for (int32_t amount : amounts) {
    fastOut.CopyFrom(plainOut);
    fast(PassContext{s, fastOut.view(), amount, nullptr, set});
    plain(PassContext{s, plainOut.view(), amount, nullptr});
    ASSERT_EQ(fastOut.DifferenceFrom(plainOut), "") << "amount " << amount;
  }
}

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

// The pool itself: bands cover the rows once each, on more than one
// thread; one thread asked for keeps everything on the caller's. A thread
// done with its bands may take all the others', so the first band to run
// waits until another thread has run one.
TEST(RowBandsTest, BandsCoverEveryRowOnceAndOneThreadStaysOnTheCaller) {
  for (int threads : {1, 2, 4, 7}) {
    SetBanding(threads, 1);
    for (int rows : {1, 3, 4, 100, 1081}) {
      std::vector<int> seen(size_t(rows), 0);
      std::mutex mutex;
      std::condition_variable anotherCame;
      std::set<std::thread::id> ids;
      bool firstRan = false;
      ForRowBands(rows, 1L << 30, [&](int first, int last) {
        std::unique_lock<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
        for (int y = first; y < last; ++y) ++seen[size_t(y)];
        anotherCame.notify_all();
        if (!firstRan && threads > 1 && rows > 1) {
          firstRan = true;
          anotherCame.wait(lock, [&] { return ids.size() > 1; });
        }
      });
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), rows) << threads << " threads, " << rows << " rows";
      if (threads == 1) {
        EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
      } else if (rows >= threads) {
        EXPECT_GT(ids.size(), 1u) << threads << " threads, " << rows << " rows";
      }
    }
  }
  // small frames stay on the caller whatever the threads
  SetBanding(4, -1);
  int calls = 0;
  ForRowBands(240, 320L * 240, [&](int first, int last) {
    ++calls;
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 240);
  });
  EXPECT_EQ(calls, 1);
  // an exception a band throws comes back to the caller
  SetBanding(4, 1);
  EXPECT_THROW(ForRowBands(100, 1L << 30, [](int first, int) {
                 if (first > 0) throw std::runtime_error("band");
               }),
               std::runtime_error);
  SetBanding(0, -1);
}

// A thread held in a band leaves the rest of its share to the others:
// the first band to run waits until the other threads have done all the
// others.
TEST(RowBandsTest, AThreadHeldInABandLeavesTheRestOfItsShareToTheOthers) {
  SetBanding(4, 1);
  const int rows = 100, bands = RowBandCount(rows, 1L << 30, kBandsPerThread);
  ASSERT_EQ(bands, 4 * kBandsPerThread);
  std::mutex mutex;
  std::condition_variable bandDone;
  int done = 0;
  bool held = false;
  std::vector<int> seen(size_t(rows), 0);
  ForRowBands(rows, 1L << 30, [&](int first, int last) {
    std::unique_lock<std::mutex> lock(mutex);
    for (int y = first; y < last; ++y) ++seen[size_t(y)];
    if (!held) {
      held = true;
      bandDone.wait(lock, [&] { return done == bands - 1; });
    }
    ++done;
    bandDone.notify_all();
  });
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), rows);
  SetBanding(0, -1);
}

// How many threads: KELVORA_THREADS where it is a count (at most 16),
// else the cores the process may run on, at most 4.
TEST(RowBandsTest, TheThreadCountIsTheEnvironmentsOrTheCoresUpToFour) {
  const char* before = std::getenv("KELVORA_THREADS");
  const std::string kept = before ? before : "";
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int cores = std::clamp(CPU_COUNT(&allowed), 1, 4);
  struct Case {
    const char* asked;
    int threads;
  } cases[] = {{"1", 1}, {"3", 3}, {"16", 16}, {"40", 16}, {nullptr, cores}, {"0", cores}, {"two", cores}};
  for (const Case& c : cases) {
    if (c.asked) setenv("KELVORA_THREADS", c.asked, 1);
    else unsetenv("KELVORA_THREADS");
    SetBanding(0, -1);
    EXPECT_EQ(BandThreads(), c.threads) << (c.asked ? c.asked : "(not set)");
  }
  if (before) setenv("KELVORA_THREADS", kept.c_str(), 1);
  else unsetenv("KELVORA_THREADS");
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

// Blobs labelled in bands of rows on several threads against one pass,
// and that pass against the plain labelling, on selections where blobs
// cross bands in every way: sparse and dense
// noise (past the 254 slots, so the overflow is shared across bands),
// diagonal stripes that carry a label far along the rows, columns that
// run through every band, and solid shapes (discs, and wedges that widen
// to the left and to the right) whose wide runs cross the bands' tops; in
// part of the frame and all of it.
TEST(BlobBandsTest, BandsFindTheOnePassBlobs) {
  std::mt19937 random(23);
  for (int trial = 0; trial < 50; ++trial) {
    const int w = 4 + int(random() % 300), h = 2 + int(random() % 120);
    std::vector<uint8_t> on(size_t(w) * size_t(h));
    const int kind = trial % 5;
    const int cx = int(random() % unsigned(w)), cy = int(random() % unsigned(h)), radius = 3 + int(random() % 60);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool set = false;
        switch (kind) {
          case 0: set = random() % 100 < 6; break;
          case 1: set = random() % 100 < 45; break;
          case 2: set = (x + 2 * y) % 23 < 3 || (3 * w - x + y) % 31 < 2; break;
          case 3: set = x % 17 < 2 || random() % 100 < 3; break;
          case 4:
            set = (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius ||  // a disc
                  (x < w / 3 && w / 3 - x < y) ||                                 // widening to the left
                  (x > 2 * w / 3 && x - 2 * w / 3 < y / 2 && y % 9 != 4);          // to the right, cut
            break;
        }
        on[size_t(y) * size_t(w) + size_t(x)] = set;
      }
    PixelRange range{0, 0, w, h};
    if (trial % 3 == 1) range = PixelRange{int(random() % unsigned(w / 2)), int(random() % unsigned(h / 2)), w - 1, h};
    const int merge = trial % 2 ? 0 : 8;
    auto find = [&](int threads, long cachedShare) {
      SetBanding(threads, 1, cachedShare);
      BlobFinder finder;
      std::vector<std::vector<int>> rects;
      finder.FindRows(
          range, merge,
          [&](int y, int left, int right, uint8_t* flags) {
            std::memcpy(flags + left, on.data() + size_t(y) * size_t(w) + size_t(left), size_t(right - left));
          },
          [&](const BlobRect& b) { rects.push_back({b.left, b.top, b.right, b.bottom}); });
      SetBanding(0, -1);
      return rects;
    };
    const auto once = find(1, -1);
    if (kind < 2) {
      EXPECT_FALSE(once.empty()) << trial;
    }
    // The labelling, run by run, against the rule pixel by pixel.
    ASSERT_EQ(once, BlobsPlain(on, w, range.left, range.top, range.right, range.bottom, merge)) << "trial " << trial;
    // One band for each thread, and several (no share kept whole).
    for (long cachedShare : {-1L, 0L})
      for (int threads : {2, 3, 4, 7})
        ASSERT_EQ(find(threads, cachedShare), once)
            << "trial " << trial << ", " << threads << " threads, shares kept whole up to " << cachedShare;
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

// A random range of the picture, sometimes empty, sometimes all of it.
PixelRange RandomRange(const FrameView& f, std::mt19937& random) {
  if (random() % 4 == 0) return PixelRange{0, 0, f.width, f.height};
  PixelRange r;
  r.left = int(random() % unsigned(f.width));
  r.top = int(random() % unsigned(f.height));
  r.right = r.left + int(random() % unsigned(f.width - r.left + 1));
  r.bottom = r.top + int(random() % unsigned(f.height - r.top + 1));
  return r;
}

void CheckCountTwins(simd::InstructionSet set) {
  std::mt19937 random(5);
  const int32_t thresholds[] = {INT32_MIN, -1, 0, 1, 2, 40, 100, 212, 440, 441, 442, 443, INT32_MAX};
  for (int trial = 0; trial < 40; ++trial) {
    const int w = 1 + int(random() % 70), h = 1 + int(random() % 30);
    // Narrow spreads put many pixels exactly at the threshold's distance.
    const RandomPicture live(w, h, random, trial % 3 ? 256 : 3), reference(w, h, random, trial % 3 ? 256 : 3);
    const PixelRange r = RandomRange(live.view(), random);
    for (int32_t t : thresholds) {
      const int32_t threshold = t == 40 ? int32_t(random() % 450) : t;
      const int32_t channel = trial % 5 == 0 ? int32_t(random() % 1000) - 500 : int32_t(random() % 256);
      const ColorTarget target{channel, int32_t(random() % 256), int32_t(random() % 256), threshold};
      ASSERT_EQ(CountClosePixels(live.view(), target, r, set), CountClosePixelsPlain(live.view(), target, r))
          << w << "x" << h << " threshold " << threshold << " red " << channel;
      ASSERT_EQ(CountChangedPixels(live.view(), reference.view(), threshold, r, set),
                CountChangedPixelsPlain(live.view(), reference.view(), threshold, r))
          << w << "x" << h << " threshold " << threshold;
    }
  }
}

// Runs check(set) with each build, and then with the processor's widest
// and every frame's rows split over four threads.
template <class Check>
void OnEveryPath(Check check) {
  ForEveryBuild(check);
  SetBanding(4, 1);
  check(simd::Widest());
  SetBanding(0, -1);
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

void CheckFollowTwins(simd::InstructionSet set) {
  std::mt19937 random(9);
  for (int trial = 0; trial < 30; ++trial) {
    const int w = 8 + int(random() % 90), h = 8 + int(random() % 60);
    const RandomPicture live(w, h, random, trial % 2 ? 256 : 5), reference(w, h, random, trial % 2 ? 256 : 5);
    // A port rect away from the origin too, as a stage window's may be.
    const int top = trial % 3 ? 0 : int(random() % 21) - 10, left = trial % 3 ? 0 : int(random() % 21) - 10;
    const FrameRect frame{top, left, top + h, left + w};
    auto coordinate = [&](int limit) { return int32_t(int(random() % unsigned(limit + 20)) - 10); };
    for (int pair = 0; pair < 8; ++pair) {
      FrameRect pattern{coordinate(w), coordinate(h), 0, 0}, search{coordinate(w), coordinate(h), 0, 0};
      pattern.right = pattern.left + int32_t(1 + random() % 40);
      pattern.bottom = pattern.top + int32_t(1 + random() % 30);
      search.right = search.left + int32_t(random() % unsigned(w + 10));
      search.bottom = search.top + int32_t(random() % unsigned(h + 10));
      FrameRect pattern2 = pattern, search2 = search;
      const FollowAnswer fast = FollowArea(live.view(), reference.view(), frame, &pattern, &search, set);
      const FollowAnswer plain = FollowAreaPlain(live.view(), reference.view(), frame, &pattern2, &search2);
      ASSERT_EQ(fast.x, plain.x) << w << "x" << h << " pair " << pair;
      ASSERT_EQ(fast.y, plain.y);
      ASSERT_EQ(fast.difference, plain.difference);
      ASSERT_EQ(std::memcmp(&pattern, &pattern2, sizeof pattern), 0);
      ASSERT_EQ(std::memcmp(&search, &search2, sizeof search), 0);
    }
  }
}

// Random frames of odd sizes in padded buffers: the running-sum tracker
// gives exactly the records of the plain one.
void CheckTrackColorsTwins(simd::InstructionSet set) {
  std::mt19937 random(7);
  auto expectSame = [&](const FrameView& f, int s, const std::vector<TrackTarget>& targets, const std::string& what) {
    const auto plain = TrackColorsPlain(f, s, targets), fast = TrackColorsFast(f, s, targets, set);
    for (size_t i = 0; i < targets.size(); ++i) {
      ASSERT_EQ(plain[i].delta, fast[i].delta) << what << ", blocks of " << s << ", target " << i;
      ASSERT_EQ(plain[i].x, fast[i].x) << what << ", blocks of " << s << ", target " << i;
      ASSERT_EQ(plain[i].y, fast[i].y);
      ASSERT_EQ(plain[i].r, fast[i].r);
      ASSERT_EQ(plain[i].g, fast[i].g);
      ASSERT_EQ(plain[i].b, fast[i].b);
    }
  };
  for (int trial = 0; trial < 16; ++trial) {
    // Some frames wide enough for several runs of 32 blocks in a row.
    const int w = 5 + int(random() % (trial % 4 ? 40 : 150)), h = 5 + int(random() % 30);
    const Rect bounds{0, 0, int16_t(h), int16_t(w)};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    const FrameView f = ViewOf(world);
    // Smooth areas with noise, so chains of improvements really happen.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* p = f.Pixel(x, y);
        p[1] = uint8_t(x * 255 / w + random() % 9);
        p[2] = uint8_t(y * 255 / h + random() % 9);
        p[3] = uint8_t(random() % 256);
      }
    std::vector<TrackTarget> targets;
    for (int i = 0; i < 6; ++i) {
      const int l = int(random() % w), t = int(random() % h);
      targets.push_back({int32_t(random() % 300) - 20, int32_t(random() % 256), int32_t(random() % 256),
                         FrameRect{int16_t(t), int16_t(l), int16_t(t + 1 + random() % h), int16_t(l + 1 + random() % w)}});
    }
    // A rect reaching past every edge, and one turned inside out; a colour
    // at the ends of 32 bits.
    targets.push_back({90, 200, 30, FrameRect{-7, -9, int16_t(h + 20), int16_t(w + 30)}});
    targets.push_back({INT32_MAX, INT32_MIN, INT32_MAX, FrameRect{0, 0, int16_t(h), int16_t(w)}});
    targets.push_back({90, 200, 30, FrameRect{int16_t(h - 1), int16_t(w - 1), 2, 2}});
    for (int s : {1, 2, 3, 4, 5, 8, std::min(w, h) - 1}) expectSame(f, s, targets, "trial " + std::to_string(trial));
    DisposeGWorld(world);
  }
  // Shaded grey with patches of colour, and ten targets of byte colours:
  // rows are cut into boxes, whose bounds decide which blocks are walked.
  // One frame wider than a row's 64 boxes of 32 blocks are tested at once.
  for (int trial = 0; trial < 10; ++trial) {
    const int w = trial == 0 ? 2200 : 40 + int(random() % 300), h = 9 + int(random() % 25);
    const Rect bounds{0, 0, int16_t(h), int16_t(w)};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    const FrameView f = ViewOf(world);
    const int patchX = int(random() % unsigned(w)), patchY = int(random() % unsigned(h));
    const uint8_t patch[3] = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* p = f.Pixel(x, y);
        const int grey = (x * 7 + y * 3) % 200 + 20;
        const bool inPatch = std::abs(x - patchX) < 12 && std::abs(y - patchY) < 6;
        for (int c = 0; c < 3; ++c) p[1 + c] = inPatch ? patch[c] : uint8_t(grey + int(random() % 5) - 2 + 10 * c);
      }
    std::vector<TrackTarget> targets;
    for (int i = 0; i < 10; ++i) {
      const int l = int(random() % unsigned(w)) - 20, t = int(random() % unsigned(h)) - 3;
      const FrameRect rect = i < 3 ? FrameRect{0, 0, int16_t(h), int16_t(w)}
                              : FrameRect{int16_t(t), int16_t(l), int16_t(t + 2 + random() % unsigned(h)),
                                     int16_t(l + 2 + random() % unsigned(w))};
      if (i % 2)  // near the greys or the patch
        targets.push_back({int32_t(random() % 256), int32_t(random() % 256), int32_t(random() % 256), rect});
      else {
        const int grey = int(random() % 240);
        targets.push_back({i == 4 ? patch[0] : grey, i == 4 ? patch[1] : grey + 10, i == 4 ? patch[2] : grey + 5, rect});
      }
    }
    for (int s : {1, 2, 4, 5, 8}) expectSame(f, s, targets, "shaded trial " + std::to_string(trial));
    DisposeGWorld(world);
  }
  // Built frames where each skip decides: white but for a patch of colour
  // at squared distance D from the black target in the first rows, and
  // one in later rows, in a later run of blocks, at D - 100 and around
  // it, where the rule just takes it or just leaves it (rows start with
  // the record of the rows before, so runs farther than it allows are
  // passed over); records at and near the margin, and about the 16-bit
  // ends of the vector walk (65535 + 100).
  auto colourAt = [](int64_t d2, unsigned char* p) {
    for (int r = 0; r <= 255; ++r)
      for (int g = 0; g <= r; ++g) {
        const int64_t rest = d2 - int64_t(r) * r - int64_t(g) * g;
        if (rest < 0) break;
        const int b = int(std::lround(std::sqrt(double(rest))));
        if (b <= g && int64_t(b) * b == rest) {
          p[1] = uint8_t(r), p[2] = uint8_t(g), p[3] = uint8_t(b);
          return true;
        }
      }
    return false;  // not a sum of three squares: no colour has it
  };
  for (int64_t first : {int64_t(101), int64_t(102), int64_t(200), int64_t(10000), int64_t(65634), int64_t(65635),
                        int64_t(65636), int64_t(65637), int64_t(100000)}) {
    for (int64_t offset = -2; offset <= 1; ++offset) {
      const int64_t later = first - 100 + offset;
      const Rect bounds{0, 0, 12, 600};
      GWorldPtr world = nullptr;
      ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
      const FrameView f = ViewOf(world);
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 600; ++x) std::memset(f.Pixel(x, y) + 1, 255, 3);
      unsigned char early[4] = {}, late[4] = {};
      if (!colourAt(first, early) || !colourAt(later, late)) {
        DisposeGWorld(world);
        continue;
      }
      for (int y = 0; y < 5; ++y)
        for (int x = 3; x < 12; ++x) std::memcpy(f.Pixel(x, y) + 1, early + 1, 3);
      for (int y = 6; y < 12; ++y)
        for (int x = 384; x < 400; ++x) std::memcpy(f.Pixel(x, y) + 1, late + 1, 3);  // a run of its own
      // One target alone, and eight, from which rows are cut into boxes.
      for (size_t count : {size_t(1), size_t(8)}) {
        const std::vector<TrackTarget> black(count, TrackTarget{0, 0, 0, FrameRect{0, 0, 12, 600}});
        for (int s : {1, 4}) {
          const TrackRecord plain = TrackColorsPlain(f, s, black)[0], fast = TrackColorsFast(f, s, black, set)[0];
          ASSERT_EQ(fast.delta, plain.delta) << first << " then " << later << ", blocks of " << s << ", " << count;
          ASSERT_EQ(fast.x, plain.x) << first << " then " << later << ", blocks of " << s << ", " << count;
          ASSERT_EQ(fast.y, plain.y);
        }
      }
      DisposeGWorld(world);
    }
  }

  // Chains across the edge of a band, the edge at each row in turn, blocks
  // of one pixel on white, black the target, rows of 7 blocks and of 39.
  // (a) A record of X + 100 from the first row; the row above the edge
  // offers X, which the rule leaves, and the edge's row X - 1, which it
  // takes, just. (b) A target whose corners start at the row above the
  // edge, which offers X; the edge's row X - 60, then X - 110, which the
  // rule takes alone: the band below cannot hold that target to the rule
  // from no record.
  for (int64_t x : {int64_t(10002), int64_t(40006), int64_t(70002)})
    for (int w : {8, 40})
      for (int edge = 1, h = 24; edge + 1 < h; ++edge)
        for (int kind = 0; kind < 2; ++kind) {
          const Rect bounds{0, 0, int16_t(h), int16_t(w)};
          GWorldPtr world = nullptr;
          ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
          const FrameView f = ViewOf(world);
          for (int y = 0; y < h; ++y)
            for (int u = 0; u < w; ++u) std::memset(f.Pixel(u, y) + 1, 255, 3);
          FrameRect rect{0, 0, h, w};
          bool built;  // each distance a sum of three squares of bytes
          if (kind == 0) {
            built = colourAt(x + 100, f.Pixel(0, 0)) && colourAt(x, f.Pixel(1, edge - 1)) &&
                    colourAt(x - 1, f.Pixel(1, edge));
          } else {
            rect.top = int16_t(edge - 1);
            built = colourAt(x, f.Pixel(0, edge - 1)) && colourAt(x - 60, f.Pixel(0, edge)) &&
                    colourAt(x - 110, f.Pixel(2, edge));
          }
          ASSERT_TRUE(built) << x;
          const std::vector<TrackTarget> black{{0, 0, 0, rect}};
          const TrackRecord plain = TrackColorsPlain(f, 1, black)[0], fast = TrackColorsFast(f, 1, black, set)[0];
          ASSERT_EQ(plain.delta, uint32_t(kind == 0 ? x - 1 : x - 110)) << x << ", edge " << edge;
          ASSERT_EQ(fast.delta, plain.delta) << "chain " << kind << " from " << x << ", " << w << " wide, edge " << edge;
          ASSERT_EQ(fast.x, plain.x);
          ASSERT_EQ(fast.y, plain.y);
          DisposeGWorld(world);
        }

  // Blocks of one pixel, black the target, farther ones red 255. The
  // first corner row offers 24^2; a later one 22^2, 21^2, 19^2 in that
  // order, of which the rule takes 21^2 alone: split into bands, the later
  // row must keep 21^2 though 22^2 before it in the band was not 100
  // farther.
  const Rect bounds{0, 0, 5, 4};
  GWorldPtr world = nullptr;
  ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
  const FrameView f = ViewOf(world);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) f.Pixel(x, y)[1] = 255;
  f.Pixel(0, 0)[1] = 24;
  f.Pixel(0, 2)[1] = 22;
  f.Pixel(1, 2)[1] = 21;
  f.Pixel(2, 2)[1] = 19;
  const std::vector<TrackTarget> black{{0, 0, 0, FrameRect{0, 0, 5, 4}}};
  const TrackRecord plain = TrackColorsPlain(f, 1, black)[0], fast = TrackColorsFast(f, 1, black, set)[0];
  EXPECT_EQ(plain.delta, 441u);
  EXPECT_EQ(fast.delta, plain.delta);
  EXPECT_EQ(fast.x, plain.x);
  EXPECT_EQ(fast.y, plain.y);
  DisposeGWorld(world);
}

// The stretch pixel by pixel: each destination pixel of the block takes
// the source pixel its centre maps onto, when both lie on their surfaces.
void PlainStretch(const GdiSurface& to, int x, int y, int width, int height, const GdiSurface& from, int xs, int ys,
                  int ws, int hs) {
  auto span = [](int origin, int extent, long* first, long* count) {
    *first = extent >= 0 ? origin : origin + extent;
    *count = std::abs(extent);
  };
  long dx, dw, dy, dh, sx, sw, sy, sh;
  span(x, width, &dx, &dw);
  span(y, height, &dy, &dh);
  span(xs, ws, &sx, &sw);
  span(ys, hs, &sy, &sh);
  auto index = [](long i, long dn, long sn, bool mirrored) {
    const long j = long((2 * int64_t(i) + 1) * sn / (2 * int64_t(dn)));
    return mirrored ? sn - 1 - j : j;
  };
  auto colour = [](const GdiSurface& s, long h, long v, int channel) {  // channel 0 red, 1 green, 2 blue
    const unsigned char* p = s.base + v * s.rowBytes + 4 * h;
    return s.layout == PixelLayout::kXRGB ? p[1 + channel] : p[2 - channel];
  };
  const std::vector<unsigned char> source(from.base, from.base + from.rowBytes * from.height);
  const GdiSurface copy{const_cast<unsigned char*>(source.data()), from.rowBytes, from.width, from.height, from.layout};
  for (long i = 0; i < dh; ++i)
    for (long k = 0; k < dw; ++k) {
      const long v = dy + i, h = dx + k;
      const long svv = sy + index(i, dh, sh, (height < 0) != (hs < 0)), shh = sx + index(k, dw, sw, (width < 0) != (ws < 0));
      if (v < 0 || v >= to.height || h < 0 || h >= to.width || svv < 0 || svv >= from.height || shh < 0 ||
          shh >= from.width)
        continue;
      unsigned char* q = to.base + v * to.rowBytes + 4 * h;
      for (int c = 0; c < 3; ++c) (to.layout == PixelLayout::kXRGB ? q[1 + c] : q[2 - c]) = colour(copy, shh, svv, c);
    }
}

TEST(StretchTwinTest, BlitsGiveThePixelByPixelResult) {
  std::mt19937 random(4);
  for (int trial = 0; trial < 240; ++trial) {
    const PixelLayout layouts[] = {PixelLayout::kXRGB, PixelLayout::kBGRX};
    auto surface = [&](std::vector<unsigned char>& bytes, int w, int h) {
      const long rowBytes = 4 * w + 4 * int(random() % 3);
      bytes.resize(size_t(rowBytes * h));
      for (auto& b : bytes) b = uint8_t(random());
      return GdiSurface{bytes.data(), rowBytes, w, h, layouts[random() % 2]};
    };
    std::vector<unsigned char> a, b;
    const GdiSurface from = surface(a, 1 + int(random() % 40), 1 + int(random() % 30));
    const bool same = trial % 5 == 0;  // within one surface
    const GdiSurface to = same ? from : surface(b, 1 + int(random() % 40), 1 + int(random() % 30));
    auto coordinate = [&](int limit) { return int(random() % unsigned(limit + 10)) - 5; };
    auto extent = [&](int limit) { return int(random() % unsigned(2 * limit + 1)) - limit; };
    int x = coordinate(to.width), y = coordinate(to.height), w = extent(to.width + 5), h = extent(to.height + 5);
    int xs = coordinate(from.width), ys = coordinate(from.height);
    // Equal sizes half the time, where rows are copied whole.
    int ws = trial % 2 ? w : extent(from.width + 5), hs = trial % 2 ? h : extent(from.height + 5);
    // Twice the size a quarter of the time, from a rect inside the source,
    // where source pixels and rows are repeated.
    if (trial % 4 == 2) {
      ws = 1 + int(random() % unsigned(from.width)), hs = 1 + int(random() % unsigned(from.height));
      xs = int(random() % unsigned(from.width - ws + 1)), ys = int(random() % unsigned(from.height - hs + 1));
      w = 2 * ws, h = trial % 8 == 2 ? 2 * hs : hs;
    }
    std::vector<unsigned char> want(to.base, to.base + to.rowBytes * to.height);
    const GdiSurface expected{want.data(), to.rowBytes, to.width, to.height, to.layout};
    if (w != 0 && h != 0 && ws != 0 && hs != 0) PlainStretch(expected, x, y, w, h, from, xs, ys, ws, hs);
    HDC source = CreateSurfaceDC(from), destination = same ? source : CreateSurfaceDC(to);
    StretchBlt(destination, x, y, w, h, source, xs, ys, ws, hs, SRCCOPY);
    ASSERT_EQ(std::memcmp(to.base, want.data(), want.size()), 0) << "trial " << trial;
    DeleteDC(source);
    if (!same) DeleteDC(destination);
  }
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

// TrackColorBlobs' row selection against the closeness rule pixel by
// pixel: random rows of odd lengths (the last pixels one at a time), and
// rows whose pixels lie exactly at the threshold's distance and one short
// of it, for targets in and outside the byte range and every kind of T.
void CheckColorSelectionTwins(simd::InstructionSet set) {
  std::mt19937 random(31);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 + int(random() % 90);
    RandomPicture row(n, 1, random, trial % 3 ? 256 : 5);
    const int32_t channel = trial % 7 == 0 ? int32_t(random() % 600) - 200 : int32_t(random() % 256);
    const int32_t thresholds[] = {-5, 0, 1, int32_t(random() % 450), 441, 442, 1000};
    for (int32_t t : thresholds) {
      const ColorTarget target{channel, int32_t(random() % 256), int32_t(random() % 256), t};
      if (t == 1000) {
        // Pixels d and d - 1 in red away from the target, for a T of d.
        const int32_t d = 1 + int32_t(random() % 200);
        for (int x = 0; x < n; ++x) {
          unsigned char* p = row.view().Pixel(x, 0);
          const int32_t red = std::clamp(target.r + (x % 2 ? d : d - 1), 0, 255);
          p[1] = uint8_t(red), p[2] = uint8_t(std::clamp(target.g, 0, 255)), p[3] = uint8_t(std::clamp(target.b, 0, 255));
        }
        const ColorTarget atD{target.r, target.g, target.b, d};
        std::vector<uint8_t> on(size_t(n), 7);
        SelectCloseRow(row.view().Row(0), n, atD, on.data(), set);
        for (int x = 0; x < n; ++x)
          ASSERT_EQ(on[size_t(x)], IsCloseBySquareRoot(atD, row.view().Pixel(x, 0) + 1) ? 1 : 0) << "d " << d << " pixel " << x;
        continue;
      }
      std::vector<uint8_t> on(size_t(n), 7);
      SelectCloseRow(row.view().Row(0), n, target, on.data(), set);
      for (int x = 0; x < n; ++x)
        ASSERT_EQ(on[size_t(x)], IsCloseBySquareRoot(target, row.view().Pixel(x, 0) + 1) ? 1 : 0)
            << "T " << t << " red " << channel << " pixel " << x << " of " << n;
    }
  }
}

void CheckColorSelectionEnds(simd::InstructionSet set) {
  // The farthest pixels: white from a black target, a distance of 441.67,
  // close under T 442 and not under 441.
  std::mt19937 random(3);
  RandomPicture white(13, 1, random);
  for (int x = 0; x < 13; ++x) std::memset(white.view().Pixel(x, 0) + 1, 255, 3);
  for (int32_t t : {440, 441, 442}) {
    const ColorTarget black{0, 0, 0, t};
    std::vector<uint8_t> on(13, 7);
    SelectCloseRow(white.view().Row(0), 13, black, on.data(), set);
    EXPECT_EQ(std::count(on.begin(), on.end(), 1), t == 442 ? 13 : 0) << "T " << t;
  }
}

TEST(ColorSelectionTwinTest, RowsSelectWhatTheRuleSelects) {
  OnEveryPath(CheckColorSelectionTwins);
  OnEveryPath(CheckColorSelectionEnds);
}
TEST(CountTwinTest, ColourAndChangeCountsGiveThePlainCounts) { OnEveryPath(CheckCountTwins); }
TEST(FollowTwinTest, FollowingGivesThePlainAnswer) { OnEveryPath(CheckFollowTwins); }
TEST(SaturationTwinTest, EveryAmountGivesThePlainResult) { OnEveryPath(CheckSaturationTwins); }
TEST(PosterizeTwinTest, EveryAmountGivesThePlainResultOnEveryByte) { OnEveryPath(CheckPosterizeTwins); }
TEST(TrackColorsTwinTest, RunningSumsGiveThePlainRecords) { OnEveryPath(CheckTrackColorsTwins); }

}  // namespace
}  // namespace kelvora::testing
