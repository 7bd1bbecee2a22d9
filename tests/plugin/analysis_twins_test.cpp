// The analysis routines' fast paths against their plain twins on random
// frames: colour and change counts, colour selection, tracking, blobs and
// following give the same answers on every build and split over threads.
#include "tests/plugin/twins.h"

namespace kelvora::testing {
namespace {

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
TEST(TrackColorsTwinTest, RunningSumsGiveThePlainRecords) { OnEveryPath(CheckTrackColorsTwins); }

}  // namespace
}  // namespace kelvora::testing
