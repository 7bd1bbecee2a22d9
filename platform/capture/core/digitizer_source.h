// What stands behind a video digitizer: the test scene, a movie file or a
// camera. The sequence grabber asks its digitizer's source for frames,
// picture controls and sound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/camera/camera.h"
#include "platform/capture/capture_platform.h"
#include "platform/capture/core/picture_controls.h"
#include "platform/capture/media/sound_format.h"

namespace kelvora::capture {

// A control of a source with controls of its own (a camera), in the
// device's units, as settings lists keep it and the dialog shows it.
struct DeviceControlValue {
  uint32_t id = 0;
  int64_t value = 0;
  std::string name;  // the rest only describes it
  int64_t minimum = 0, maximum = 0;
  std::vector<std::string> choices;  // names of minimum.. for menus
  enum class Kind { kInteger, kMenu, kBoolean, kButton } kind = Kind::kInteger;
  int64_t defaultValue = 0, step = 1;
  std::string group;  // as the driver groups its controls
  // The auto control of its cluster, by name, and the auto value at which
  // this one is in force; empty for a control no other sets.
  std::string autoName;
  int64_t manualWhen = 0;
};

class DigitizerSource {
 public:
  virtual ~DigitizerSource() = default;
  // Whether the source can be used at all (a camera that is there); false
  // with words for the user. Asked when a channel takes the digitizer.
  virtual bool Check(std::string* /*problem*/) { return true; }
  // The grabber starts previewing at width x height: a camera starts
  // streaming, so the first grab may already find a frame.
  virtual void Start(int /*width*/, int /*height*/) {}
  // Draws the frame due now into 32-bit pixels, with the digitizer's
  // picture controls: the whole picture, or nothing at all (a source with
  // no picture yet, or gone). Returns an error (with words for the user)
  // when it cannot. What it did goes in *delivered.
  struct Delivered {
    bool drew = false;   // the pixels hold the source's picture
    bool fresh = false;  // a new frame
  };
  virtual OSErr Deliver(unsigned char* base, long rowBytes, int width, int height, const PictureControls& controls,
                        Delivered* delivered, std::string* problem) = 0;
  // When the frame Deliver last gave was made, in seconds on the
  // monotonic clock, for sources that know (a camera's driver stamps its
  // buffers); 0 otherwise.
  virtual double FrameTime() const { return 0; }
  // The mode the source captures in, in words for the user ("640x480 at
  // 30 fps, yuyv422"); empty for sources without one.
  virtual std::string ModeText() const { return ""; }
  // The controls changed; a source with controls of its own takes them.
  virtual void Apply(const PictureControls&) {}
  // A source with controls of its own reads them into *controls (values it
  // cannot read are left as they are).
  virtual void Read(PictureControls* /*controls*/) {}
  // Every control the device offers, in its own units, and setting them
  // back (what the device refuses is not in effect).
  virtual std::vector<DeviceControlValue> DeviceControls() { return {}; }
  virtual void SetDeviceControls(const std::vector<DeviceControlValue>&) {}
  // The device's buttons (actions, with no value a list could keep), and
  // pressing one.
  virtual std::vector<DeviceControlValue> DeviceButtons() { return {}; }
  virtual void PressDeviceButton(uint32_t /*id*/) {}
  // A camera's capture modes, the one it streams in, and choosing one:
  // the stream starts again in it, whatever the capture size would ask
  // (false, changing nothing, for a mode it does not offer).
  virtual std::vector<camera::Mode> Modes() { return {}; }
  virtual std::optional<camera::Mode> CurrentMode() { return std::nullopt; }
  virtual bool SetMode(const camera::Mode&) { return false; }
  // Sound that goes with the pictures, in the sound channel's format
  // (SetSoundFormat, asked before HasSound): up to `frames` sample frames
  // of 16-bit samples at its rate, its channels interleaved; the number of
  // frames given. HasSound tells whether there is any (a camera with no
  // sound device, a movie file without sound: no), so a recording without
  // it has no sound track.
  virtual void SetSoundFormat(const SoundFormat&) {}
  virtual bool HasSound() { return false; }
  virtual size_t TakeSound(int16_t* /*out*/, size_t /*frames*/) { return 0; }
};

// Tells the host, in words for the user, that a source failed (once per
// failure: the sources say it when it starts, not at every grab).
void ReportCaptureProblem(const std::string& message);
// Counts buffers a source skipped as damaged, for the health record.
void CountDamagedFrames(uint32_t count);

// A V4L2 camera: the device is opened once, without blocking, and streams
// from the check on, in the mode camera::ChooseMode picks for the capture
// size and the host's request; its picture controls, input and standard
// are the device's own.
std::unique_ptr<DigitizerSource> MakeCameraSource(const std::string& device);

// The built-in test scene.
std::unique_ptr<DigitizerSource> MakeSceneSource();
// A movie file: its frames at their times (or one per idle), its own
// sound, and the picture controls done in software.
std::unique_ptr<DigitizerSource> MakeMovieFileSource(const std::string& path);

}  // namespace kelvora::capture
