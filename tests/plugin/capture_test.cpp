// InitVideo, CleanUp and the grabs, through the real host, on the test
// scene, on a movie file made here with ffmpeg, and on the stage.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/capture/capture_platform.h"
#include "platform/capture/media/media_source.h"
#include "platform/capture/test_scene.h"
#include "platform/parallel/row_bands.h"
#include "tests/host_fixture.h"
#include "tests/temporary_folder.h"

namespace kelvora::testing {
namespace {

namespace fs = std::filesystem;

// Adds one shorthand to the host fixture, and the tests then look at two sides of an object: the
// picture through Live or FrameOf, and the object's own fields through RecordOf. Counts such as
// OpenInstances belong to the capture layer, not to an object, so a test that starts capture must
// also end it.
class CaptureTest : public HostTest {
 protected:
  // Hands the arguments over in the order InitVideo takes them and returns its answer unjudged: a
  // good start puts "0", a failed one is void, and each test checks for the one it expects.
  Value Start(host::XtraInstance& object, int method, Value rect, int videoSource = 0) {
    return Call(object, "InitVideo", {Int(method), rect, Int(videoSource)});
  }
};

// Rects are left, top, right, bottom, so 330 - 10 gives the width of 320 and 260 - 20 the height
// of 240. The offset of the rect must not enter the buffer size.
TEST_F(CaptureTest, StageWindowModeMakesFiveBuffersOfTheRectAndOpensNoGrabber) {
  auto& object = NewObject();
  EXPECT_EQ(Put(Start(object, 0, Rc(10, 20, 330, 260))), "0");
  const TStdXtra& x = RecordOf(object);
  EXPECT_EQ(x.video, 0);
  EXPECT_EQ(x.gSeqGrabber, nullptr);
  EXPECT_EQ(kelvora::capture::OpenInstances(), 0);
  for (GWorldPtr world : {x.videogworld, x.videogworld2, x.videogworld3, x.videogworld4, x.videogworld5}) {
    // The assertion comes before the size checks because a missing buffer has no width or height
    // to read.
    const Frame f = FrameOf(world);
    ASSERT_TRUE(f);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
  }
  Call(object, "CleanUp");
  // Releasing the buffer is not enough: the field must be null again, as later calls on the object
  // have to see that there is nothing to grab into.
  EXPECT_EQ(RecordOf(object).videogworld, nullptr);
}

TEST_F(CaptureTest, AnyNonZeroMethodStartsLiveCaptureAndCountsAsOne) {
  // 7 stands for any value other than 0 and 1. The video field must read 1 for both, so it records
  // the mode and is not a copy of the argument.
  for (int method : {1, 7}) {
    auto& object = NewObject();
    EXPECT_EQ(Put(Start(object, method, Rc(0, 0, 640, 480))), "0");
    EXPECT_EQ(RecordOf(object).video, 1);
    EXPECT_NE(RecordOf(object).gSeqGrabber, nullptr);
    EXPECT_NE(RecordOf(object).digi, nullptr);
    EXPECT_EQ(Live(object).width, 640);
    Call(object, "CleanUp");
    // Checked inside the loop, so the start with 7 begins with no grabber left open by the start
    // with 1.
    EXPECT_EQ(kelvora::capture::OpenInstances(), 0);
  }
}

TEST_F(CaptureTest, TestSceneFramesLandInTheLiveFrameOneFramePerGrab) {
  auto& object = NewObject();
  Start(object, 1, Rc(10, 20, 170, 140));  // a non-zero origin: buffer (0, 0) is still the top-left
  // Scene frames are numbered from the start of the capture: the first grab gives frame 0 and each
  // further grab advances by exactly one. The rect is 170 - 10 = 160 wide and 140 - 20 = 120 high.
  for (int64_t n = 0; n < 3; ++n) {
    Call(object, "GrabOneFrame");
    const auto expected = SceneFrame(n, 160, 120);
    ExpectPixels(Live(object), [&](int x, int y) { return At(expected, 160, x, y); });
  }
  // The ground truth says where the red disc is: its centre is red.
  const auto truth = kelvora::capture::scene::TruthOf(2, 160, 120);
  // The three grabs showed frames 0, 1 and 2, so the truth has to be asked for frame 2 at the same
  // size; another frame number would give a disc centre that has moved away.
  EXPECT_EQ(Live(object).Rgb(truth.discs[0].x, truth.discs[0].y), (host::Rgb{220, 40, 40}));
  Call(object, "CleanUp");
}

TEST_F(CaptureTest, TheSceneMovesAndKeepsItsStillRegion) {
  // The two truths are 30 frames apart, and a disc counts as moved if either coordinate differs,
  // since one may travel along a single axis.
  const auto a = kelvora::capture::scene::TruthOf(0, 320, 240), b = kelvora::capture::scene::TruthOf(30, 320, 240);
  for (size_t i = 0; i < a.discs.size(); ++i)
    EXPECT_TRUE(a.discs[i].x != b.discs[i].x || a.discs[i].y != b.discs[i].y) << a.discs[i].name;
  const auto f0 = SceneFrame(0, 320, 240), f1 = SceneFrame(77, 320, 240);
  // The still region excludes its right column and bottom row, so the loops stop short of them;
  // those pixels may change between frames 0 and 77.
  for (int y = a.still.top; y < a.still.bottom; ++y)
    for (int x = a.still.left; x < a.still.right; ++x) ASSERT_EQ(At(f0, 320, x, y), At(f1, 320, x, y));
}

// Split over threads, each band draws the still picture and the parts of
// the square and discs in its rows: the same bytes as on one thread,
// bands crossing the discs.
TEST_F(CaptureTest, TheSceneDrawnInBandsIsTheSceneDrawnWhole) {
  // The banding setting outlasts the call, so the same frame is drawn under two settings one after
  // the other, and the test's own setting is replaced before the comparison.
  kelvora::SetBanding(1, -1);
  // 203 rows do not divide by 4 and 321 is odd, so the bands cannot all be of equal height, and a
  // rounding slip at a band's edge would leave a row missing or drawn twice.
  const auto whole = SceneFrame(5, 321, 203);
  kelvora::SetBanding(4, 1);
  const auto banded = SceneFrame(5, 321, 203);
  kelvora::SetBanding(0, -1);
  EXPECT_TRUE(whole == banded);
}

// A weighted blend of one frame into an accumulator, in exact arithmetic.
void BlendOracle(std::vector<double>& acc, const std::vector<unsigned char>& frame, double w) {
  // Every fourth byte, starting with byte 0, carries no colour and is left out. For the rest, the
  // new frame gets w parts of 65535 and the old value the remainder: 255 blended into 0 at 32500
  // gives about 126.46, kept as a fraction for the next blend.
  for (size_t i = 0; i < acc.size(); ++i)
    if (i % 4 != 0) acc[i] = (frame[i] * w + acc[i] * (65535.0 - w)) / 65535.0;
}

// The oracle keeps fractions through all blends and is rounded only here, whereas the buffers
// under test hold whole bytes after each blend. The tolerance of 1 per channel covers that
// difference. Bytes 1, 2 and 3 of a pixel are red, green and blue.
void ExpectNear(const Frame& f, const std::vector<double>& oracle, int width) {
  ExpectPixels(
      f,
      [&](int x, int y) {
        const double* p = oracle.data() + 4 * (y * width + x);
        return host::Rgb{uint8_t(std::lround(p[1])), uint8_t(std::lround(p[2])), uint8_t(std::lround(p[3]))};
      },
      1);
}

TEST_F(CaptureTest, AveragingWithinOneCallWeighsFrameKBy65000OverK) {
  auto& object = NewObject();
  Start(object, 1, Rc(0, 0, 96, 64));
  // Averaging method 1 over three frames, all grabbed within this single call, so it uses up scene
  // frames 0, 1 and 2.
  Call(object, "GrabSomeFrames", {Int(1), Int(3)});
  const auto f0 = SceneFrame(0, 96, 64);
  // Frame 0 goes in whole, with no weight. Only from the second frame on is there a blend: 65000 /
  // 2 = 32500, then 65000 / 3 = 21666 with the fraction dropped.
  std::vector<double> acc(f0.begin(), f0.end());
  BlendOracle(acc, SceneFrame(1, 96, 64), 32500);
  BlendOracle(acc, SceneFrame(2, 96, 64), 21666);
  ExpectNear(Live(object), acc, 96);
  // The accumulator is videogworld3, and the finished average must stand both there and in the
  // live frame.
  ExpectNear(FrameOf(RecordOf(object).videogworld3), acc, 96);

  // Frames 0 and 1 averaged in a call of their own: no blend for 1 or 0.
  for (int frames : {1, 0}) {
    Call(object, "GrabSomeFrames", {Int(1), Int(frames)});
    // The first call took frames 0 to 2, so the call with 1 shows frame 3. The call with 0 still
    // grabs one frame, which is frame 4. With nothing to blend, the comparison is exact.
    const auto only = SceneFrame(frames == 1 ? 3 : 4, 96, 64);
    ExpectPixels(Live(object), [&](int x, int y) { return At(only, 96, x, y); });
  }
  Call(object, "CleanUp");
}

// Frames alternating black and white make every weight show: with 65000 / k
// the average of black, white, black is exactly 84 in every channel (the
// blend rounds (s w + d (65535 - w) + 32767) / 65535): 126 after the white
// frame at 32500, then 84 after the black one at 21666.
TEST(AveragingTest, BlackWhiteBlackAveragesToExactly84) {
  const TemporaryFolder temporary;
  const fs::path clip = temporary.path() / "bwb.mov";
  // geq computes each pixel from the frame number N: mod(N,2) is 0, 1, 0 for the three frames,
  // giving 0, 255, 0 in every channel. PNG compression is lossless, so these values reach the
  // blend unchanged.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i \"nullsrc=size=16x8:rate=10,format=rgb24,geq=r='255*mod(N,2)':"
                         "g='255*mod(N,2)':b='255*mod(N,2)'\" -frames:v 3 -c:v png " + clip.string()).c_str()),
            0);
  // There is no fixture here, so the test sets up its own host. It is declared before the library
  // and the object, which makes it the last of the three to be destroyed.
  host::Host host;
  std::string why;
  auto library = host::XtraLibrary::Open(host, KELVORA_XTRA_PATH, &why);
  ASSERT_TRUE(library) << why;
  kelvora::capture::SetCameraSearch(false);
  // The result of 84 depends on the call taking frames 0, 1 and 2 with none skipped or repeated,
  // so pacing, file and source are all settled before InitVideo starts the capture.
  kelvora::capture::SetPacing(kelvora::capture::Pacing::kStep);
  kelvora::capture::SetMovieFile(clip.string());
  kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kMovieFile, ""});
  auto object = library->NewInstance(&why);
  ASSERT_TRUE(object) << why;
  Value result;
  object->Call("InitVideo", {Int(1), Rc(0, 0, 16, 8), Int(0)}, &result);
  object->Call("GrabSomeFrames", {Int(1), Int(3)}, &result);
  // No tolerance here, unlike ExpectNear: the arithmetic is known down to its rounding, so a
  // weight that is only nearly right must fail.
  ExpectPixels(FrameOf(RecordOf(*object).videogworld), [](int, int) { return host::Rgb{84, 84, 84}; });
  object->Call("CleanUp", {}, &result);
  // The object goes before the file and source choice are put back. Those choices are not tied to
  // this host, and tests running later in the same process would otherwise start on the deleted
  // clip.
  object.reset();
  kelvora::capture::SetMovieFile("");
  kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kTestScene, ""});
}

TEST_F(CaptureTest, RunningAverageBlendsEachCallIntoTheKeptAccumulator) {
  auto& object = NewObject();
  Start(object, 1, Rc(0, 0, 64, 48));
  // Four bytes for each pixel, the unused one included, to match the layout BlendOracle walks.
  std::vector<double> acc(4 * 64 * 48, 0.0);  // black at InitVideo
  for (int64_t n = 0; n < 3; ++n) {
    // With method 2 the second number sets the weight and not how many frames to grab: each call
    // takes a single frame, as the loop's n shows. At 5 the weight is 15728, about 24 percent of
    // 65535, so roughly 76 percent of the kept picture survives each call.
    Call(object, "GrabSomeFrames", {Int(2), Int(5)});
    BlendOracle(acc, SceneFrame(n, 64, 48), 15728);
  }
  ExpectNear(Live(object), acc, 64);

  // frames = 1, and frames below 1 taken as 1: the new frame replaces all.
  for (int frames : {1, 0, -5}) Call(object, "GrabSomeFrames", {Int(2), Int(frames)});
  // The loop above used frames 0 to 2 and the three replacing calls one each, 3, 4 and 5. At full
  // weight nothing of the earlier pictures remains, so the check is exact.
  const auto last = SceneFrame(5, 64, 48);
  ExpectPixels(Live(object), [&](int x, int y) { return At(last, 64, x, y); });
  Call(object, "CleanUp");
}

TEST_F(CaptureTest, OtherAveragingMethodsChangeNoBufferAndGrabOneFrameLeavesTheAccumulator) {
  auto& object = NewObject();
  Start(object, 1, Rc(0, 0, 32, 32));
  Call(object, "GrabSomeFrames", {Int(2), Int(1)});  // accumulator := frame 0
  const auto frame0 = SceneFrame(0, 32, 32);
  // Method 3 is neither of the two averaging methods. The 10 must have no effect: the live frame
  // still shows frame 0.
  Call(object, "GrabSomeFrames", {Int(3), Int(10)});
  ExpectPixels(Live(object), [&](int x, int y) { return At(frame0, 32, x, y); });
  Call(object, "GrabOneFrame");  // frame 1: no idle was spent by method 3
  const auto frame1 = SceneFrame(1, 32, 32);
  ExpectPixels(Live(object), [&](int x, int y) { return At(frame1, 32, x, y); });
  // GrabOneFrame writes the live frame only. A later call with method 2 would therefore blend onto
  // frame 0 here, not onto the frame 1 that was shown in between.
  ExpectPixels(FrameOf(RecordOf(object).videogworld3), [&](int x, int y) { return At(frame0, 32, x, y); });
  Call(object, "CleanUp");
}

TEST_F(CaptureTest, StageWindowGrabsCopyTheStageUnderTheRect) {
  // Each stage pixel encodes its own position, so a copy taken from the wrong place shows up as
  // wrong colours. The bytes wrap at 256, which still tells apart any shift smaller than that.
  for (int y = 0; y < stage.height(); ++y)
    for (int x = 0; x < stage.width(); ++x) stage.Set(x, y, host::Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)});
  auto& object = NewObject();
  Start(object, 0, Rc(10, 20, 74, 68));
  Call(object, "GrabOneFrame");
  // Buffer pixel (0, 0) is stage pixel (10, 20), the rect's top-left; the buffer is 64 by 48.
  ExpectPixels(Live(object), [&](int x, int y) { return stage.Get(10 + x, 20 + y); });

  stage.Fill(host::Rgb{1, 2, 3});
  // A new colour proves that the stage is read again. Averaging cannot disturb it: a value v
  // blended with itself is (65535 v + 32767) / 65535, which in whole numbers is v again.
  Call(object, "GrabSomeFrames", {Int(1), Int(10)});
  ExpectPixels(Live(object), [&](int, int) { return host::Rgb{1, 2, 3}; });
  Call(object, "CleanUp");
}

// Two objects in stage-window mode: each grab fills the caller's own live
// frame, ShowVideo draws the caller's, and one object's CleanUp leaves the
// other seeing the stage.
TEST_F(CaptureTest, TwoStageWindowObjectsEachGrabIntoTheirOwnFrame) {
  for (int y = 0; y < stage.height(); ++y)
    for (int x = 0; x < stage.width(); ++x) stage.Set(x, y, host::Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)});
  auto& a = NewObject();
  auto& b = NewObject();
  Start(a, 0, Rc(0, 0, 32, 24));
  Start(b, 0, Rc(100, 50, 132, 74));  // started last
  // The later-started object grabs first and the earlier one last, so a frame pointer shared
  // between objects and set by the latest start would put A's picture into B's buffer.
  Call(b, "GrabOneFrame");
  Call(a, "GrabOneFrame");
  ExpectPixels(Live(a), [&](int x, int y) { return stage.Get(x, y); });
  ExpectPixels(Live(b), [&](int x, int y) { return stage.Get(100 + x, 50 + y); });
  // A's live frame, not B's, goes to the stage.
  Call(a, "ShowVideo", {L({Rc(0, 0, 32, 24), Rc(200, 200, 232, 224)})});
  // Before the draw, stage pixel (200, 200) held (200, 200, 0), and it must now hold (0, 0, 0)
  // from A's top-left. An untouched stage therefore cannot pass, and B's picture would start with
  // 100 and 50.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(stage.Get(200 + x, 200 + y), (host::Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)})) << x << "," << y;
  // B is cleaned up while A is still running; anything the two share for reading the stage has to
  // survive until A is done as well.
  Call(b, "CleanUp");
  stage.Fill(host::Rgb{7, 8, 9});
  Call(a, "GrabOneFrame");
  ExpectPixels(Live(a), [&](int, int) { return host::Rgb{7, 8, 9}; });
  Call(a, "CleanUp");
}

// One simulated failure and the exact alert text it must produce.
struct FaultCase {
  kelvora::capture::Fault fault;
  const char* message;
};

TEST_F(CaptureTest, EachStartFailureAlertsWithItsMessageAndAsksTheMovieToQuit) {
  const FaultCase cases[] = {
      {kelvora::capture::Fault::kNoPlatform, "This Xtra requires the QuickTime extension. install it and try again."},
      {kelvora::capture::Fault::kNoGrabber, "Couldn't find a Sequence Grabber Component to open."},
      {kelvora::capture::Fault::kGrabberWontOpen, "Couldn't open the Sequence Grabber Component."},
      {kelvora::capture::Fault::kGrabberWontInitialize, "Couldn't intialize the Sequence Grabber."},
      {kelvora::capture::Fault::kNoVideoChannel, "Couldn't open a video channel."},
  };
  for (const FaultCase& c : cases) {
    // Exactly one fault may be active in each round. If an earlier one stayed set, the start could
    // fail at that step and show its message instead of the one expected.
    kelvora::capture::ClearFaults();
    kelvora::capture::SetFault(c.fault, true);
    // The host's movie keeps alerts and the quit flag from round to round. Clearing both lets the
    // checks demand exactly one alert and a quit request made by this start.
    host.movie().alerts.clear();
    host.movie().quitRequested = false;
    auto& object = NewObject();
    EXPECT_TRUE(host::IsVoid(Start(object, 1, Rc(0, 0, 32, 32))));
    EXPECT_EQ(host.movie().alerts, std::vector<std::string>{c.message});
    EXPECT_TRUE(host.movie().quitRequested);
    Call(object, "CleanUp");
  }
}

TEST_F(CaptureTest, AnEmptyRectEndsInTheBufferAlertInEitherMode) {
  for (int method : {0, 1}) {
    host.movie().alerts.clear();
    auto& object = NewObject();
    // 50 - 50 leaves a width of 0 while the height is 40: one empty side is enough to fail. With
    // method 1 the failure must also end in this alert and a void answer.
    EXPECT_TRUE(host::IsVoid(Start(object, method, Rc(50, 50, 50, 90))));
    EXPECT_EQ(host.movie().alerts,
              std::vector<std::string>{"Couldn't create an off screen buffer, maybe there is not enough memory."});
    Call(object, "GrabOneFrame");  // nothing to grab into: nothing happens
  }
}

TEST_F(CaptureTest, ARefusedFrameRateBeepsAndTheStartGoesOn) {
  kelvora::capture::SetFault(kelvora::capture::Fault::kFrameRateRefused, true);
  // The beep counter runs on across tests, so only the difference from here is meaningful.
  const int before = SysBeepsSounded();
  auto& object = NewObject();
  EXPECT_EQ(Put(Start(object, 1, Rc(0, 0, 16, 16))), "0");
  // One beep and no alert: a refused rate is not a failed start, and InitVideo has still answered
  // "0".
  EXPECT_EQ(SysBeepsSounded(), before + 1);
  EXPECT_TRUE(host.movie().alerts.empty());
}

TEST_F(CaptureTest, ASecondStartClosesTheFirstAndDestroyingTheObjectCleansUp) {
  // Taken before any start, so that the checks below hold whatever depth earlier code in the
  // process has left.
  const int depth = kelvora::capture::StartDepth();
  {
    auto& object = NewObject();
    Start(object, 1, Rc(0, 0, 16, 16));
    // The number itself does not matter, only that the second start leaves it unchanged, which
    // means the first capture was closed.
    const int open = kelvora::capture::OpenInstances();
    Start(object, 1, Rc(0, 0, 24, 24));
    EXPECT_EQ(kelvora::capture::OpenInstances(), open);
    // One above the baseline after two starts: the second start has balanced the first before
    // counting itself.
    EXPECT_EQ(kelvora::capture::StartDepth(), depth + 1);
    EXPECT_EQ(Live(object).width, 24);
    // The fixture's list owns the object, so this destroys it and the reference named object must
    // not be used from here on.
    objects.clear();  // no CleanUp: destruction closes the capture
  }
  EXPECT_EQ(kelvora::capture::OpenInstances(), 0);
  EXPECT_EQ(kelvora::capture::StartDepth(), depth);
}

TEST_F(CaptureTest, MethodsBeforeInitVideoAndAfterCleanUpDoNothing) {
  auto& object = NewObject();
  // Runs the same checks in two states, never started and already cleaned up. CleanUp is called
  // last, so the second run also covers cleaning up twice in a row.
  auto nothingHappens = [&](const char* when) {
    // Comparing the whole record byte for byte catches a change to any field, including ones no
    // test names.
    const std::vector<unsigned char> before = RecordBytes(object);
    const int beeps = SysBeepsSounded() + MessageBeepsSounded();
    EXPECT_TRUE(host::IsVoid(Call(object, "GrabOneFrame"))) << when;
    EXPECT_TRUE(host::IsVoid(Call(object, "GrabSomeFrames", {Int(2), Int(3)}))) << when;
    EXPECT_TRUE(host::IsVoid(Call(object, "CleanUp"))) << when;
    EXPECT_EQ(RecordBytes(object), before) << when << ": the object changed";
    EXPECT_EQ(kelvora::capture::OpenInstances(), 0) << when << ": capture opened";
    EXPECT_EQ(SysBeepsSounded() + MessageBeepsSounded(), beeps) << when;
    EXPECT_TRUE(host.movie().alerts.empty()) << when;
  };
  nothingHappens("before InitVideo");
  Start(object, 1, Rc(0, 0, 16, 16));
  Call(object, "CleanUp");
  nothingHappens("after CleanUp");
}

// A short movie made with ffmpeg's own test source, stored losslessly so
// that its decoded pixels are exact.
class MovieFileTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    movie = (folder / "testsrc.mov").string();
    // The first command makes the movie and the second has ffmpeg decode it to plain RGB. The
    // expected pixels thus come from a decoder run outside the code under test.
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 4 -c:v png " +
                             movie + " && ffmpeg -v error -y -i " + movie + " -f rawvideo -pix_fmt rgb24 " +
                             (folder / "frames.rgb").string();
    ASSERT_EQ(std::system(make.c_str()), 0) << "ffmpeg could not make the test movie";
    std::ifstream in(folder / "frames.rgb", std::ios::binary);
    decoded.assign(std::istreambuf_iterator<char>(in), {});
    // Four frames of 64 by 48 pixels at 3 bytes each are 36864 bytes. Decoded indexes without
    // checks and relies on this size.
    ASSERT_EQ(decoded.size(), 4u * 64 * 48 * 3);
  }
  // Frames lie one after another without padding. Frame 1, x 2, y 3 is pixel (48 + 3) * 64 + 2 =
  // 3266, so its red byte is at 9798.
  host::Rgb Decoded(int frame, int x, int y) const {
    const unsigned char* p = decoded.data() + 3 * ((frame * 48 + y) * 64 + x);
    return host::Rgb{p[0], p[1], p[2]};
  }

  // Must stay above folder: members are initialized in the order they are declared, and folder is
  // made from this one's path.
  TemporaryFolder temporary;
  const fs::path folder = temporary.path();
  std::string movie;
  std::vector<unsigned char> decoded;
};

TEST_F(MovieFileTest, FramesOfAMovieFileLandAsDecodedAndItsEndKeepsTheLastFrame) {
  kelvora::capture::SetMovieFile(movie);
  kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kMovieFile, ""});
  auto& object = NewObject();
  Start(object, 1, Rc(0, 0, 64, 48));
  // The grab of the last frame already says the file has ended, so a
  // movie grabbing once a frame plays the file's frames and no more.
  for (int n = 0; n < 4; ++n) {
    EXPECT_FALSE(kelvora::capture::MovieFileEnded()) << n;
    Call(object, "GrabOneFrame");
    ExpectPixels(Live(object), [&](int x, int y) { return Decoded(n, x, y); });
  }
  EXPECT_TRUE(kelvora::capture::MovieFileEnded());
  // A fifth grab, one past the end: the file neither starts over nor blanks the frame, and it goes
  // on reporting that it has ended.
  Call(object, "GrabOneFrame");
  EXPECT_TRUE(kelvora::capture::MovieFileEnded());
  ExpectPixels(Live(object), [&](int x, int y) { return Decoded(3, x, y); });
  Call(object, "CleanUp");
}

// Frames are converted straight into rows that have room for whole
// groups of 16 pixels, and through a buffer of their own into others:
// either way nothing past a row's 16-pixel groups, or past 4 x width
// where there is no such room, changes, and both give the same pixels.
TEST(MovieFileDrawTest, ConversionWritesOnlyWhereTheRowsHaveRoom) {
  const TemporaryFolder temporary;
  const fs::path clip = temporary.path() / "draw.nut";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=333x77:rate=10 -frames:v 1 -c:v rawvideo "
                         "-pix_fmt yuv420p " + clip.string()).c_str()),
            0);
  std::string why;
  auto media = kelvora::capture::MediaSource::OpenFile(clip.string(), &why);
  ASSERT_TRUE(media) << why;
  ASSERT_EQ(media->ReadNext(), kelvora::capture::MediaSource::Status::kFrame);
  constexpr unsigned char kCanary = 0xa5;
  // The 333 by 77 picture is drawn at its own size, smaller, larger and tiny. None of the widths
  // is a multiple of 16, so the last group in each row is only partly picture.
  for (auto [width, height] : {std::pair{333, 77}, {161, 40}, {700, 150}, {17, 3}}) {
    // Row bytes once the width is rounded up to whole groups of 16: 333 becomes 336 pixels, or
    // 1344 bytes, against 1332 for the bare width.
    const long whole = 4L * ((width + 15) / 16 * 16);
    std::vector<unsigned char> reference;
    for (long rowBytes : {whole, whole + 64, 4L * width, 4L * width + 4}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " rows of " + std::to_string(rowBytes));
      // 16-byte aligned, with a tail after the last row.
      std::vector<unsigned char> storage(size_t(rowBytes) * size_t(height) + 256 + 16, kCanary);
      // Moves up to the next address divisible by 16. An address ending in 8 moves by 8, and the
      // outer remainder turns a move of 16 into 0 when it is already aligned. The 16 spare bytes
      // in storage cover the largest move, 15.
      unsigned char* base = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
      ASSERT_TRUE(media->Draw(base, rowBytes, width, height));
      // For width 333, rows of 1344 and 1408 bytes may be written up to byte 1344, while rows of
      // 1332 and 1336 must stop at 1332. That leaves 64 bytes to check in the second case and 4 in
      // the last.
      const long room = rowBytes >= whole && rowBytes % 16 == 0 ? whole : 4L * width;
      std::vector<unsigned char> pixels;
      for (int y = 0; y < height; ++y) {
        const unsigned char* row = base + long(y) * rowBytes;
        // Only the picture's own bytes are compared between row sizes; the rest of a last group
        // may be overwritten and need not agree.
        pixels.insert(pixels.end(), row, row + 4L * width);
        for (long x = room; x < rowBytes; ++x) ASSERT_EQ(row[x], kCanary) << "row " << y << " byte " << x;
      }
      for (const unsigned char* p = base + long(height) * rowBytes; p < storage.data() + storage.size(); ++p)
        ASSERT_EQ(*p, kCanary) << "past the last row";
      // The first row size supplies the reference, and the other three must match it in every
      // byte.
      if (reference.empty()) reference = pixels;
      EXPECT_EQ(pixels, reference);
    }
  }
}

TEST_F(MovieFileTest, VideoSourceTwoAndAboveChooseFromTheDigitizerList) {
  kelvora::capture::SetMovieFile(movie);  // digitizers: 1 the test scene, 2 the movie file
  // The cases below depend on the list having exactly two entries: 2 is then its last number and 3
  // the first one past the end.
  ASSERT_EQ(kelvora::capture::Digitizers().size(), 2u);
  const auto scene0 = SceneFrame(0, 64, 48);
  for (int videoSource : {0, 1, 2, 3, 99}) {
    auto& object = NewObject();
    Start(object, 1, Rc(0, 0, 64, 48), videoSource);
    Call(object, "GrabOneFrame");
    if (videoSource == 2)
      ExpectPixels(Live(object), [&](int x, int y) { return Decoded(0, x, y); });
    else  // the grabber's own choice, also past the end of the list
      ExpectPixels(Live(object), [&](int x, int y) { return At(scene0, 64, x, y); });
    Call(object, "CleanUp");
  }
}

TEST_F(MovieFileTest, AMovieFileThatCannotBeReadIsReportedOnceAndTheFrameKeepsItsPicture) {
  // The handler lambda captures nothing, so the list it fills is static. It keeps its contents
  // between runs in one process and is therefore cleared first.
  static std::vector<std::string> problems;
  problems.clear();
  kelvora::capture::SetProblemHandler([](const std::string& m) { problems.push_back(m); });
  kelvora::capture::SetMovieFile((folder / "missing.mov").string());
  kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kMovieFile, ""});
  auto& object = NewObject();
  Start(object, 1, Rc(0, 0, 8, 8));
  // Three grabs meet the same missing file, yet one report is expected. The start itself goes
  // through, and the frame stays black as InitVideo left it.
  for (int i = 0; i < 3; ++i) Call(object, "GrabOneFrame");
  ExpectPixels(Live(object), [](int, int) { return host::Rgb{0, 0, 0}; });
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("missing.mov"), std::string::npos) << problems[0];
  Call(object, "CleanUp");
  // Taken out again, or problems in later tests would still go into this list.
  kelvora::capture::SetProblemHandler(nullptr);
}

}  // namespace
}  // namespace kelvora::testing
