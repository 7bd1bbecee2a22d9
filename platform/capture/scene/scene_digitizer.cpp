// The test scene as a digitizer: its frames at the clock's times (or one
// per idle), its variants as inputs, and a steady tone.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "platform/capture/core/capture_state.h"
#include "platform/capture/test_scene.h"

namespace kelvora::capture {

namespace {

class SceneSource final : public DigitizerSource {
 public:
  OSErr Deliver(unsigned char* base, long rowBytes, int width, int height, const PictureControls& controls,
                Delivered* delivered, std::string*) override {
    int64_t frame;
    if (State().host.pacing == Pacing::kStep) {
      frame = next_++;
    } else {
      if (!started_) start_ = std::chrono::steady_clock::now();
      started_ = true;
      frame = int64_t(SecondsSince(start_) * FramesPerSecond(controls.standard));
    }
    // The inputs are the scene's variants; other inputs show it all.
    const auto variant = controls.input >= 0 && controls.input <= 2 ? scene::Variant(controls.input) : scene::Variant::kFull;
    scene::Render(frame, base, rowBytes, width, height, variant);
    ApplyPictureControls(controls, base, rowBytes, width, height);
    delivered->drew = true;
    delivered->fresh = frame != last_;
    last_ = frame;
    return noErr;
  }

  // The scene's sound track: a steady 440 Hz tone, the same on every channel.
  void SetSoundFormat(const SoundFormat& format) override { format_ = format; }
  bool HasSound() override { return true; }
  size_t TakeSound(int16_t* out, size_t frames) override {
    const size_t channels = size_t(format_.channels);
    for (size_t i = 0; i < frames; ++i, ++sample_) {
      const double t = double(sample_) / double(format_.rate);
      const auto v = int16_t(std::lround(8000.0 * std::sin(2 * 3.14159265358979323846 * 440.0 * t)));
      std::fill(out + i * channels, out + (i + 1) * channels, v);
    }
    return frames;
  }

 private:
  SoundFormat format_;
  int64_t sample_ = 0;
  int64_t last_ = -1;
  int64_t next_ = 0;
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::unique_ptr<DigitizerSource> MakeSceneSource() { return std::make_unique<SceneSource>(); }

}  // namespace kelvora::capture
