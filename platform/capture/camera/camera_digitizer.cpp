// The camera behind a digitizer: one open V4L2 device for its stream,
// picture controls, input and standard, its frames converted with
// FFmpeg, and what a camera in the field does (damaged buffers, silence,
// a refused start, unplugging) told once, in words of our own.
#include <linux/videodev2.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "platform/capture/camera/camera.h"
#include "platform/capture/camera/camera_picture.h"
#include "platform/capture/capture_host.h"
#include "platform/capture/core/digitizer_source.h"
#include "platform/capture/media/media_source.h"

namespace kelvora::capture {

namespace {

using camera::kPictureControlIds;
using Clock = std::chrono::steady_clock;

// The fields of PictureControls in the order of kPictureControlIds.
std::array<uint16_t*, 5> Fields(PictureControls& c) {
  return {&c.hue, &c.saturation, &c.brightness, &c.contrast, &c.sharpness};
}

// A step-paced grab waits this long at most for the camera's next frame;
// a camera silent this long is said to be.
constexpr double kSilenceSeconds = 2.0;
// Damaged frames are said at most this often.
constexpr double kDropReportSeconds = 60.0;

// The devices this process streams now: their own descriptors hold the
// queue, so a digitizer taking over from another of ours does not see a
// stranger's stream.
std::multiset<std::string>& StreamedHere() {
  static std::multiset<std::string> paths;
  return paths;
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The manual control an auto control takes over while it is on; the
// driver makes the manual one volatile.
constexpr std::pair<uint32_t, uint32_t> kAutoClusters[] = {
    {V4L2_CID_AUTOGAIN, V4L2_CID_GAIN},
    {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_WHITE_BALANCE_TEMPERATURE},
    {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_RED_BALANCE},
    {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_BLUE_BALANCE},
    {V4L2_CID_HUE_AUTO, V4L2_CID_HUE},
    {V4L2_CID_AUTOBRIGHTNESS, V4L2_CID_BRIGHTNESS},
    {V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE},
    {V4L2_CID_FOCUS_AUTO, V4L2_CID_FOCUS_ABSOLUTE},
    {V4L2_CID_CHROMA_AGC, V4L2_CID_CHROMA_GAIN},
};
std::optional<uint32_t> AutoOf(uint32_t manual) {
  for (auto [automatic, m] : kAutoClusters)
    if (m == manual) return automatic;
  return std::nullopt;
}
// Whether an auto control's value leaves its manual partner in force.
bool ManualInForce(uint32_t automatic, int64_t value) {
  return automatic == V4L2_CID_EXPOSURE_AUTO ? value == V4L2_EXPOSURE_MANUAL : value == 0;
}

class CameraSource final : public DigitizerSource {
 public:
  explicit CameraSource(std::string path) : path_(std::move(path)) {}
  ~CameraSource() override {
    SayDroppedAtEnd();
    Stop();
  }

  bool Check(std::string* problem) override {
    if (!device_) device_ = std::make_unique<camera::Device>(path_);
    if (!camera::Describe(*device_, &description_, problem)) {
      *problem = "the camera " + *problem;
      return false;
    }
    described_ = true;
    if (StreamedHere().count(path_)) return true;  // one of ours hands it over
    std::string why;
    if (device_->InUse(&why)) {
      *problem = "the camera " + why;
      return false;
    }
    // A trial start, so a camera that will not stream fails here, where
    // the movie can still be told; the capture size comes later and may
    // choose another mode.
    return StartFor(0, 0, problem);
  }

  void Start(int width, int height) override {
    std::string problem;
    if (!gone_ && !StartFor(width, height, &problem)) ReportCaptureProblem(problem);
  }

  OSErr Deliver(unsigned char* base, long rowBytes, int width, int height, const PictureControls&,
                Delivered* delivered, std::string* problem) override {
    *delivered = {};
    if (gone_) return noErr;  // said once already; the last picture stays
    if (!device_ || !device_->streaming()) {
      if (!described_ && !Check(problem)) return digitizerErr;
      if (!StartFor(width, height, problem)) return digitizerErr;
    }
    std::string why;
    camera::Device::Take taken = Take(&why);
    // One frame per grab: wait for the next.
    if (GetPacing() == Pacing::kStep)
      taken = TakeUntil(kSilenceSeconds, taken, [](camera::Device::Take t) { return t != camera::Device::Take::kNothingNew; },
                        &why);
    if (taken == camera::Device::Take::kNewFrame) taken = Freshen(taken, &why);
    if (taken == camera::Device::Take::kFailed) {
      // Unplugged, or the driver failed: close the device at once, so that
      // it can come back under its own name, and keep the last picture.
      *problem = "the camera " + path_ + " stopped delivering frames (" + why + "); the last picture stays";
      Stop();
      device_.reset();
      described_ = false;
      gone_ = true;
      return digitizerErr;
    }
    if (taken == camera::Device::Take::kNewFrame) {
      lastFrame_ = Clock::now();
      if (silent_) ReportCaptureProblem("the camera " + path_ + " delivers frames again");
      silent_ = false;
      switch (picture_.Take(device_->format(), device_->held(), &why)) {
        case camera::CameraPicture::Taken::kPicture: {
          const camera::HeldFrame& held = device_->held();
          frameTime_ = OnOurClock(held) ? held.timestamp : held.arrived;
          break;
        }
        case camera::CameraPicture::Taken::kDamaged:
          // Skipped and said as the driver's damaged buffers are.
          ++undecodable_;
          taken = camera::Device::Take::kNothingNew;
          break;
        case camera::CameraPicture::Taken::kUnreadable:
          picture_.Clear();
          if (!unreadableSaid_) ReportCaptureProblem("the camera " + path_ + ": " + why + "; the frame was skipped");
          unreadableSaid_ = true;
          taken = camera::Device::Take::kNothingNew;
          break;
      }
    } else if (!silent_ && Since(lastFrame_) >= kSilenceSeconds) {
      silent_ = true;
      ReportCaptureProblem("the camera " + path_ + " has delivered no frame for " +
                           std::to_string(int(kSilenceSeconds)) + " seconds");
    }
    SayDropped();
    if (!picture_.has()) return noErr;  // no frame yet
    if (!picture_.Draw(base, rowBytes, width, height)) {
      *problem = path_ + ": cannot convert this camera's pixels";
      return digitizerErr;
    }
    delivered->drew = true;
    delivered->fresh = taken == camera::Device::Take::kNewFrame;
    return noErr;
  }

  double FrameTime() const override { return frameTime_; }

  void Read(PictureControls* c) override {
    camera::Device& device = Dev();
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
    camera::Device& device = Dev();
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

  // Every control a settings list keeps: those that can be set and read
  // back, and the volatile manual half of an auto cluster, whose value
  // stands while its auto control is off.
  std::vector<DeviceControlValue> DeviceControls() override {
    std::vector<DeviceControlValue> out;
    camera::Device& device = Dev();
    if (!device.open()) return out;
    for (const camera::Control& c : description_.controls) {
      int64_t value;
      if (!Kept(c) || !device.GetControl(c.id, &value)) continue;
      DeviceControlValue v;
      v.id = c.id;
      v.value = value;
      v.name = c.name;
      v.minimum = c.minimum;
      v.maximum = c.maximum;
      v.choices = c.menu;
      v.kind = c.type == V4L2_CTRL_TYPE_BOOLEAN ? DeviceControlValue::Kind::kBoolean
               : c.menu.empty()                 ? DeviceControlValue::Kind::kInteger
                                                : DeviceControlValue::Kind::kMenu;
      v.defaultValue = c.defaultValue;
      v.step = std::max<int64_t>(c.step, 1);
      v.group = c.group;
      if (const auto automatic = AutoOf(c.id))
        if (const camera::Control* a = Find(*automatic)) {
          v.autoName = a->name;
          v.manualWhen = *automatic == V4L2_CID_EXPOSURE_AUTO ? V4L2_EXPOSURE_MANUAL : 0;
        }
      out.push_back(std::move(v));
    }
    return out;
  }

  std::vector<DeviceControlValue> DeviceButtons() override {
    std::vector<DeviceControlValue> out;
    for (const camera::Control& c : description_.controls)
      if (c.type == V4L2_CTRL_TYPE_BUTTON && !(c.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY))) {
        DeviceControlValue v;
        v.id = c.id;
        v.name = c.name;
        v.maximum = 1;
        v.kind = DeviceControlValue::Kind::kButton;
        v.group = c.group;
        out.push_back(std::move(v));
      }
    return out;
  }
  void PressDeviceButton(uint32_t id) override {
    const camera::Control* c = Find(id);
    if (c && c->type == V4L2_CTRL_TYPE_BUTTON) Dev().SetControl(id, 1);
  }

  // Auto controls go first, so a manual value set after its auto control
  // was turned off sticks; a manual value whose auto control stays on
  // would only be overwritten, and is left alone.
  void SetDeviceControls(const std::vector<DeviceControlValue>& values) override {
    camera::Device& device = Dev();
    std::vector<const DeviceControlValue*> manual;
    for (const DeviceControlValue& v : values) {
      const camera::Control* c = Find(v.id);
      if (c == nullptr || !Kept(*c)) continue;
      if (AutoOf(v.id) && (c->flags & V4L2_CTRL_FLAG_VOLATILE)) {
        manual.push_back(&v);
        continue;
      }
      device.SetControl(v.id, v.value);
    }
    for (const DeviceControlValue* v : manual) {
      int64_t automatic;
      if (device.GetControl(*AutoOf(v->id), &automatic) && ManualInForce(*AutoOf(v->id), automatic))
        device.SetControl(v->id, v->value);
    }
  }

  std::string ModeText() const override { return mode_.width > 0 ? camera::DescribeMode(mode_) : ""; }

  std::vector<camera::Mode> Modes() override { return described_ ? camera::Modes(description_) : std::vector<camera::Mode>{}; }
  std::optional<camera::Mode> CurrentMode() override {
    if (device_ && device_->streaming()) return mode_;
    return std::nullopt;
  }
  bool SetMode(const camera::Mode& mode) override {
    const std::vector<camera::Mode> offered = Modes();
    const auto it = std::find(offered.begin(), offered.end(), mode);
    if (it == offered.end()) return false;
    chosen_ = *it;  // with its decoder's name, which a list does not keep
    if (mode_ == mode && device_ && device_->streaming()) return true;
    Restream([] { return false; });  // in the new mode, the device as it is
    return true;
  }

  // The camera's sound is the sound channel's capture device, opened in
  // its format when first asked for and again when the format changes.
  void SetSoundFormat(const SoundFormat& format) override {
    if (format == soundFormat_) return;
    soundFormat_ = format;
    microphone_.reset();
    noMicrophone_ = false;
  }

  bool HasSound() override {
    if (!microphone_ && !noMicrophone_) {
      std::string why;
      microphone_ = MediaSource::OpenMicrophone(soundFormat_, &why);
      noMicrophone_ = !microphone_;
      if (noMicrophone_) ReportCaptureProblem(why + "; recordings have no sound");
    }
    return microphone_ != nullptr;
  }

  size_t TakeSound(int16_t* out, size_t frames) override {
    if (!HasSound()) return 0;
    microphone_->PumpSound();
    return microphone_->TakeSound(out, frames);
  }

 private:
  camera::Device& Dev() {
    if (!device_) device_ = std::make_unique<camera::Device>(path_);
    return *device_;
  }

  bool Kept(const camera::Control& c) const {
    if (c.Settable()) return true;
    // Settable() leaves volatile controls out; a cluster's manual half
    // is kept all the same.
    const uint32_t others = V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY |
                            V4L2_CTRL_FLAG_HAS_PAYLOAD;
    return (c.flags & V4L2_CTRL_FLAG_VOLATILE) && !(c.flags & others) && AutoOf(c.id) && Find(*AutoOf(c.id)) &&
           (c.type == V4L2_CTRL_TYPE_INTEGER || c.type == V4L2_CTRL_TYPE_MENU || c.type == V4L2_CTRL_TYPE_BOOLEAN);
  }

  const camera::Control* Find(uint32_t id) const {
    for (const camera::Control& c : description_.controls)
      if (c.id == id) return &c;
    return nullptr;
  }

  camera::Device::Take Take(std::string* why) {
    if (!picture_.NeedsEveryFrame(device_->format().fourcc)) return device_->TakeNewest(why);
    return device_->TakeNewest(why, [&](const camera::HeldFrame& older) { picture_.Feed(device_->format(), older); });
  }

  // Whether the driver's stamps are on the clock the picture's age and the
  // recordings are counted on. A driver may say monotonic and stamp with
  // another clock, or from a point that wraps: a stamp ahead of the frame's
  // arrival, or one that still looks old on a frame that arrived while it
  // was waited for (see Freshen), shows that. From then on the camera's
  // frames carry their arrival times (said once), so grabs never wait on
  // stamps that look old and recordings keep their pace.
  bool OnOurClock(const camera::HeldFrame& held) {
    if (arrivalTimes_) return false;
    if (held.monotonic && held.timestamp > held.arrived + 0.5) UseArrivalTimes();
    return !arrivalTimes_;
  }
  void UseArrivalTimes() {
    if (arrivalTimes_) return;
    arrivalTimes_ = true;
    ReportCaptureProblem("the camera " + path_ + " stamps its frames on a clock of its own; their arrival times are used");
  }

  // While the movie does not grab, the driver fills every buffer and then
  // drops what the camera sees: the newest buffer can be far older than
  // the picture. Then the next frame, the first made now, is waited for
  // (a frame time or two, never the movie's pause).
  camera::Device::Take Freshen(camera::Device::Take taken, std::string* why) {
    const double frameTime = mode_.interval.Rate() > 0 ? 1.0 / mode_.interval.Rate() : 1.0 / 30;
    const double waitFrom = device_->held().arrived;
    auto fresh = [&](camera::Device::Take) {
      const camera::HeldFrame& held = device_->held();
      if (!held.monotonic || !OnOurClock(held)) return true;
      const double age = held.arrived - held.timestamp;
      if (age <= 1.5 * frameTime) return true;
      // Made while it was waited for, yet stamped long ago: not our clock.
      if (held.arrived > waitFrom && age > std::max(1.0, 3 * frameTime)) {
        UseArrivalTimes();
        return true;
      }
      return false;
    };
    return TakeUntil(std::min(2.5 * frameTime, kSilenceSeconds), taken, fresh, why);
  }

  // Takes what the camera delivers until `enough` holds of what was taken
  // so far, `seconds` have passed, a stop is asked for or the stream
  // fails, waiting for frames in slices so a stop is seen. A new frame
  // taken on the way makes the answer kNewFrame.
  template <class Enough>
  camera::Device::Take TakeUntil(double seconds, camera::Device::Take taken, Enough enough, std::string* why) {
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (taken != camera::Device::Take::kFailed && !enough(taken) && Clock::now() < until && !StopRequested()) {
      device_->WaitForFrame(std::min(0.05, std::chrono::duration<double>(until - Clock::now()).count()));
      const camera::Device::Take next = Take(why);
      if (next != camera::Device::Take::kNothingNew) taken = next;
    }
    return taken;
  }

  // Starts the stream in the mode for a capture of width x height, unless
  // it already runs in that mode.
  // The mode chosen in the settings takes the place of the one the
  // capture size asks for, while the camera offers it.
  bool StartFor(int width, int height, std::string* problem) {
    camera::Mode mode;
    const std::vector<camera::Mode> offered = camera::Modes(description_);
    if (chosen_ && std::find(offered.begin(), offered.end(), *chosen_) != offered.end()) {
      mode = *chosen_;
    } else if (!camera::ChooseMode(description_, width, height, GetCameraMode(), &mode, problem)) {
      *problem = "the camera " + *problem;
      return false;
    }
    width_ = width;
    height_ = height;
    camera::Device& device = Dev();
    if (device.streaming() && mode == mode_) return true;
    Stop();
    std::string why;
    if (!device.StartStreaming(mode, description_.multiplanar, &why)) {
      *problem = "the camera could not be opened: " + why;
      return false;
    }
    mode_ = mode;
    StreamedHere().insert(path_);
    lastFrame_ = Clock::now();
    return true;
  }

  void Stop() {
    picture_.Clear();  // its pixels may lie in the stream's buffers
    if (!device_ || !device_->streaming()) return;
    device_->StopStreaming();
    if (auto at = StreamedHere().find(path_); at != StreamedHere().end()) StreamedHere().erase(at);
  }

  // Damaged frames: buffers the driver flagged, and compressed frames the
  // decoder refused.
  uint32_t TakeDamagedCount() {
    return (device_ ? device_->TakeDroppedCount() : 0) + std::exchange(undecodable_, 0);
  }

  void SayDropped() {
    const uint32_t dropped = TakeDamagedCount();
    if (dropped > 0) CountDamagedFrames(dropped);
    if (dropped == 0 && unsaidDrops_ == 0) return;
    unsaidDrops_ += dropped;
    if (dropSaid_ && Since(*dropSaid_) < kDropReportSeconds) return;
    ReportCaptureProblem("the camera " + path_ + " delivered " + std::to_string(unsaidDrops_) + " damaged frame" +
                         (unsaidDrops_ == 1 ? "" : "s") + "; skipped");
    unsaidDrops_ = 0;
    dropSaid_ = Clock::now();
  }

  // Damaged frames skipped since the last line about them (which comes
  // at most once a minute) are said as the camera is let go.
  void SayDroppedAtEnd() {
    const uint32_t dropped = TakeDamagedCount();
    if (dropped > 0) CountDamagedFrames(dropped);
    unsaidDrops_ += dropped;
    if (unsaidDrops_ == 0) return;
    ReportCaptureProblem("the camera " + path_ + " delivered " + std::to_string(unsaidDrops_) +
                         (dropSaid_ ? " more" : "") + " damaged frame" + (unsaidDrops_ == 1 ? "" : "s") + "; skipped");
    unsaidDrops_ = 0;
  }

  // A new input or standard may offer other sizes and rates: streaming
  // stops while `change` alters the device, and starts again in a mode the
  // device offers then.
  template <class Change>
  void Restream(Change change) {
    const bool streaming = device_ && device_->streaming();
    Stop();
    std::string problem;
    if (change() && !camera::Describe(Dev(), &description_, &problem)) return;
    if (streaming && !StartFor(width_, height_, &problem)) ReportCaptureProblem(problem);
  }

  std::string path_;
  std::unique_ptr<camera::Device> device_;
  camera::Description description_;
  bool described_ = false;
  camera::Mode mode_;
  std::optional<camera::Mode> chosen_;  // in the settings
  camera::CameraPicture picture_;
  bool gone_ = false;
  int width_ = 0, height_ = 0;
  double frameTime_ = 0;
  bool arrivalTimes_ = false;  // the driver's stamps are not on our clock
  Clock::time_point lastFrame_ = Clock::now();
  bool silent_ = false;
  bool unreadableSaid_ = false;
  uint32_t unsaidDrops_ = 0;
  uint32_t undecodable_ = 0;  // compressed frames the decoder refused, not yet counted
  std::optional<Clock::time_point> dropSaid_;
  std::array<std::optional<std::pair<uint16_t, int64_t>>, 5> set_;  // scale value set, and the device value it became
  SoundFormat soundFormat_;
  std::unique_ptr<MediaSource> microphone_;
  bool noMicrophone_ = false;
};

}  // namespace

std::unique_ptr<DigitizerSource> MakeCameraSource(const std::string& device) {
  return std::make_unique<CameraSource>(device);
}

}  // namespace kelvora::capture
