// V4L2 cameras: what a device offers (inputs, standards, pixel formats,
// frame sizes and rates, controls, by the driver's own enumeration), the
// choice of a capture mode, and the device's input, standard and controls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::capture::camera {

// Seconds per frame, as V4L2 states it.
struct Interval {
  uint32_t numerator = 0, denominator = 0;
  double Rate() const { return numerator ? double(denominator) / numerator : 0; }
};

struct FrameSize {
  int width = 0, height = 0;
  std::vector<Interval> intervals;  // fastest last
};

struct PixelFormat {
  uint32_t fourcc = 0;
  std::string description;  // the driver's words
  std::string ffmpegName;  // the name FFmpeg's input_format knows; empty when FFmpeg cannot read it
  bool compressed = false;
  std::vector<FrameSize> sizes;  // smallest first
};

struct Input {
  uint32_t index = 0;
  std::string name;
  uint64_t standards = 0;  // the V4L2 standards the input takes; 0 when it has none
};

// A control the camera offers, in the driver's own units.
struct Control {
  uint32_t id = 0;
  uint32_t type = 0;  // V4L2_CTRL_TYPE_*
  std::string name;
  int64_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
  uint32_t flags = 0;
  std::vector<std::string> menu;  // names of minimum..maximum for menus (empty names where the driver has none)
  // Integer, boolean and menu controls that can be set and read back:
  // those a settings list keeps and the dialog offers.
  bool Settable() const;
};

struct Description {
  std::string device;
  std::string card;  // the driver's name for the device
  std::vector<Input> inputs;
  uint32_t input = 0;  // the current input
  uint64_t standard = 0;  // the current standard, 0 when the input has none
  std::vector<PixelFormat> formats;  // for the current input
  std::vector<Control> controls;
};

// Asks the device what it offers, for its current input. False with the
// reason (naming the device) when it cannot be opened or is no camera.
bool Describe(const std::string& device, Description* out, std::string* error);

// What a movie run asks of the camera; zero or empty leaves the choice to
// ChooseMode.
struct ModeRequest {
  int width = 0, height = 0;
  double rate = 0;
  std::string format;  // an FFmpeg name (yuyv422, mjpeg, nv12) or a fourcc (YUYV, MJPG)
  bool Empty() const { return width == 0 && rate == 0 && format.empty(); }
};

struct Mode {
  uint32_t fourcc = 0;
  std::string ffmpegName;
  int width = 0, height = 0;
  Interval interval;
};

// The mode for a capture of captureWidth x captureHeight: what the request
// names, and for the rest the smallest size that covers the capture (else
// the largest), at the highest rate up to 60 frames per second (else the
// slowest above), preferring formats that need no decoding where the rate
// is the same. False, with words that name what the camera offers, when
// the camera has no such mode.
bool ChooseMode(const Description& camera, int captureWidth, int captureHeight, const ModeRequest& request, Mode* out,
                std::string* error);

// "640x480 at 30 fps, yuyv422".
std::string DescribeMode(const Mode& mode);
// Every input, format, size and rate, indented lines for `kelvora sources`.
std::string Listing(const Description& camera);
// A fourcc as text: "YUYV".
std::string FourccText(uint32_t fourcc);

// The standards the digitizer interface names (0 NTSC, 1 PAL, 2 SECAM,
// 3 NTSC proper) as V4L2 standard sets, and back.
uint64_t StandardOfCode(int16_t code);
int16_t CodeOfStandard(uint64_t standard);

// The V4L2 controls behind the digitizer's picture controls: hue,
// saturation, brightness, contrast and sharpness, in that order.
extern const std::array<uint32_t, 5> kPictureControlIds;
bool IsPictureControl(uint32_t id);

// A control's value on the 0-65535 scale of the digitizer interface and
// back; the ends of the control's range are the ends of the scale.
uint16_t ToScale(const Control& c, int64_t value);
int64_t FromScale(const Control& c, uint16_t scaled);

// An open device for its input, standard and controls. Controls may be
// set while another handle streams.
class Device {
 public:
  explicit Device(const std::string& path);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  bool open() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

  bool GetControl(uint32_t id, int64_t* value);
  bool SetControl(uint32_t id, int64_t value);
  bool GetInput(uint32_t* input);
  bool SetInput(uint32_t input);
  bool GetStandard(uint64_t* standard);
  bool SetStandard(uint64_t standard);

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace kelvora::capture::camera
