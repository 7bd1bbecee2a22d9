// ShowVideo through the real host: pairs of rects from the live frame to
// the stage, copied, stretched and mirrored.
#include "tests/host_fixture.h"

namespace kelvora::testing {
namespace {

// Fixture with a started 64 x 48 video, one frame grabbed before each test, and every stage pixel
// set to 1,2,3 so that a pixel ShowVideo left alone can be told from a drawn one.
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
    // Has to come before the base TearDown, which fails the test if a capture is still open.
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
  // Right and bottom are exclusive: 10 + 64 = 74 and 10 + 48 = 58, so this is the first pixel past
  // the far corner.
  EXPECT_EQ(stage.Get(74, 58), (host::Rgb{1, 2, 3}));
}

TEST_F(ShowVideoTest, OtherSizesStretchWholeRowsAndColumnsAndNegativeWidthsMirror) {
  // Two source and target pairs. The second target runs from 132 back to 100, width -32, so it
  // fills columns 100 to 131 and column 100 shows source column 31.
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
  // The third rect has no partner; had it been drawn as a target, this corner would have changed.
  EXPECT_EQ(stage.Get(0, 0), (host::Rgb{1, 2, 3}));
}

TEST_F(ShowVideoTest, NothingIsDrawnWithoutAStartedVideo) {
  Call(*object, "CleanUp");
  Show({Rc(0, 0, 64, 48), Rc(0, 0, 64, 48)});
  // This object never had InitVideo called, whereas the first one was started and then closed.
  auto& fresh = NewObject();
  Call(fresh, "ShowVideo", {L({Rc(0, 0, 64, 48), Rc(0, 0, 64, 48)})});
  EXPECT_EQ(stage.Get(5, 5), (host::Rgb{1, 2, 3}));
}

}  // namespace
}  // namespace kelvora::testing
