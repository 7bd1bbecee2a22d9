// Tests of the xtra through the real host: the built Kelvora.x32 is loaded
// with dlopen, registered and called as the player does it. Every test
// ends with the value store balanced: no value leaked, none released twice.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/capture_host.h"
#include "platform/capture/capture_platform.h"
#include "platform/capture/fault_injection.h"
#include "platform/capture/quickdraw.h"
#include "platform/capture/test_scene.h"
#include "player/host/host.h"
#include "player/host/picture.h"
#include "player/host/xtras.h"
#include "source/valuechecker.h"

namespace kelvora::testing {

using host::Value;

inline Value Int(int32_t i) { return Value{i}; }
inline Value Pt(int32_t x, int32_t y) { return Value{host::PointValue{x, y}}; }
inline Value Rc(int32_t l, int32_t t, int32_t r, int32_t b) { return Value{host::RectValue{l, t, r, b}}; }
inline Value Str(const std::string& s) { return host::MakeString(s); }
inline Value L(std::vector<Value> items = {}) { return host::MakeList(std::move(items)); }

// A view of one of an object's frame buffers, for checking pixels.
struct Frame {
  const unsigned char* base = nullptr;
  long rowBytes = 0;
  int width = 0, height = 0;

  explicit operator bool() const { return base != nullptr; }
  const unsigned char* At(int x, int y) const { return base + y * rowBytes + 4 * x; }
  host::Rgb Rgb(int x, int y) const { return host::Rgb{At(x, y)[1], At(x, y)[2], At(x, y)[3]}; }
};

inline Frame FrameOf(GWorldPtr world) {
  if (world == nullptr) return {};
  PixMap* pm = *GetGWorldPixMap(world);
  return Frame{reinterpret_cast<const unsigned char*>(pm->baseAddr), RowBytesOf(pm),
               pm->bounds.right - pm->bounds.left, pm->bounds.bottom - pm->bounds.top};
}

// The bytes of an object's record, to see whether a call changed it.
inline std::vector<unsigned char> RecordBytes(host::XtraInstance& object) {
  const auto* p = reinterpret_cast<const unsigned char*>(object.record());
  return std::vector<unsigned char>(p, p + sizeof(TStdXtra));
}

inline const TStdXtra& RecordOf(host::XtraInstance& object) {
  return *reinterpret_cast<const TStdXtra*>(object.record());
}

// The scene's frame n at the given size, as 32-bit pixels.
inline std::vector<unsigned char> SceneFrame(int64_t n, int width, int height) {
  std::vector<unsigned char> pixels(size_t(4 * width * height));
  kelvora::capture::scene::Render(n, pixels.data(), 4L * width, width, height);
  return pixels;
}

// Every colour byte of the frame against an expectation per pixel.
template <class Expected>
void ExpectPixels(const Frame& f, Expected expected, int tolerance = 0) {
  int mismatches = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const host::Rgb want = expected(x, y), got = f.Rgb(x, y);
      const bool close = std::abs(want.r - got.r) <= tolerance && std::abs(want.g - got.g) <= tolerance &&
                         std::abs(want.b - got.b) <= tolerance;
      if (!close && mismatches++ < 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(got.r) << "," << int(got.g) << ","
                      << int(got.b) << " want " << int(want.r) << "," << int(want.g) << "," << int(want.b);
    }
  EXPECT_EQ(mismatches, 0);
}

inline host::Rgb At(const std::vector<unsigned char>& pixels, int width, int x, int y) {
  const unsigned char* p = pixels.data() + 4 * (y * width + x);
  return host::Rgb{p[1], p[2], p[3]};
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Deterministic capture: the test scene, one frame per idle, and no
    // camera of this machine in the digitizer list.
    kelvora::capture::SetCameraSearch(false);
    kelvora::capture::SetPacing(kelvora::capture::Pacing::kStep);
    kelvora::capture::SetMovieFile("");
    kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kTestScene, ""});
    kelvora::capture::ClearFaults();
    host.movie().stageWindow = stage.window();
    std::string why;
    xtra = host::XtraLibrary::Open(host, KELVORA_XTRA_PATH, &why);
    ASSERT_TRUE(xtra) << why;
  }
  void TearDown() override {
    objects.clear();
    kelvora::capture::ClearFaults();
    EXPECT_EQ(kelvora::capture::OpenInstances(), 0) << "capture left open";
    EXPECT_EQ(host.values().LiveValues(), 0u) << "values leaked";
    EXPECT_TRUE(host.values().Problems().empty()) << "values released twice or used after release";
  }

  host::XtraInstance& NewObject() {
    std::string why;
    auto object = xtra->NewInstance(&why);
    EXPECT_TRUE(object) << why;
    objects.push_back(object);
    return *object;
  }
  // Calls a method by Lingo name and returns what Lingo would see.
  Value Call(host::XtraInstance& object, const std::string& method, const std::vector<Value>& args = {}) {
    Value result;
    MoaError err = -1;
    EXPECT_TRUE(object.Call(method, args, &result, &err)) << "no method " << method;
    EXPECT_EQ(err, kMoaErr_NoErr) << method;
    return result;
  }
  std::string Put(const Value& v) { return host.Format(v); }

  Frame Live(host::XtraInstance& object) { return FrameOf(RecordOf(object).videogworld); }

  host::Host host;  // declared first: it outlives the library and objects
  host::Picture stage{320, 240};
  std::shared_ptr<host::XtraLibrary> xtra;
  std::vector<std::shared_ptr<host::XtraInstance>> objects;
};

// One object with its video started, closed again at the end of the test.
class ObjectTest : public HostTest {
 protected:
  void StartVideo(int method, Value rect) {
    object = &NewObject();
    Call(*object, "InitVideo", {Int(method), std::move(rect), Int(0)});
  }
  void TearDown() override {
    if (object) Call(*object, "CleanUp");
    HostTest::TearDown();
  }
  std::string Run(const std::string& method, std::vector<Value> args = {}) { return Put(Call(*object, method, args)); }

  host::XtraInstance* object = nullptr;
};

// An object in stage-window mode, whose live frame the test paints
// directly: five buffers of the given size and no grabber.
class PaintedFrameTest : public ObjectTest {
 protected:
  void Start(int width, int height, host::Rgb fill = {0, 0, 0}) {
    StartVideo(0, Rc(0, 0, width, height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) Paint(x, y, fill);
  }
  void Paint(int x, int y, host::Rgb c) {
    auto* p = const_cast<unsigned char*>(Live(*object).At(x, y));
    p[1] = c.r;
    p[2] = c.g;
    p[3] = c.b;
  }
};

}  // namespace kelvora::testing
