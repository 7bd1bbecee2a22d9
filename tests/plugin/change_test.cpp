// The reference frame, change pixels, blobs and area following through the
// real host, on frames painted in the test.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/capture/test_scene.h"
#include "source/change/change_analysis.h"
#include "tests/dib_builder.h"
#include "tests/host_fixture.h"
#include "tests/plain/plain.h"
#include "tests/shell.h"
#include "tests/temporary_folder.h"

namespace kelvora::testing {
namespace {

TEST(ChangeTest, ThresholdsAndTheSquaredTestAgreeWithTheRule) {
  // The thresholds follow amount * 4.25 with the fraction dropped towards zero: 5 gives 21 from
  // 21.25, and -1 gives -4. The extreme amounts in the next loop check that the scaling does not
  // overflow.
  const std::pair<int32_t, int32_t> table[] = {{-1, -4}, {0, 0}, {1, 4}, {5, 21}, {10, 42}, {20, 85}, {50, 212}, {100, 425}};
  for (auto [amount, threshold] : table) EXPECT_EQ(ChangeThreshold(amount), threshold) << amount;
  for (int32_t amount : {INT32_MIN, -3, -1, 0, 1, 7, 10, 33, 100, 104, INT32_MAX})
    for (int a = 0; a < 256; a += 15)
      for (int b = 0; b < 256; b += 17) {
        // The steps 15 and 17 both divide 255, so a and b reach 0 as well as 255, and the colours
        // include the ends of the range.
        const uint8_t ref[3] = {uint8_t(a), uint8_t(b), 0}, live[3] = {uint8_t(b), uint8_t(a / 3), uint8_t(255 - a)};
        ASSERT_EQ(HasChanged(ChangeThreshold(amount), ref, live),
                  HasChangedBySquareRoot(ChangeThreshold(amount), ref, live))
            << amount << " " << a << " " << b;
      }
}

// TrackChangeBlobs' test without the root: for every threshold and every
// channel sum, the limit is exactly where the stated measure first
// exceeds the threshold (the measure only grows with the distance).
TEST(ChangeTest, TheBrightnessLimitIsWhereTheMeasureFirstExceedsTheThreshold) {
  constexpr int64_t kFarthest = 3 * 255 * 255;  // the largest squared distance
  // The root is cut to a whole number before the scaling and the division drops its fraction too.
  // For a sum of 513, a root of 55 measures 5500 / 613 = 8 and a root of 56 measures 9, so the
  // limit for threshold 8 is 56 squared, 3136.
  auto measure = [](int64_t d2, uint32_t sum) { return uint32_t(std::sqrt(double(d2))) * 100 / (sum + 100); };
  for (uint32_t threshold = 0; threshold <= 450; ++threshold)
    for (uint32_t sum = 0; sum <= 765; ++sum) {
      const int64_t limit = BrightnessChangeLimit(threshold, sum);
      // A limit past the farthest distance says that no pair of colours can exceed the threshold.
      // At sum 0 the largest measure is 441, so thresholds from 441 up always end here.
      if (limit > kFarthest) {
        ASSERT_LE(measure(kFarthest, sum), threshold) << threshold << " " << sum;
        continue;
      }
      ASSERT_GT(measure(limit, sum), threshold) << threshold << " " << sum;
      // Checking the distance just below the limit as well pins it from both sides; a limit that
      // is too high would pass the first check alone.
      if (limit > 0) {
        ASSERT_LE(measure(limit - 1, sum), threshold) << threshold << " " << sum;
      }
    }
}

// Adds the reference frame to a painted live frame. Tests paint, call Remember to fix the state to
// compare with, and paint again to make the change.
class ReferenceTest : public PaintedFrameTest {
 protected:
  // Source 0 remembers the live frame; other numbers name a cast member whose picture is used
  // instead.
  void Remember(int source) { Call(*object, "Remember", {Int(source)}); }
  Frame Reference() { return FrameOf(RecordOf(*object).videogworld2); }
  // Copies the bytes into a global memory block, the form in which cast members hold a DIB, and
  // returns the number of the new member.
  int AddMember(const Bytes& dib) {
    HGLOBAL block = GlobalAlloc(GPTR, dib.size());
    std::memcpy(GlobalLock(block), dib.data(), dib.size());
    return host.movie().cast.Add("m", block);
  }
  static Value Change(int amount, Value rect) { return L({Int(amount), rect}); }
  // Right and bottom are included here, unlike in Rc. That matches the blob rects in the answers,
  // whose last column and row also belong to the blob.
  void Block(int left, int top, int right, int bottom, host::Rgb c = {255, 255, 255}) {
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x) Paint(x, y, c);
  }
};

TEST_F(ReferenceTest, AFreshReferenceFrameShowsNoChangeAtAnyAmount) {
  Start(8, 6, {90, 50, 10});
  Paint(3, 3, {1, 2, 3});
  EXPECT_EQ(Run("CountChangePixels", {L({Change(0, Rc(0, 0, 8, 6))})}), "[48]");  // against the black start
  Remember(0);
  // Amount 0 has threshold 0, and a pixel must lie above it, so equal pixels never count. The last
  // rect reaches past the frame on all sides and is cut to it.
  EXPECT_EQ(Run("CountChangePixels", {L({Change(0, Rc(0, 0, 8, 6)), Change(10, Rc(0, 0, 8, 6)), Change(100, Rc(-9, -9, 99, 99))})}),
            "[0, 0, 0]");
  EXPECT_EQ(Run("SelectChangePixels", {L()}), "[]");
}

TEST_F(ReferenceTest, ChangeIsADistanceAboveTheThreshold) {
  Start(4, 2, {100, 0, 0});
  // Painted before Remember, so the reference is black at this one pixel and the later white is
  // the largest change possible.
  Paint(0, 1, {0, 0, 0});
  Remember(0);
  Paint(0, 0, {142, 0, 0});  // 42: not above 42
  Paint(1, 0, {143, 0, 0});  // 43
  Paint(2, 0, {101, 0, 0});  // 1
  Paint(0, 1, {255, 255, 255});  // black to white: 441
  const Value all = Rc(0, 0, 4, 2);
  // The points come row by row, so (0, 1) follows those of row 0. The negative amount finds
  // nothing, although every distance lies above its threshold of -4.
  EXPECT_EQ(Run("SelectChangePixels", {L({Change(10, all), Change(0, all), Change(100, all), Change(-1, all)})}),
            "[[point(1, 0), point(0, 1)], [point(0, 0), point(1, 0), point(2, 0), point(0, 1)], [point(0, 1)], []]");
}

TEST_F(ReferenceTest, MembersAreStretchedOverTheWholeReferenceFrame) {
  Start(26, 14);
  struct Case {
    int w, h, bits;
    uint32_t clrUsed;
  };
  // Covers a member of the frame's own size, one of half size and one stretched only in width, at
  // four colour depths. The entry with 20 has a shortened colour table, which moves the start of
  // its pixels.
  for (const Case c : {Case{26, 14, 24, 0}, Case{13, 7, 24, 0}, Case{26, 14, 8, 0}, Case{26, 14, 8, 20},
                       Case{26, 14, 32, 0}, Case{13, 14, 4, 0}}) {
    const Bytes dib = MakeDib(c.w, c.h, c.bits, c.clrUsed, false);
    const int member = AddMember(dib);
    Remember(member);
    const Frame ref = Reference();
    // A count of 0 stands for a full table, 256 entries at 8 bits and 16 at 4 bits; deeper
    // pictures have none.
    const uint32_t entries = c.clrUsed ? c.clrUsed : (c.bits <= 8 ? 1u << c.bits : 0);
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 26; ++x)
        ASSERT_EQ(ref.Rgb(x, y), Expected(dib, c.bits, entries, x * c.w / 26, y * c.h / 14))
            << c.w << "x" << c.h << "x" << c.bits << " at " << x << "," << y;
  }
}

TEST_F(ReferenceTest, AMissingOrBrokenMemberBeepsAndLeavesTheReferenceAlone) {
  Start(6, 6, {7, 7, 7});
  Remember(0);
  Bytes truncated = MakeDib(6, 6, 24, 0, false);
  // The block now ends before its last row of pixels does, while the header still claims all six
  // rows.
  truncated.resize(truncated.size() - 7);
  Bytes lying = MakeDib(6, 6, 8, 0, false);
  Put32(lying, 32, 0x10000000);  // a colour table far past the block
  const int beeps = MessageBeepsSounded();
  // Five sources, none usable: two damaged blocks and three numbers without a member. Each must
  // beep once, hence the 5 below.
  for (int member : {AddMember(truncated), AddMember(lying), 500, 1001, -3}) Remember(member);
  EXPECT_EQ(MessageBeepsSounded(), beeps + 5);
  const Frame ref = Reference();
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(ref.Rgb(x, y), (host::Rgb{7, 7, 7}));
  EXPECT_EQ(host.LiveCastInterfaces(), 0);
}

// Colour blobs: white pixels on black, found with a white target.
class BlobTest : public ReferenceTest {
 protected:
  std::string ColorBlobs(Value rect = Rc(0, 0, 60, 40)) {
    return Run("TrackColorBlobs", {L({L({Int(255), Int(255), Int(255), Int(90), rect})})});
  }
  // The default rect is the whole 60 by 40 frame most of these tests start with.
  std::string ChangeBlobs(int threshold, Value rect = Rc(0, 0, 60, 40)) {
    return Run("TrackChangeBlobs", {L({L({Int(threshold), rect})})});
  }
};

// Rects with nothing of the frame in them find nothing, whatever their
// shape: reversed, empty, outside.
TEST_F(BlobTest, RectsOutsideTheFrameOrTurnedInsideOutFindNoBlobs) {
  Start(60, 40);
  Call(*object, "Remember", {Int(0)});
  Block(10, 5, 20, 8);
  // The first rect has left and right exchanged. Put the right way round it would cover part of
  // the painted block, so an empty answer shows that it is not turned back. Each entry still gets
  // a list of its own, hence [[]].
  for (Value rect : {Rc(20, 0, 10, 10), Rc(0, 30, 60, 10), Rc(5, 5, 5, 5), Rc(500, 500, 600, 600), Rc(-10, -10, -1, -1)}) {
    EXPECT_EQ(ChangeBlobs(20, rect), "[[]]") << Put(rect);
    EXPECT_EQ(ColorBlobs(rect), "[[]]") << Put(rect);
  }
}

TEST_F(BlobTest, RunsWidenOneColumnToTheLeftExceptAtTheRectsEdge) {
  Start(60, 40);
  Block(10, 5, 20, 8);
  // The block's columns 10 to 20 are reported as 9 to 20. With the rect starting at column 10
  // there is nothing further left to take in, so the edge stays at 10.
  EXPECT_EQ(ColorBlobs(), "[[rect(9, 5, 20, 8)]]");
  EXPECT_EQ(ColorBlobs(Rc(10, 0, 60, 40)), "[[rect(10, 5, 20, 8)]]");
  EXPECT_EQ(Run("TrackColorBlobs", {L()}), "[]");
  EXPECT_EQ(ColorBlobs(Rc(30, 0, 30, 40)), "[[]]");
}

TEST_F(BlobTest, ThinBlobsAreNotReportedButTwoRowsAreEvenAtTheStart) {
  Start(60, 40);
  Paint(40, 30, {255, 255, 255});
  Block(30, 20, 50, 20);
  Paint(16, 0, {255, 255, 255});
  Paint(16, 1, {255, 255, 255});
  // The single pixel and the one-row line are left out. The two pixels in column 16 make two rows,
  // and even row 0 counts as the first of them.
  EXPECT_EQ(ColorBlobs(), "[[rect(15, 0, 16, 1)]]");
}

TEST_F(BlobTest, GapsOfOneColumnCloseAndOfTwoStayOpen) {
  Start(60, 40);
  Block(10, 5, 20, 8);
  Block(22, 5, 29, 8);
  // The second block starts at 22 and widens to 21, which touches the first one's end at 20.
  // Starting at 23 it reaches only 22, and column 21 keeps the two apart.
  EXPECT_EQ(ColorBlobs(), "[[rect(9, 5, 29, 8)]]");
  Block(21, 5, 22, 8, {0, 0, 0});
  Block(23, 5, 29, 8);
  EXPECT_EQ(ColorBlobs(), "[[rect(9, 5, 20, 8), rect(22, 5, 29, 8)]]");
}

TEST_F(BlobTest, UShapesAndCornerContactsMergeIntoOneBlob) {
  Start(60, 40);
  Block(10, 5, 11, 15);
  Block(20, 5, 21, 15);
  // The two arms begin as separate blobs and meet only at row 14, so the blobs found so far have
  // to be joined into one rect that covers both.
  Block(10, 14, 21, 15);
  EXPECT_EQ(ColorBlobs(), "[[rect(9, 5, 21, 15)]]");
  Block(0, 0, 59, 39, {0, 0, 0});
  Block(10, 5, 14, 9);
  // The blocks share only the corner between (14, 9) and (15, 10). Widening takes the lower one to
  // column 14, under the upper one's last column.
  Block(15, 10, 19, 14);
  EXPECT_EQ(ColorBlobs(), "[[rect(9, 5, 19, 14)]]");
}

TEST_F(BlobTest, ChangeBlobsMergeAcrossNineColumnsAndEightRows) {
  Start(60, 40);
  Remember(0);  // black
  Block(10, 5, 20, 8);
  // Columns 21 to 29 are unchanged, nine in all, and the blocks still merge. Moving the second
  // block one column right makes ten, and they stay apart.
  Block(30, 5, 38, 8);
  EXPECT_EQ(ChangeBlobs(10), "[[rect(9, 5, 38, 8)]]");
  Block(30, 5, 38, 8, {0, 0, 0});
  Block(31, 5, 39, 8);
  EXPECT_EQ(ChangeBlobs(10), "[[rect(9, 5, 20, 8), rect(30, 5, 39, 8)]]");

  Block(0, 0, 59, 39, {0, 0, 0});
  Block(10, 5, 20, 8);
  Block(10, 17, 20, 20);  // 8 empty rows between
  EXPECT_EQ(ChangeBlobs(10), "[[rect(9, 5, 20, 20)]]");
  Block(10, 17, 20, 20, {0, 0, 0});
  Block(10, 18, 20, 21);  // 9 empty rows
  EXPECT_EQ(ChangeBlobs(10), "[[rect(9, 5, 20, 8), rect(9, 18, 20, 21)]]");
}

TEST_F(BlobTest, TheChangeMeasureIsRelativeToTheLivePixelsBrightness) {
  Start(60, 40, {200, 200, 200});
  Remember(0);
  Block(10, 5, 20, 8, {171, 171, 171});  // distance 50, bright: measure 50*100/613 = 8
  Block(40, 5, 50, 8, {0, 0, 1});  // distance 345, dark: measure 34500/101 = 341
  EXPECT_EQ(ChangeBlobs(7), "[[rect(9, 5, 20, 8), rect(39, 5, 50, 8)]]");
  // The bright block measures exactly 8, which is not above 8, so only the dark one remains.
  EXPECT_EQ(ChangeBlobs(8), "[[rect(39, 5, 50, 8)]]");
  EXPECT_EQ(ChangeBlobs(-1), "[[]]");
  // Live and reference are now equal, so every measure is 0 and even threshold 0 finds nothing.
  Remember(0);
  EXPECT_EQ(ChangeBlobs(0), "[[]]");
}

TEST_F(BlobTest, FramesWiderThanAThousandColumnsWork) {
  Start(1200, 20);
  Block(1100, 3, 1110, 9);
  EXPECT_EQ(ColorBlobs(Rc(0, 0, 1200, 20)), "[[rect(1099, 3, 1110, 9)]]");
}

TEST_F(BlobTest, PastTwoHundredAndFiftyFourBlobsTheRestAreLost) {
  Start(1800, 8);
  // Each block is two columns wide in every six. After widening, three empty columns still
  // separate neighbours, so none merge.
  for (int k = 0; k < 300; ++k) Block(6 * k, 2, 6 * k + 1, 3);  // 300 blobs too far apart to merge
  const Value blobs = Call(*object, "TrackColorBlobs", {L({L({Int(255), Int(255), Int(255), Int(90), Rc(0, 0, 1800, 8)})})});
  const auto& rects = host::AsList(host::AsList(blobs)->items[0])->items;
  ASSERT_EQ(rects.size(), 254u);
  EXPECT_EQ(Put(rects.front()), "rect(0, 2, 1, 3)");
  // The 254th block has k = 253 and starts at column 6 * 253 = 1518, widened to 1517. The blobs
  // kept are the leftmost ones, found first.
  EXPECT_EQ(Put(rects.back()), "rect(1517, 2, 1519, 3)");
}

// A blob started past the 254th lands in the overflow slot, which is
// neither merged nor reported, in this entry or a later one.
TEST_F(BlobTest, TheOverflowSlotNeitherMergesNowNorLingersLater) {
  Start(1800, 8);
  const auto blobs = [&](Value rect) { return Run("TrackColorBlobs", {L({L({Int(255), Int(255), Int(255), Int(90), rect})})}); };
  for (int k = 0; k < 300; ++k) Block(6 * k, 2, 6 * k + 1, 3);
  Block(3, 4, 4, 6);  // starts after all of row 2, within merging reach of the first blob
  const std::string all = blobs(Rc(0, 0, 1800, 8));
  // The first blob must still end at row 3. Had the lost block near it been merged, its rect would
  // reach down to row 6.
  EXPECT_EQ(all.substr(0, 36), "[[rect(0, 2, 1, 3), rect(5, 2, 7, 3)") << all.substr(0, 80);
  EXPECT_EQ(all.find("rect(2, 4"), std::string::npos);
  Block(0, 0, 1799, 7, {0, 0, 0});
  Block(1, 1, 2, 2);
  // The same object is asked again with only one small block left. Anything still held from the
  // crowded call would show up beside it or enlarge it.
  EXPECT_EQ(blobs(Rc(0, 0, 1800, 8)), "[[rect(0, 1, 2, 2)]]");
  EXPECT_EQ(blobs(Rc(0, 0, 10, 8)), "[[rect(0, 1, 2, 2)]]");
}

class FollowTest : public ReferenceTest {
 protected:
  // Fills the frame with colours that vary in both directions, so that a patch differs from its
  // surroundings and the search has something to lock on to.
  void Texture(int w, int h, int salt) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        Paint(x, y, {uint8_t((x * 37 + y * 11 + salt) % 256), uint8_t((x * x + 3 * y * y) % 251), uint8_t((x ^ y) * 5)});
  }
};

TEST_F(FollowTest, AnExactPatchIsFoundAtItsCentreWithNoDifference) {
  Start(64, 64);
  Texture(64, 64, 0);
  Remember(0);
  // The answer gives the patch's centre, halfway between 21 and 31 and between 24 and 34, and then
  // the difference. Nothing has moved, so that is 0.
  EXPECT_EQ(Run("FollowAreas", {L({Rc(21, 24, 31, 34), Rc(12, 15, 60, 60)})}), "[point(26, 29), 0]");
  EXPECT_EQ(Run("FollowAreas", {L()}), "[]");
  // Two pairs at once answer as each does alone; a third rect is ignored.
  EXPECT_EQ(Run("FollowAreas", {L({Rc(21, 24, 31, 34), Rc(12, 15, 60, 60), Rc(6, 6, 14, 12), Rc(0, 0, 40, 40), Rc(1, 1, 5, 5)})}),
            "[point(26, 29), 0, " + Run("FollowAreas", {L({Rc(6, 6, 14, 12), Rc(0, 0, 40, 40)})}).substr(1));
}

TEST_F(FollowTest, AUniformFrameKeepsTheFirstFinePosition) {
  Start(80, 80, {40, 40, 40});
  Remember(0);
  // All positions match equally well, and a later equal match does not replace an earlier one. An
  // 8 by 8 patch centred at 9 starts at 5, so the fine steps begin five pixels before the search
  // rect's edge at 10.
  EXPECT_EQ(Run("FollowAreas", {L({Rc(20, 20, 28, 28), Rc(10, 10, 60, 60)})}), "[point(9, 9), 0]");
}

TEST_F(FollowTest, TheDifferenceIsTheRootOfTheMeanSquaredDifference) {
  Start(40, 40, {100, 100, 100});
  Remember(0);
  Block(0, 0, 39, 39, {110, 100, 100});
  // Only red differs, by 10, so the mean over the pixels is 100 and its root 10. With all three
  // channels off by 12 it is 3 * 144 = 432, whose root of 20.78 is cut to 20.
  EXPECT_EQ(Run("FollowAreas", {L({Rc(15, 15, 25, 25), Rc(5, 5, 35, 35)})}), "[point(5, 5), 10]");
  Block(0, 0, 39, 39, {112, 112, 112});
  EXPECT_EQ(Run("FollowAreas", {L({Rc(15, 15, 25, 25), Rc(5, 5, 35, 35)})}), "[point(5, 5), 20]");
}

TEST_F(FollowTest, EmptyPatternsAndSearchesAnswerTheSearchCentre) {
  Start(40, 40);
  Remember(0);
  // The pattern has no width, so the answer is the middle of the search rect. 441 is the root of 3
  // * 255 * 255 cut to a whole number, the largest difference two colours can have. The next case,
  // a pattern larger than its search area, answers alike.
  EXPECT_EQ(Run("FollowAreas", {L({Rc(10, 10, 10, 20), Rc(0, 0, 20, 30)})}), "[point(10, 15), 441]");
  EXPECT_EQ(Run("FollowAreas", {L({Rc(0, 0, 30, 30), Rc(0, 0, 20, 20)})}), "[point(10, 10), 441]");
  // A pattern past the frame is cut to it, the last row included.
  EXPECT_EQ(Run("FollowAreas", {L({Rc(30, 30, 90, 90), Rc(-50, -50, 500, 500)})}).substr(0, 7), "[point(");
  // Ends far before the start: the width is taken without overflowing.
  EXPECT_EQ(Run("FollowAreas", {L({Rc(5, 5, INT32_MIN, INT32_MIN), Rc(0, 0, 20, 20)})}), "[point(10, 10), 441]");
}

// The player plays a movie that remembers the scene's first frame and
// reports the blobs of change in the dark square's lane; one of them is
// always where the square is now.
TEST(ChangeMovieTest, TheMovingSquaresBlobFollowsTheGroundTruth) {
  const TemporaryFolder temporary;
  const std::string movie = temporary.File("square.ls");
  std::ofstream(movie) << R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  k.GrabOneFrame()
  k.Remember(0)
end
on exitFrame
  k.GrabOneFrame()
  put k.TrackChangeBlobs([[20, rect(0, 200, 320, 240)]])
end
on stopMovie
  k.CleanUp()
end
)";
  const ShellRun run = RunShell(std::string(KELVORA_PLAYER) + " run " + movie + " --headless --step --source scene --frames 40");
  EXPECT_EQ(run.status, 0);
  const std::string& out = run.out;
  std::istringstream lines(out);
  std::string line;
  // The movie's startMovie handler has already grabbed and remembered frame 0, so the first
  // printed line belongs to scene frame 1.
  for (int64_t frame = 1; frame <= 40; ++frame) {
    ASSERT_TRUE(std::getline(lines, line));
    if (frame < 20) continue;  // until it has left its first place, old and new overlap
    const auto square = kelvora::capture::scene::TruthOf(frame, 320, 240).square;
    std::ostringstream want;
    // Blob rects reach one column further left than the change and include their last column and
    // row, whereas the truth's right and bottom lie just past the square.
    want << "rect(" << square.left - 1 << ", " << square.top << ", " << square.right - 1 << ", " << square.bottom - 1 << ")";
    // Looks for the square's rect anywhere in the line, because the place it has left differs from
    // the reference too and is reported as a blob of its own.
    EXPECT_NE(line.find(want.str()), std::string::npos) << "frame " << frame << ": " << line << " has no " << want.str();
  }
}

}  // namespace
}  // namespace kelvora::testing
