// Random method calls through the real host on a stage-window capture and
// a test-scene capture, with argument values drawn from the hard cases.
// Every call must answer 0, stay inside every buffer and table, and leave
// the value store balanced once the objects are gone.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/capture_host.h"
#include "player/host/host.h"
#include "player/host/picture.h"
#include "player/host/xtras.h"

using namespace kelvora;
using host::Value;

namespace {

// Random bytes become up to 40 method calls per input, spread over two instances of one xtra: the
// first set up on the stage window, the second on the test scene. The host, stage and library are
// built once and shared by every input, while the instances last for one input only. The selector
// and arguments are drawn first, a few of them are then bounded, and an error answer from the call
// aborts the process. Once both instances are destroyed, the shared host must hold no values or
// problems and no capture may stay open, so each input starts from a balanced state.
struct World {
  host::Host host;
  host::Picture stage{64, 48};
  std::shared_ptr<host::XtraLibrary> xtra;
  World() {
    kelvora::capture::SetCameraSearch(false);
    kelvora::capture::SetPacing(kelvora::capture::Pacing::kStep);
    kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kTestScene, ""});
    kelvora::capture::SetProblemHandler([](const std::string&) {});
    host.movie().stageWindow = stage.window();
    host.movie().onAlert = [](const std::string&) {};
    std::string why;
    xtra = host::XtraLibrary::Open(host, KELVORA_XTRA_PATH, &why);
    if (!xtra) {
      std::fprintf(stderr, "method fuzzer: %s\n", why.c_str());
      std::abort();
    }
  }
};

// Built on the first call and never deleted, so no destructor of the host or library runs at
// process exit.
World& TheWorld() {
  static World* world = new World;
  return *world;
}

int32_t HardInteger(FuzzedDataProvider& in) {
  static const int32_t kHard[] = {INT32_MIN, -70000, -1, 0, 1, 2, 3, 5, 20, 47, 48, 100, 255, 256, 65535, 65536, INT32_MAX};
  if (in.ConsumeBool()) return in.PickValueInArray(kHard);
  return in.ConsumeIntegralInRange<int32_t>(-300, 300);
}

// The table sits around the edges of the 48 x 36 capture and the 64 x 48 stage. 65584 is 65536 +
// 48, so a coordinate cut to 16 bits would pass for 48.
int32_t HardCoordinate(FuzzedDataProvider& in) {
  static const int32_t kHard[] = {INT32_MIN, -70000, -65536, -1, 0, 1, 10, 35, 36, 47, 48, 64, 65535, 65536, 65584, INT32_MAX};
  if (in.ConsumeBool()) return in.PickValueInArray(kHard);
  return in.ConsumeIntegralInRange<int32_t>(-10, 80);
}

// Integers and lists each take two of the ten cases, since 8 and 9 both reach the default.
Value AnyValue(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return Value{};
    case 1:
    case 2: return HardInteger(in);
    case 3: return host::RectValue{HardCoordinate(in), HardCoordinate(in), HardCoordinate(in), HardCoordinate(in)};
    case 4: return host::PointValue{HardCoordinate(in), HardCoordinate(in)};
    case 5: return host::MakeString(in.ConsumeRandomLengthString(12));
    case 6: return in.ConsumeFloatingPoint<double>();
    case 7: return host::Symbol{in.ConsumeIntegralInRange<int32_t>(0, 3)};
    default: {
      std::vector<Value> items;
      // Arguments start at depth 0 and lists at depth 5 stay empty, which bounds the recursion.
      const int n = depth > 4 ? 0 : in.ConsumeIntegralInRange<int>(0, 6);
      for (int i = 0; i < n && in.remaining_bytes(); ++i) items.push_back(AnyValue(in, depth + 1));
      return host::MakeList(std::move(items));
    }
  }
}

bool Ok(MoaError err) { return err == kMoaErr_NoErr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  FuzzedDataProvider in(data, size);
  {
    // The instances belong to this inner block so that they are destroyed before the balance is
    // checked.
    std::string why;
    auto stageObject = w.xtra->NewInstance(&why);
    auto sceneObject = w.xtra->NewInstance(&why);
    MoaError err = 0;
    stageObject->Call(1, {int32_t(0), host::RectValue{0, 0, 48, 36}, int32_t(0)}, &err);
    sceneObject->Call(1, {int32_t(1), host::RectValue{0, 0, 48, 36}, int32_t(0)}, &err);
    // An exhausted provider answers with the lowest value of a range, so further calls would only
    // repeat selector -1 without arguments.
    for (int call = 0; call < 40 && in.remaining_bytes() > 0; ++call) {
      host::XtraInstance& object = in.ConsumeBool() ? *stageObject : *sceneObject;
      const int selector = in.ConsumeIntegralInRange<int>(-1, 39);
      std::vector<Value> args;
      const int n = in.ConsumeIntegralInRange<int>(0, 8);
      for (int i = 0; i < n; ++i) args.push_back(AnyValue(in, 0));
      // Bound what only takes time: no file is written, no capture grows
      // past a small frame, and averaging stays short.
      if (selector == 30 && !args.empty()) args[0] = host::MakeString("?");
      if (selector == 1 && args.size() >= 2) {
        // In order: the usual size moved past the stage's bottom edge (56 against 48), no width,
        // inverted corners, 48 wide but beyond 16 bits, and partly negative.
        static const host::RectValue kRects[] = {{0, 0, 48, 36}, {10, 20, 58, 56}, {5, 5, 5, 9},
                                                 {9, 9, 1, 1},   {65536, 0, 65584, 30}, {-20, -20, 20, 20}};
        args[1] = kRects[size_t(in.ConsumeIntegralInRange<int>(0, 5))];
      }
      // Only integers above 50 are replaced, so 65535 becomes 50 while negatives and other types
      // pass unchanged.
      if (selector == 6 && args.size() >= 2 && host::AsInteger(args[1]) && *host::AsInteger(args[1]) > 50)
        args[1] = int32_t(50);
      object.Call(selector, args, &err);
      if (!Ok(err)) {
        std::fprintf(stderr, "selector %d answered %d\n", selector, err);
        std::abort();
      }
    }
  }
  // The objects are gone: their capture closed, every value given back.
  if (w.host.values().LiveValues() != 0 || !w.host.values().Problems().empty() || kelvora::capture::OpenInstances() != 0) {
    std::fprintf(stderr, "unbalanced: %zu live values, %zu problems, %d capture instances\n",
                 w.host.values().LiveValues(), w.host.values().Problems().size(), kelvora::capture::OpenInstances());
    std::abort();
  }
  return 0;
}
