// The colour methods through the real host, on small frames painted in
// the test; the closeness test and the block tracker against plain oracles.
#include "platform/capture/test_scene.h"
#include "source/color/closeness.h"
#include "source/color/track_colors.h"
#include "tests/host_fixture.h"
#include "tests/plain/plain.h"

namespace kelvora::testing {
namespace {

// Checks colour matching at three levels: the threshold arithmetic and the closeness test alone,
// the colour methods on hand-painted frames, and tracking over a moving scene. In the frame tests
// Start has to come first, then Paint sets pixels of the live frame, and Run calls a method by
// name and gives its result as text, so one expected string covers order, nesting and rounding
// together. Paint changes the frame in place, which lets a test repaint a pixel and run the same
// method again. The scene test grabs its frames instead and compares the tracker's answer with the
// scene's known disc position.
TEST(ClosenessTest, ThresholdsFollowTheSimilarity) {
  const std::pair<int32_t, int32_t> table[] = {{101, -4}, {100, 0}, {99, 4}, {90, 42}, {80, 85},
                                               {50, 212}, {1, 420},  {0, 425}, {-4, 442}};
  for (auto [similarity, threshold] : table) EXPECT_EQ(ClosenessThreshold(similarity), threshold) << similarity;
  // Thresholds are (100 - similarity) * 4.25, truncated toward zero: 99 gives 4.25, so 4, and 101
  // gives -4.25, so -4. The extremes must keep their sign, though 100 - INT32_MIN does not fit in
  // 32 bits.
  EXPECT_LT(ClosenessThreshold(INT32_MAX), 0);  // far past 100: every pixel
  EXPECT_GT(ClosenessThreshold(INT32_MIN), 442);
}

// A pixel is close when its truncated distance is below the threshold. For a threshold t of zero
// or more that equals d2 < t * t, with no root taken. A negative t needs its own answer, since its
// square is positive again: at -4, a plain d2 < 16 would turn most pixels away where all of them
// should match.
TEST(ClosenessTest, TheSquaredTestAgreesWithTheSquareRootTest) {
  const int32_t similarities[] = {INT32_MIN, -1000, -5, -4, -3, 0, 1, 37, 50, 80, 89, 90, 91, 99, 100, 101, 1000, INT32_MAX};
  // The outermost targets make channel differences whose squares overflow 32 bits, so a sum kept
  // too narrow would disagree with the oracle here.
  const int32_t targets[] = {INT32_MIN, -40000, -50, 0, 17, 128, 255, 300, 40000, INT32_MAX};
  for (int32_t s : similarities)
    for (int32_t r : targets)
      for (int32_t g : {0, 99, 255})
        for (int pixel = 0; pixel < 256; pixel += 5) {
          const ColorTarget t{r, g, 7, ClosenessThreshold(s)};
          const uint8_t rgb[3] = {uint8_t(pixel), uint8_t(255 - pixel), uint8_t(pixel / 2)};
          ASSERT_EQ(IsClose(t, rgb), IsCloseBySquareRoot(t, rgb)) << s << " " << r << " " << g << " " << pixel;
        }
}

class ColorMethodsTest : public PaintedFrameTest {
 protected:
  // The entry layout shared by SelectColorPixels and CountColorPixels. TrackColors entries have no
  // similarity, and ReplaceColorPixels entries add three replacement channels after the rect, so
  // those tests build their lists by hand.
  static Value Entry(int r, int g, int b, int similarity, Value rect) { return L({Int(r), Int(g), Int(b), Int(similarity), rect}); }
};

TEST_F(ColorMethodsTest, AnEmptyListGivesAnEmptyResult) {
  Start(4, 4);
  for (const char* method : {"SelectColorPixels", "CountColorPixels", "GetAverageColor", "ReplaceColorPixels"})
    EXPECT_EQ(Run(method, {L()}), "[]") << method;
  EXPECT_EQ(Run("TrackColors", {Int(1), L()}), "[]");
}

TEST_F(ColorMethodsTest, DistancesAtTheEdgeOfTheThreshold) {
  Start(4, 1);
  Paint(0, 0, {41, 0, 0});
  Paint(1, 0, {42, 0, 0});
  Paint(2, 0, {30, 30, 0});  // 42.4: truncated to 42, not below 42
  Paint(3, 0, {29, 29, 0});  // 41.0
  // Similarity 90 gives the threshold 42. In squares the limit is 1764: 29, 29, 0 has 1682 and
  // passes, 30, 30, 0 has 1800 and does not.
  const Value entry = Entry(0, 0, 0, 90, Rc(0, 0, 4, 1));
  EXPECT_EQ(Run("SelectColorPixels", {L({entry})}), "[[point(0, 0), point(3, 0)]]");
  // The same entry twice gives the same count twice: entries are counted independently, and a
  // pixel may count for several.
  EXPECT_EQ(Run("CountColorPixels", {L({entry, entry})}), "[2, 2]");
}

TEST_F(ColorMethodsTest, SimilarityZeroHundredAndBeyond) {
  Start(3, 1);
  Paint(0, 0, {255, 255, 255});
  Paint(1, 0, {128, 128, 128});
  Paint(2, 0, {0, 0, 0});
  const Value all = Rc(0, 0, 3, 1);
  // Similarity 0 does not mean everything: its threshold is 425, while white lies 441 from black.
  // It takes -4, with threshold 442, to reach across the whole cube.
  EXPECT_EQ(Run("SelectColorPixels", {L({Entry(0, 0, 0, 0, all)})}), "[[point(1, 0), point(2, 0)]]");
  // Similarity 100 matches nothing, not even the exact colour, because a distance of 0 is not
  // below 0. Exact matching starts at 99, and from 101 on the negative threshold takes in every
  // pixel.
  EXPECT_EQ(Run("CountColorPixels", {L({Entry(0, 0, 0, 100, all), Entry(0, 0, 0, 99, all), Entry(0, 0, 0, 101, all),
                                        Entry(0, 0, 0, -4, all), Entry(0, 0, 0, 1000000, all)})}),
            "[0, 1, 3, 3, 3]");
  // Targets are not clamped: a red of 300 is 45 from a red of 255.
  EXPECT_EQ(Run("CountColorPixels", {L({Entry(300, 255, 255, 89, all), Entry(300, 255, 255, 90, all)})}), "[1, 0]");
}

TEST_F(ColorMethodsTest, PointsComeRowByRowAndRectsAreClippedToTheFrame) {
  Start(3, 2, {9, 9, 9});
  EXPECT_EQ(Run("SelectColorPixels", {L({Entry(9, 9, 9, 50, Rc(1, 0, 3, 2))})}),
            "[[point(1, 0), point(2, 0), point(1, 1), point(2, 1)]]");
  // An empty rect and an inverted one both count nothing. The last rect's width does not fit in 32
  // bits, so the edges have to be clipped before they are subtracted.
  EXPECT_EQ(Run("CountColorPixels", {L({Entry(9, 9, 9, 50, Rc(-5, -5, 100, 100)), Entry(9, 9, 9, 50, Rc(2, 0, 2, 2)),
                                        Entry(9, 9, 9, 50, Rc(3, 2, 0, 0)), Entry(9, 9, 9, 50, Rc(INT32_MIN, 0, INT32_MAX, 1))})}),
            "[6, 0, 0, 3]");
}

TEST_F(ColorMethodsTest, AveragesTruncateAndAnEmptyRectAveragesToZero) {
  Start(3, 2);
  Paint(0, 0, {10, 0, 200});
  Paint(1, 0, {11, 1, 201});
  Paint(2, 0, {11, 1, 201});
  // Three numbers per rect in one flat list. Red is 32 / 3, so 10. The empty rect must skip the
  // division, and the rect reaching to 50 divides by the 3 pixels left after clipping, or its red
  // would be 0.
  EXPECT_EQ(Run("GetAverageColor", {L({Rc(0, 0, 3, 1), Rc(1, 1, 1, 2), Rc(0, 0, 50, 1)})}),
            "[10, 0, 200, 0, 0, 0, 10, 0, 200]");
}

TEST_F(ColorMethodsTest, ReplacementsRunInOrderAndWriteTheLowEightBits) {
  Start(2, 1);
  Paint(0, 0, {255, 0, 0});
  Paint(1, 0, {0, 255, 0});
  const Value all = Rc(0, 0, 2, 1);
  // Each entry sees what the entries before it wrote, so swapping the first two would leave pixel
  // 0 white. In the third, 256, -1 and 513 keep their low bytes 0, 255 and 1.
  EXPECT_EQ(Run("ReplaceColorPixels", {L({L({Int(255), Int(0), Int(0), Int(99), all, Int(255), Int(255), Int(255)}),
                                          L({Int(255), Int(255), Int(255), Int(99), all, Int(0), Int(0), Int(255)}),
                                          L({Int(0), Int(255), Int(0), Int(99), all, Int(256), Int(-1), Int(513)})})}),
            "[]");
  EXPECT_EQ(Live(*object).Rgb(0, 0), (host::Rgb{0, 0, 255}));  // red, then white, then blue
  EXPECT_EQ(Live(*object).Rgb(1, 0), (host::Rgb{0, 255, 1}));
}

TEST_F(ColorMethodsTest, TrackingAUniformFrameReportsTheSearchRectsCorner) {
  // Every block matches exactly here, so the first one scanned sets a record of 0 that no later
  // block can beat.
  Start(30, 25, {50, 60, 70});
  EXPECT_EQ(Run("TrackColors", {Int(2), L({L({Int(50), Int(60), Int(70), Rc(5, 3, 20, 20)})})}),
            "[[point(5, 3), 50, 60, 70, 100]]");
}

// A block replaces the record only if its d2 plus 100 is still below the record's: 390 + 100 < 500
// replaces, 400 + 100 does not. The winner therefore depends on scan order, and may be up to 100
// worse than the best block.
TEST_F(ColorMethodsTest, ARecordIsReplacedOnlyByABlockBetterByMoreThanOneHundred) {
  Start(4, 2, {200, 200, 200});
  const Value target = L({Int(0), Int(0), Int(0), Rc(0, 0, 4, 2)});
  Paint(0, 0, {20, 10, 0});  // d2 = 500, met first
  Paint(1, 0, {15, 15, 0});  // d2 = 450: not better by more than 100
  EXPECT_EQ(Run("TrackColors", {Int(1), L({target})}), "[[point(0, 0), 20, 10, 0, 94]]");
  Paint(1, 0, {19, 5, 2});  // d2 = 390: replaces
  EXPECT_EQ(Run("TrackColors", {Int(1), L({target})}), "[[point(1, 0), 19, 5, 2, 95]]");
  // At the margin itself: better by exactly 100 keeps the record, by 102 replaces it.
  Paint(1, 0, {20, 0, 0});  // d2 = 400
  EXPECT_EQ(Run("TrackColors", {Int(1), L({target})}), "[[point(0, 0), 20, 10, 0, 94]]");
  Paint(1, 0, {17, 10, 3});  // d2 = 398
  EXPECT_EQ(Run("TrackColors", {Int(1), L({target})}), "[[point(1, 0), 17, 10, 3, 95]]");
}

TEST_F(ColorMethodsTest, BlocksAverageAndTheLastRowAndColumnNeverStartOne) {
  Start(3, 3, {100, 100, 100});
  Paint(2, 2, {0, 0, 0});  // only a corner past the scan would find it exactly
  Paint(0, 0, {10, 0, 0});
  Paint(1, 0, {10, 0, 0});
  Paint(0, 1, {10, 0, 0});
  Paint(1, 1, {11, 0, 0});
  // The block's red is (10 + 10 + 10 + 11) / 4, truncated to 10, so d2 is 100 and the similarity
  // 97. A 2 by 2 block at (1, 1) would fit the rect and is still not tried.
  EXPECT_EQ(Run("TrackColors", {Int(2), L({L({Int(0), Int(0), Int(0), Rc(0, 0, 3, 3)})})}),
            "[[point(0, 0), 10, 0, 0, 97]]");
}

TEST_F(ColorMethodsTest, NoQualifyingBlockReportsMinus126) {
  Start(8, 6, {1, 2, 3});
  const Value entry = L({Int(1), Int(2), Int(3), Rc(0, 0, 8, 6)});
  const std::string untouched = "[[point(0, 0), 0, 0, 0, -126]]";
  // The frame has exactly the wanted colour, so any block tried would report 100. Size 6 fits the
  // 6 rows exactly and still yields none, as a start must lie before bottom - size. Sizes of zero
  // and below must end the call without a division or an endless scan.
  for (int s : {8, 6, 0, -1, 100}) EXPECT_EQ(Run("TrackColors", {Int(s), L({entry})}), untouched) << s;
  EXPECT_EQ(Run("TrackColors", {Int(1), L({L({Int(1), Int(2), Int(3), Rc(4, 0, 4, 6)})})}), untouched);
}

TEST_F(ColorMethodsTest, TwentyEntriesAtOnceAndMoreLeaveTheFirstTwentyAlone) {
  Start(40, 30, {0, 0, 0});
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) Paint(x, y, {uint8_t(6 * x), uint8_t(8 * y), 90});
  std::vector<Value> entries;
  // Each target is the exact colour of a painted pixel, at x = 5 * (i % 7) and y = 5 * (i % 5),
  // and the rects shrink with i, so the entries have differing answers and a mix-up between them
  // would show.
  for (int i = 0; i < 25; ++i)
    entries.push_back(L({Int(6 * (i % 7) * 5), Int(8 * (i % 5) * 5), Int(90), Rc(i, 0, 40, 30 - i)}));
  const Value all = Call(*object, "TrackColors", {Int(3), L(entries)});
  const Value first = Call(*object, "TrackColors", {Int(3), L({entries.begin(), entries.begin() + 20})});
  ASSERT_EQ(host::AsList(all)->items.size(), 25u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(Put(host::AsList(all)->items[i]), Put(host::AsList(first)->items[i])) << i;
}

// The similarity is 100 - sqrt(record) * 100 / 442, truncated toward zero. A record of 1000000
// gives 100 - 226.2, so -126, the value reported when no block qualified.
TEST(TrackColorsTest, SimilarityOfARecord) {
  // 48841 = 221 squared: 50 with the divisor 442 (49 with 441).
  const std::pair<uint32_t, int32_t> table[] = {{0, 100},           {1, 99}, {100, 97},          {10000, 77},
                                                {48841, 50},        {3 * 255 * 255, 0}, {1000000, -126}};
  for (auto [record, similarity] : table) EXPECT_EQ(TrackSimilarity(record), similarity) << record;
}

using SceneTrackingTest = HostTest;

TEST_F(SceneTrackingTest, TrackingTheRedDiscAgreesWithTheScenesGroundTruth) {
  auto& object = NewObject();
  Call(object, "InitVideo", {Int(1), Rc(0, 0, 320, 240), Int(0)});
  for (int64_t frame = 0; frame < 40; ++frame) {
    Call(object, "GrabOneFrame");
    // The grab comes before this skip, so the video advances on every pass and the loop's frame
    // number stays in step with the scene's truth.
    if (frame % 8) continue;
    const Value found = Call(object, "TrackColors", {Int(4), L({L({Int(220), Int(40), Int(40), Rc(0, 0, 320, 240)})})});
    const Value& item = host::AsList(found)->items[0];
    const auto corner = std::get<host::PointValue>(host::AsList(item)->items[0]);
    // The first block within 100 squared units of the colour keeps the
    // record: near the disc's edge, not always exactly inside it.
    EXPECT_GE(*host::AsInteger(host::AsList(item)->items[4]), 97);
    const auto disc = kelvora::capture::scene::TruthOf(frame, 320, 240).discs[0];
    // The block's centre lies in the disc.
    const double dx = corner.x + 2 - disc.x, dy = corner.y + 2 - disc.y;
    EXPECT_LE(dx * dx + dy * dy, double(disc.radius * disc.radius)) << "frame " << frame;
  }
  Call(object, "CleanUp");
}

}  // namespace
}  // namespace kelvora::testing
