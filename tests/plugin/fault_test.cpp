// Fault injection: the host's allocator and service requests, and the
// capture platform's fallible calls, fail at the n-th call for every n a
// step reaches; each time the documented outcome follows, nothing leaks,
// and the next start works.
#include <filesystem>
#include <set>

#include "platform/capture/capture_host.h"
#include "platform/capture/fault_injection.h"
#include "tests/host_fixture.h"
#include "tests/temporary_folder.h"

namespace kelvora::testing {
namespace {

namespace fs = std::filesystem;

using FaultTest = HostTest;

TEST_F(FaultTest, LoadingTheXtraSurvivesEveryFailedAllocation) {
  int walked = 0;
  for (int n = 1; n < 100; ++n) {
    host::Host fresh;
    fresh.FailAllocationAt(n);
    std::string why;
    auto library = host::XtraLibrary::Open(fresh, KELVORA_XTRA_PATH, &why);
    const bool failed = library == nullptr;
    library.reset();
    EXPECT_EQ(fresh.LiveAllocations(), 0u) << "allocation " << n;
    if (!failed) break;
    EXPECT_FALSE(why.empty());
    ++walked;
  }
  EXPECT_GE(walked, 3);  // class information, the registration interface, the method table
}

TEST_F(FaultTest, CreatingObjectsSurvivesEveryFailedAllocationAndServiceRequest) {
  int walked = 0;
  for (int n = 1; n < 100; ++n) {
    host.FailAllocationAt(n);
    std::string why;
    auto object = xtra->NewInstance(&why);
    host.FailAllocationAt(0);
    if (object) break;
    ++walked;
    EXPECT_EQ(host.LiveAllocations(), 0u) << "allocation " << n;
  }
  for (int n = 1; n < 100; ++n) {
    host.FailServiceRequestAt(n);
    std::string why;
    auto object = xtra->NewInstance(&why);
    host.FailServiceRequestAt(0);
    if (object) break;
    ++walked;
    for (const MoaInterfaceID& iid : {IID_IMoaHandle, IID_IMoaAppInfo, IID_IMoaMmValue, IID_IMoaMmUtils, IID_IMoaMmList,
                                      IID_IMoaDrPlayer, IID_IMoaDrUtils})
      EXPECT_EQ(host.OutstandingReferences(iid), 0) << "request " << n;
  }
  EXPECT_GE(walked, 8);
  EXPECT_EQ(host.LiveAllocations(), 0u);
}

TEST_F(FaultTest, EveryFailingStepOfInitVideoEndsAsDocumentedAndTheNextStartWorks) {
  auto& object = NewObject();
  std::set<std::string> alerts;
  int beeps = 0, walked = 0;
  for (int n = 1; n < 100; ++n) {
    host.movie().alerts.clear();
    host.movie().quitRequested = false;
    const int beepsBefore = SysBeepsSounded();
    kelvora::capture::FailCallAt(n);
    Value result;
    object.Call("InitVideo", {Int(1), Rc(0, 0, 32, 24), Int(0)}, &result);
    const bool injected = kelvora::capture::FailureInjected();
    kelvora::capture::FailCallAt(0);
    if (!injected) break;
    ++walked;
    if (!host.movie().alerts.empty()) {
      EXPECT_TRUE(host.movie().quitRequested) << "call " << n;
      EXPECT_TRUE(host::IsVoid(result)) << "call " << n;
      alerts.insert(host.movie().alerts[0]);
    } else {
      EXPECT_EQ(Put(result), "0") << "call " << n;  // a refused frame rate or sound channel goes on
      beeps += SysBeepsSounded() - beepsBefore;
    }
    object.Call("CleanUp", {}, &result);
    EXPECT_EQ(kelvora::capture::OpenInstances(), 0) << "call " << n;
    // A start without faults works after every failed one.
    EXPECT_EQ(Put(Call(object, "InitVideo", {Int(1), Rc(0, 0, 32, 24), Int(0)})), "0");
    Call(object, "GrabOneFrame");
    EXPECT_NE(Live(object).Rgb(0, 0), (host::Rgb{0, 0, 0}));
    Call(object, "CleanUp");
  }
  EXPECT_EQ(alerts.size(), 6u);  // all six messages, the buffer one for each of the five buffers
  EXPECT_EQ(beeps, 1);  // the frame rate
  EXPECT_GE(walked, 12);
}

// Every method, with arguments that reach its work, after each way an
// InitVideo can fail part-way (some buffers made, their pixel maps not):
// nothing valid to work on, so nothing happens and nothing crashes.
TEST_F(FaultTest, EveryMethodAfterAnInitVideoThatFailedPartWayDoesNothing) {
  const Value whole = Rc(0, 0, 32, 24);
  const Value colourEntry = L({L({Int(220), Int(40), Int(40), Int(80), whole})});
  const Value changeEntry = L({L({Int(10), whole})});
  const std::vector<std::pair<const char*, std::vector<Value>>> calls = {
      {"GrabOneFrame", {}},
      {"GrabSomeFrames", {Int(1), Int(3)}},
      {"GrabSomeFrames", {Int(2), Int(3)}},
      {"Remember", {Int(0)}},
      {"Filter", {L({L({Int(1), Int(2)})})}},
      {"Flip", {Int(1), Int(1)}},
      {"ShowVideo", {L({whole, Rc(0, 0, 64, 48)})}},
      {"TrackColors", {Int(4), L({L({Int(220), Int(40), Int(40), whole})})}},
      {"SelectColorPixels", {colourEntry}},
      {"CountColorPixels", {colourEntry}},
      {"GetAverageColor", {L({whole})}},
      {"ReplaceColorPixels", {L({L({Int(1), Int(2), Int(3), Int(99), whole, Int(4), Int(5), Int(6)})})}},
      {"TrackColorBlobs", {colourEntry}},
      {"SelectChangePixels", {changeEntry}},
      {"CountChangePixels", {changeEntry}},
      {"TrackChangeBlobs", {changeEntry}},
      {"FollowAreas", {L({Rc(2, 2, 8, 8), Rc(0, 0, 20, 20)})}},
      {"SetColors", {Int(2), L({L({Pt(3, 3), Int(255), Int(0), Int(0), Int(50)})})}},
      {"SetColors", {Int(1), L({L({Pt(3, 3), Int(255), Int(0), Int(0), Int(50)})})}},
      {"GetColors", {L({Pt(1, 1)})}},
      {"GetGrays", {L({Pt(1, 1)})}},
      {"GetAllColors", {whole}},
      {"GetAllGrays", {whole}},
      {"GrabToCast", {L({whole, Int(1)})}},
      {"GetVideoSettings", {}},
      {"GetParams", {}},
      {"SetParams", {Int(-1), Int(1), Int(2), Int(3), Int(4), Int(5), Int(-1)}},
      {"StopRecord", {}},
  };
  auto& object = NewObject();
  int walked = 0;
  for (int method : {0, 1}) {
    for (int n = 1; n < 100; ++n) {
      kelvora::capture::FailCallAt(n);
      Value result;
      object.Call("InitVideo", {Int(method), whole, Int(0)}, &result);
      const bool injected = kelvora::capture::FailureInjected();
      kelvora::capture::FailCallAt(0);
      if (!injected) break;
      ++walked;
      for (const auto& [name, args] : calls) {
        SCOPED_TRACE(std::string(name) + " after call " + std::to_string(n) + " failed");
        Value answer;
        MoaError error = kMoaErr_NoErr;
        EXPECT_TRUE(object.Call(name, args, &answer, &error));
        EXPECT_EQ(error, kMoaErr_NoErr);
      }
      Call(object, "CleanUp");
    }
  }
  EXPECT_GE(walked, 14);
  EXPECT_EQ(host.values().LiveValues(), 0u);
  EXPECT_TRUE(host.values().Problems().empty());
}

TEST_F(FaultTest, EveryFailingStepOfRecordingRecoversThePreview) {
  const TemporaryFolder temporary;
  const fs::path folder = temporary.path();
  auto& object = NewObject();
  Call(object, "InitVideo", {Int(1), Rc(0, 0, 32, 24), Int(0)});
  int walked = 0;
  for (int n = 1; n < 50; ++n) {
    const std::string movie = (folder / ("take" + std::to_string(n) + ".mov")).string();
    kelvora::capture::FailCallAt(n);
    Call(object, "Record", {Str(movie), Int(0), Int(1), Int(1)});
    const bool injected = kelvora::capture::FailureInjected();
    kelvora::capture::FailCallAt(0);
    if (!injected) {
      EXPECT_TRUE(kelvora::capture::Recording());
      Call(object, "StopRecord");
      break;
    }
    ++walked;
    EXPECT_FALSE(kelvora::capture::Recording()) << "call " << n;
    EXPECT_FALSE(fs::exists(movie)) << "call " << n << " left a file";  // a failed start leaves nothing
    Call(object, "GrabOneFrame");  // the preview runs again
    EXPECT_NE(Live(object).Rgb(0, 0), (host::Rgb{0, 0, 0}));
  }
  EXPECT_GE(walked, 3);  // the data output, the movie file, the start
  Call(object, "CleanUp");
}

}  // namespace
}  // namespace kelvora::testing
