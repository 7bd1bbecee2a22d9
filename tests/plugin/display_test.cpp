// ShowVideo through the real host: pairs of rects from the live frame to
// the stage, copied, stretched and mirrored.
#include "tests/host_fixture.h"

namespace kelvora::testing {
namespace {

class ShowVideoTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    object = &NewObject();
    Call(*object, "InitVideo", {Int(1), Rc(0, 0, 64, 48), Int(0)});
    Call(*object, "GrabOneFrame");
    stage.Fill(host::Rgb{1, 2, 3});
  }
  void TearDown() override {
    Call(*object, "CleanUp");
    HostTest::TearDown();
  }
  void Show(std::vector<Value> rects) { Call(*object, "ShowVideo", {L(std::move(rects))}); }
  host::XtraInstance* object = nullptr;
};

TEST_F(ShowVideoTest, EqualSizesAreCopiedToTheTargetCorner) {
  Show({Rc(0, 0, 64, 48), Rc(10, 10, 74, 58)});
  const Frame live = Live(*object);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(stage.Get(10 + x, 10 + y), live.Rgb(x, y)) << x << "," << y;
  EXPECT_EQ(stage.Get(9, 9), (host::Rgb{1, 2, 3}));
  EXPECT_EQ(stage.Get(74, 58), (host::Rgb{1, 2, 3}));
}

TEST_F(ShowVideoTest, OtherSizesStretchWholeRowsAndColumnsAndNegativeWidthsMirror) {
  Show({Rc(0, 0, 32, 24), Rc(0, 0, 64, 48), Rc(0, 0, 32, 24), Rc(132, 100, 100, 124)});
  const Frame live = Live(*object);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(stage.Get(x, y), live.Rgb(x / 2, y / 2)) << x << "," << y;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(stage.Get(100 + x, 100 + y), live.Rgb(31 - x, y)) << x << "," << y;
}

TEST_F(ShowVideoTest, HeightsAreTakenWithoutSignAndAnOddLastRectDrawsNothing) {
  // Top and bottom swapped: the same size, so a plain copy at (left, top).
  Show({Rc(0, 0, 16, 16), Rc(20, 36, 36, 20), Rc(0, 0, 64, 48)});
  const Frame live = Live(*object);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(stage.Get(20 + x, 36 + y), live.Rgb(x, y));
  EXPECT_EQ(stage.Get(0, 0), (host::Rgb{1, 2, 3}));
}

// The stage's fill waits for the first use of its pixels: a blit that
// writes every stage pixel drops it, one that leaves any pixel unwritten
// (here the source rect starts a column left of the frame) shows it there.
TEST_F(ShowVideoTest, TheStagesFillShowsWhereverTheVideoLeavesAPixelUnwritten) {
  const Frame live = Live(*object);
  auto videoAt = [&](int x, int y, int left) {  // the frame pixel a stage pixel maps onto
    return live.Rgb(left + (2 * x + 1) * 64 / (2 * 320), (2 * y + 1) * 48 / (2 * 240));
  };
  Show({Rc(0, 0, 64, 48), Rc(0, 0, 320, 240)});
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) ASSERT_EQ(stage.Get(x, y), videoAt(x, y, 0)) << x << "," << y;

  stage.Fill(host::Rgb{4, 5, 6});
  Show({Rc(-1, 0, 63, 48), Rc(0, 0, 320, 240)});
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(stage.Get(x, y), (x < 5 ? host::Rgb{4, 5, 6} : videoAt(x, y, -1))) << x << "," << y;
}

TEST_F(ShowVideoTest, NothingIsDrawnWithoutAStartedVideo) {
  Call(*object, "CleanUp");
  Show({Rc(0, 0, 64, 48), Rc(0, 0, 64, 48)});
  auto& fresh = NewObject();
  Call(fresh, "ShowVideo", {L({Rc(0, 0, 64, 48), Rc(0, 0, 64, 48)})});
  EXPECT_EQ(stage.Get(5, 5), (host::Rgb{1, 2, 3}));
}

}  // namespace
}  // namespace kelvora::testing

namespace kelvora::testing {
namespace {

using PixelsTest = PaintedFrameTest;

TEST_F(PixelsTest, ReadersAnswerInListAndRowOrderAndLeaveOutPixelsOutsideTheFrame) {
  Start(6, 3);
  Paint(0, 0, {10, 20, 31});
  Paint(5, 2, {255, 255, 254});
  Paint(1, 0, {1, 2, 3});
  Paint(0, 1, {4, 5, 6});
  Paint(1, 1, {7, 8, 9});
  EXPECT_EQ(Run("GetGrays", {L({Pt(0, 0), Pt(5, 2), Pt(6, 0), Pt(-1, 0), Pt(0, 3)})}), "[20, 254]");
  EXPECT_EQ(Run("GetColors", {L({Pt(0, 0), Pt(5, 2)})}), "[10, 20, 31, 255, 255, 254]");
  EXPECT_EQ(Run("GetColors", {L()}), "[]");
  EXPECT_EQ(Run("GetAllGrays", {Rc(0, 0, 2, 2)}), "[20, 2, 5, 8]");
  EXPECT_EQ(Run("GetAllColors", {Rc(0, 0, 2, 1)}), "[10, 20, 31, 1, 2, 3]");
  EXPECT_EQ(Run("GetAllColors", {Rc(4, 4, 4, 9)}), "[]");
  EXPECT_EQ(Run("GetAllGrays", {Rc(5, 2, 99, 99)}), "[254]");  // clipped to the frame
}

TEST_F(PixelsTest, PaintingTheLiveFrameBlendsByOpacity) {
  Start(4, 2, {100, 100, 100});
  auto entry = [](int x, int y, int r, int g, int b, int alfa) { return L({Pt(x, y), Int(r), Int(g), Int(b), Int(alfa)}); };
  EXPECT_EQ(Run("SetColors", {Int(2), L({entry(0, 0, 201, 7, 255, 100), entry(1, 0, 201, 7, 255, 0),
                                         entry(2, 0, 201, 0, 255, 50), entry(4, 0, 1, 1, 1, 100),
                                         L({Pt(3, 1), Int(9), Int(9), Int(9)})})}),
            "[]");
  const Frame f = Live(*object);
  EXPECT_EQ(f.Rgb(0, 0), (host::Rgb{201, 7, 255}));
  EXPECT_EQ(f.Rgb(1, 0), (host::Rgb{100, 100, 100}));
  EXPECT_EQ(f.Rgb(2, 0), (host::Rgb{150, 50, 177}));
  EXPECT_EQ(f.Rgb(3, 1), (host::Rgb{100, 100, 100}));  // an entry of four items is left out
  EXPECT_EQ(f.At(0, 0)[0], 0);  // byte 0 untouched
  EXPECT_EQ(Run("SetColors", {Int(3), L({entry(0, 1, 1, 2, 3, 100)})}), "[]");
  EXPECT_EQ(f.Rgb(0, 1), (host::Rgb{100, 100, 100}));
}

TEST_F(PixelsTest, PaintingTheStageChangesOnlyThePaintedPixels) {
  Start(4, 4);
  for (int y = 0; y < stage.height(); ++y)
    for (int x = 0; x < stage.width(); ++x) stage.Set(x, y, {uint8_t(x), uint8_t(y), 77});
  std::vector<host::Rgb> before;
  for (int y = 0; y < stage.height(); ++y)
    for (int x = 0; x < stage.width(); ++x) before.push_back(stage.Get(x, y));
  Run("SetColors", {Int(1), L({L({Pt(3, 5), Int(255), Int(0), Int(0), Int(100)}),
                               L({Pt(300, 200), Int(0), Int(0), Int(255), Int(50)}),
                               L({Pt(5000, 5000), Int(1), Int(1), Int(1), Int(100)})})});
  for (int y = 0; y < stage.height(); ++y)
    for (int x = 0; x < stage.width(); ++x) {
      host::Rgb want = before[size_t(y * stage.width() + x)];
      if (x == 3 && y == 5) want = {255, 0, 0};
      if (x == 300 && y == 200) want = {uint8_t(uint8_t(300) / 2), uint8_t(200 / 2), uint8_t((77 + 255) / 2)};
      ASSERT_EQ(stage.Get(x, y), want) << x << "," << y;
    }
  std::vector<host::Rgb> painted;
  for (int y = 0; y < stage.height(); ++y)
    for (int x = 0; x < stage.width(); ++x) painted.push_back(stage.Get(x, y));
  Run("SetColors", {Int(1), L()});  // no points: nothing drawn
  for (int y = 0; y < stage.height(); ++y)
    for (int x = 0; x < stage.width(); ++x) ASSERT_EQ(stage.Get(x, y), painted[size_t(y * stage.width() + x)]);
}

// A host that takes a list's integers many at a time gets the same lists
// as one that takes them one by one: the same items in the same order,
// where a list mixes integers with points and lists, and where it holds
// more integers than go in at once.
TEST_F(PixelsTest, ResultListsAreTheSameWhereTheHostTakesIntegersOnlyOneByOne) {
  constexpr int kWidth = 61, kHeight = 23;
  auto paint = [&](host::XtraInstance& o) {
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 1; c <= 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          const_cast<unsigned char*>(Live(o).At(x, y))[c] = uint8_t(seed >> 24);
        }
  };
  Start(kWidth, kHeight);
  paint(*object);
  host.FailServiceRequest(IID_IMoaMmListIntegers, kMoaErr_BadInterface);
  host::XtraInstance& oneByOne = NewObject();
  Call(oneByOne, "InitVideo", {Int(0), Rc(0, 0, kWidth, kHeight), Int(0)});
  paint(oneByOne);

  const Value whole = Rc(0, 0, kWidth, kHeight);
  const std::vector<std::pair<std::string, std::vector<Value>>> calls = {
      {"GetAllColors", {whole}},
      {"GetAllGrays", {Rc(3, 2, 50, 20)}},
      {"GetColors", {L({Pt(0, 0), Pt(60, 22), Pt(61, 0), Pt(7, 9)})}},
      {"FollowAreas", {L({Rc(3, 3, 9, 9), whole, Rc(20, 5, 26, 11), Rc(10, 0, 40, 23)})}},
      {"TrackColors", {Int(2), L({L({Int(200), Int(10), Int(90), whole}), L({Int(5), Int(250), Int(5), whole})})}},
  };
  for (const auto& [method, args] : calls) {
    const std::string fast = Put(Call(*object, method, args));
    EXPECT_EQ(fast, Put(Call(oneByOne, method, args))) << method;
    EXPECT_NE(fast, "[]") << method;
  }
  const Value all = Call(*object, "GetAllColors", {whole});
  ASSERT_EQ(host::AsList(all)->items.size(), size_t(kWidth * kHeight * 3));
  EXPECT_EQ(host::AsList(all)->items.back(), Value{int32_t(Live(*object).Rgb(kWidth - 1, kHeight - 1).b)});
  Call(oneByOne, "CleanUp");
}

}  // namespace
}  // namespace kelvora::testing
