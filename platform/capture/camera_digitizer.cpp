// The camera behind a digitizer: a V4L2 device read through FFmpeg without
// blocking, with the device's own picture controls, input and standard.
#include <linux/videodev2.h>

#include <array>
#include <optional>

#include "platform/capture/camera.h"
#include "platform/capture/capture_host.h"
#include "platform/capture/digitizer_source.h"
#include "platform/capture/media_source.h"

namespace kelvora::capture {

namespace {

using camera::kPictureControlIds;

// The fields of PictureControls in the order of kPictureControlIds.
std::array<uint16_t*, 5> Fields(PictureControls& c) {
  return {&c.hue, &c.saturation, &c.brightness, &c.contrast, &c.sharpness};
}

// A step-paced grab waits this long at most for the camera's next frame.
constexpr double kStepWaitSeconds = 2.0;

class CameraSource final : public DigitizerSource {
 public:
  explicit CameraSource(std::string device) : device_(std::move(device)) {}

  bool Check(std::string* problem) override {
    if (!camera::Describe(device_, &description_, problem)) {
      *problem = "the camera " + *problem;
      return false;
    }
    described_ = true;
    return true;
  }

  void Start(int width, int height) override {
    std::string problem;
    if (!media_ && !gone_ && !Open(width, height, &problem)) ReportCaptureProblem(problem);
  }

  OSErr Deliver(unsigned char* base, long rowBytes, int width, int height, const PictureControls&, bool* fresh,
                std::string* problem) override {
    *fresh = false;
    if (gone_) return noErr;  // said once already; the last picture stays
    if (!media_ && !Open(width, height, problem)) return digitizerErr;
    const MediaSource::Status status =
        GetPacing() == Pacing::kStep ? media_->WaitNewest(kStepWaitSeconds) : media_->ReadNewest();
    if (status == MediaSource::Status::kFailed || status == MediaSource::Status::kEnd) {
      // Unplugged, or the driver failed: close the device at once, so that
      // it can come back under its own name, and keep the last picture.
      *problem = "the camera " + device_ + " stopped delivering frames (" +
                 (status == MediaSource::Status::kEnd ? std::string("the stream ended") : media_->error()) +
                 "); the last picture stays";
      media_.reset();
      gone_ = true;
      return digitizerErr;
    }
    if (media_->HasFrame() && !media_->Draw(base, rowBytes, width, height)) {
      *problem = device_ + ": " + media_->error();
      return digitizerErr;
    }
    *fresh = status == MediaSource::Status::kFrame;
    return noErr;
  }

  void Read(PictureControls* c) override {
    camera::Device device(device_);
    if (!device.open()) return;
    uint32_t input;
    if (device.GetInput(&input)) c->input = int16_t(input);
    uint64_t standard;
    if (device.GetStandard(&standard) && standard) c->standard = camera::CodeOfStandard(standard);
    const auto fields = Fields(*c);
    for (size_t k = 0; k < kPictureControlIds.size(); ++k) {
      const camera::Control* control = Find(kPictureControlIds[k]);
      int64_t value;
      if (control == nullptr || !device.GetControl(control->id, &value)) continue;
      // A value set through the scale reads back as it was set while the
      // device still holds what it was mapped to.
      *fields[k] = set_[k] && set_[k]->second == value ? set_[k]->first : camera::ToScale(*control, value);
    }
  }

  void Apply(const PictureControls& c) override {
    PictureControls now = c;
    Read(&now);
    camera::Device device(device_);
    if (!device.open()) return;
    if (c.input != now.input && c.input >= 0) Restream([&] { return device.SetInput(uint32_t(c.input)); });
    if (c.standard != now.standard) {
      // Only inputs that have standards take one.
      uint32_t input = 0;
      device.GetInput(&input);
      uint64_t standards = 0;
      for (const camera::Input& i : description_.inputs)
        if (i.index == input) standards = i.standards;
      if (standards) Restream([&] { return device.SetStandard(camera::StandardOfCode(c.standard) & standards); });
    }
    PictureControls wanted = c;
    const auto fields = Fields(wanted), current = Fields(now);
    for (size_t k = 0; k < kPictureControlIds.size(); ++k) {
      const camera::Control* control = Find(kPictureControlIds[k]);
      if (control == nullptr || *fields[k] == *current[k]) continue;
      const int64_t value = camera::FromScale(*control, *fields[k]);
      if (device.SetControl(control->id, value)) set_[k] = std::make_pair(*fields[k], value);
    }
  }

  std::vector<DeviceControlValue> DeviceControls() override {
    std::vector<DeviceControlValue> out;
    camera::Device device(device_);
    if (!device.open()) return out;
    for (const camera::Control& c : description_.controls) {
      int64_t value;
      if (!c.Settable() || !device.GetControl(c.id, &value)) continue;
      DeviceControlValue v;
      v.id = c.id;
      v.value = value;
      v.name = c.name;
      v.minimum = c.minimum;
      v.maximum = c.maximum;
      v.choices = c.menu;
      out.push_back(std::move(v));
    }
    return out;
  }

  void SetDeviceControls(const std::vector<DeviceControlValue>& values) override {
    camera::Device device(device_);
    for (const DeviceControlValue& v : values) {
      const camera::Control* c = Find(v.id);
      if (c && c->Settable()) device.SetControl(v.id, v.value);
    }
  }

  size_t TakeSound(int16_t* out, size_t count) override {
    if (!microphone_ && !noMicrophone_) {
      std::string why;
      microphone_ = MediaSource::OpenMicrophone(&why);
      noMicrophone_ = !microphone_;
      if (noMicrophone_) ReportCaptureProblem(why + "; recordings have no sound");
    }
    if (!microphone_) return 0;
    microphone_->PumpSound();
    return microphone_->TakeSound(out, count);
  }

 private:
  const camera::Control* Find(uint32_t id) const {
    for (const camera::Control& c : description_.controls)
      if (c.id == id) return &c;
    return nullptr;
  }

  bool Open(int width, int height, std::string* problem) {
    if (!described_ && !Check(problem)) return false;
    camera::Mode mode;
    if (!camera::ChooseMode(description_, width, height, GetCameraMode(), &mode, problem)) {
      *problem = "the camera " + *problem;
      return false;
    }
    MediaSource::CameraMode asked;
    asked.videoSize = std::to_string(mode.width) + "x" + std::to_string(mode.height);
    asked.frameRate = std::to_string(mode.interval.denominator) + "/" + std::to_string(mode.interval.numerator);
    asked.inputFormat = mode.ffmpegName;
    std::string why;
    media_ = MediaSource::OpenCamera(device_, asked, &why);
    if (!media_) {
      *problem = "the camera could not be opened: " + why;
      return false;
    }
    width_ = width;
    height_ = height;
    return true;
  }

  // A new input or standard may offer other sizes and rates: streaming
  // stops while `change` alters the device, and starts again in a mode the
  // device offers then.
  template <class Change>
  void Restream(Change change) {
    const bool streaming = media_ != nullptr;
    media_.reset();
    std::string problem;
    if (change() && !camera::Describe(device_, &description_, &problem)) return;
    if (streaming && !Open(width_, height_, &problem)) ReportCaptureProblem(problem);
  }

  std::string device_;
  camera::Description description_;
  bool described_ = false;
  std::unique_ptr<MediaSource> media_;
  bool gone_ = false;
  int width_ = 0, height_ = 0;
  std::array<std::optional<std::pair<uint16_t, int64_t>>, 5> set_;  // scale value set, and the device value it became
  std::unique_ptr<MediaSource> microphone_;
  bool noMicrophone_ = false;
};

}  // namespace

std::unique_ptr<DigitizerSource> MakeCameraSource(const std::string& device) {
  return std::make_unique<CameraSource>(device);
}

}  // namespace kelvora::capture
