// A long run: every analysis method, a filter chain and ShowVideo on each
// frame of the test scene, for many frames, with two objects capturing at
// once. Memory stays flat and the value store balanced.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/host_fixture.h"

namespace kelvora::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kFrames = 2000;  // the sanitizers are slower; the same calls, fewer frames
#else
constexpr int kFrames = 20000;
#endif

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

using SoakTest = HostTest;

TEST_F(SoakTest, EveryMethodOnEveryFrameKeepsMemoryFlatAndTwoCapturesRunTogether) {
  auto& first = NewObject();
  auto& second = NewObject();
  Call(first, "InitVideo", {Int(1), Rc(0, 0, 64, 48), Int(0)});
  Call(second, "InitVideo", {Int(1), Rc(0, 0, 32, 24), Int(0)});
  const Value whole = Rc(0, 0, 64, 48);
  const Value colours = L({L({Int(220), Int(40), Int(40), whole}), L({Int(40), Int(200), Int(70), whole}),
                           L({Int(50), Int(70), Int(220), whole}), L({Int(235), Int(215), Int(50), whole})});
  const Value colourEntry = L({L({Int(220), Int(40), Int(40), Int(80), whole})});
  const Value changeEntry = L({L({Int(10), whole})});
  long startKb = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    Call(first, "GrabOneFrame");
    Call(second, "GrabSomeFrames", {Int(2), Int(4)});
    if (frame % 500 == 0) Call(first, "Remember", {Int(0)});
    Call(first, "Filter", {L({L({Int(1), Int(2)}), L({Int(14), Int(0)}), L({Int(14), Int(0)})})});
    Call(first, "TrackColors", {Int(4), colours});
    Call(first, "SelectColorPixels", {colourEntry});
    Call(first, "CountColorPixels", {colourEntry});
    Call(first, "GetAverageColor", {L({whole})});
    Call(first, "ReplaceColorPixels", {L({L({Int(1), Int(2), Int(3), Int(99), whole, Int(4), Int(5), Int(6)})})});
    Call(first, "SelectChangePixels", {changeEntry});
    Call(first, "CountChangePixels", {changeEntry});
    Call(first, "TrackColorBlobs", {colourEntry});
    Call(first, "TrackChangeBlobs", {changeEntry});
    Call(first, "FollowAreas", {L({Rc(20, 20, 30, 30), Rc(10, 10, 50, 40)})});
    Call(first, "GetColors", {L({Pt(1, 1), Pt(63, 47)})});
    Call(first, "GetAllGrays", {Rc(0, 0, 8, 8)});
    Call(first, "SetColors", {Int(2), L({L({Pt(3, 3), Int(255), Int(0), Int(0), Int(50)})})});
    Call(first, "Flip", {Int(1), Int(frame % 2)});
    Call(first, "ShowVideo", {L({whole, Rc(0, 0, 128, 96)})});
    Call(second, "TrackColors", {Int(2), colours});
    if (frame == 1000) startKb = ResidentKilobytes();
    if (frame == kFrames / 2) {
      // One object closes; the other goes on capturing.
      Call(second, "CleanUp");
      Call(first, "GrabOneFrame");
      EXPECT_NE(Live(first).Rgb(0, 0), (host::Rgb{0, 0, 0}));
    }
  }
  const long endKb = ResidentKilobytes();
  std::printf("soak: %d frames, resident %ld KB after 1000 frames and %ld KB at the end\n", kFrames, startKb, endKb);
#if !defined(__SANITIZE_ADDRESS__)
  // (Under AddressSanitizer freed memory waits in its quarantine, so the
  // resident size says nothing there.)
  EXPECT_LE(endKb, startKb + 8 * 1024) << "resident memory grew";
#endif
  EXPECT_EQ(host.values().LiveValues(), 0u);
  EXPECT_TRUE(host.values().Problems().empty());
  Call(first, "CleanUp");
}

}  // namespace
}  // namespace kelvora::testing
