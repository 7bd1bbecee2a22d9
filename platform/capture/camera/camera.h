// V4L2 cameras: what a device offers (inputs, standards, pixel formats,
// frame sizes and rates, controls, by the driver's own enumeration), the
// choice of a capture mode, and one open device: its input, standard,
// controls and stream.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/capture/capture_host.h"

namespace kelvora::capture::camera {

// Seconds per frame, as V4L2 states it.
struct Interval {
  uint32_t numerator = 0, denominator = 0;
  double Rate() const { return numerator ? double(denominator) / numerator : 0; }
  bool operator==(const Interval&) const = default;
};

struct FrameSize {
  int width = 0, height = 0;
  std::vector<Interval> intervals;  // fastest last
};

// A continuous or step-wise range of frame sizes.
struct SizeRange {
  int minWidth = 0, maxWidth = 0, stepWidth = 1;
  int minHeight = 0, maxHeight = 0, stepHeight = 1;
  bool Holds(int width, int height) const;
  bool operator==(const SizeRange&) const = default;
};

struct PixelFormat {
  uint32_t fourcc = 0;
  std::string description;  // the driver's words
  std::string ffmpegName;  // the name --input-format takes (FFmpeg's); empty when it cannot be read
  bool compressed = false;
  std::vector<FrameSize> sizes;  // smallest first; for a range, its ends and the common sizes inside
  std::vector<SizeRange> ranges;  // any size inside one of these is taken too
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
  std::string group;  // the driver's name for the class of controls it is in ("User Controls")
  // Integer, boolean and menu controls that can be set and read back:
  // those a settings list keeps and the dialog offers.
  bool Settable() const;
};

struct Description {
  std::string device;
  std::string card;  // the driver's name for the device
  std::string driver, busInfo;  // with card, what names a camera across replugs
  bool multiplanar = false;  // capture through the multi-planar interface
  std::vector<Input> inputs;
  uint32_t input = 0;  // the current input
  uint64_t standard = 0;  // the current standard, 0 when the input has none
  std::vector<PixelFormat> formats;  // for the current input
  std::vector<Control> controls;
};

// What names a camera across unplugging and plugging back, whatever
// /dev/video number it then gets.
struct Identity {
  std::string driver, card, busInfo;
  bool operator==(const Identity&) const = default;
};
// The device's identity; false when it is no V4L2 device.
bool Identify(const std::string& device, Identity* out);

class Device;
// Asks the device what it offers, for its current input. False with the
// reason (naming the device) when it cannot be opened or is no camera.
bool Describe(const std::string& device, Description* out, std::string* error);
bool Describe(Device& device, Description* out, std::string* error);

struct Mode {
  uint32_t fourcc = 0;
  std::string ffmpegName;
  int width = 0, height = 0;
  Interval interval;
  bool operator==(const Mode& o) const {
    return fourcc == o.fourcc && width == o.width && height == o.height && interval == o.interval;
  }
};

// Every mode the camera lists for its current input that can be read: each
// format's listed sizes at each of their rates, in the driver's order.
std::vector<Mode> Modes(const Description& camera);

// The mode for a capture of captureWidth x captureHeight: what the request
// names (a size inside a range included), and for the rest, on an input
// with a television standard the standard's size, else the smallest size
// that covers the capture (else the largest), at the highest rate up to 60
// frames per second (else the slowest above), preferring formats that need
// no decoding where the rate is the same. False, with words that name what the camera offers, when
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

// The frame format a stream runs in, as the driver set it.
struct StreamFormat {
  uint32_t fourcc = 0;
  int width = 0, height = 0;
  uint32_t planes = 1;  // memory planes: more than one for formats whose planes are separate buffers
  uint32_t bytesPerLine[3] = {}, sizeImage[3] = {};
  uint32_t colorspace = 0, ycbcrEncoding = 0, quantization = 0;  // V4L2_COLORSPACE_*, V4L2_YCBCR_ENC_*, V4L2_QUANTIZATION_*
};

// The newest filled buffer, held by the stream until a newer one comes.
struct HeldFrame {
  const uint8_t* planes[3] = {};
  size_t bytesUsed[3] = {};
  double timestamp = 0;  // seconds on the monotonic clock, as the driver stamped it
  bool monotonic = false;  // the driver says it stamps with the monotonic clock
  double arrived = 0;  // seconds on the monotonic clock when it was taken from the driver
};

// An open device: one descriptor for its input, standard, controls and
// stream, and the stream's memory-mapped buffers. Everything it holds is
// given back when it goes, and on every failure to start.
class Device {
 public:
  explicit Device(const std::string& path);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  bool GetControl(uint32_t id, int64_t* value);
  bool SetControl(uint32_t id, int64_t value);
  bool GetInput(uint32_t* input);
  bool SetInput(uint32_t input);
  bool GetStandard(uint64_t* standard);
  bool SetStandard(uint64_t standard);

  // Whether a descriptor of another program streams the device now.
  bool InUse(std::string* why);
  // Sets the mode, maps the buffers, queues them and starts the stream,
  // trying the whole start again a few times when a step of it is refused.
  // False with the reason, holding nothing, when it cannot.
  bool StartStreaming(const Mode& mode, bool multiplanar, std::string* error);
  void StopStreaming();
  bool streaming() const { return !buffers_.empty(); }
  const StreamFormat& format() const { return format_; }

  enum class Take { kNewFrame, kNothingNew, kFailed };
  // Dequeues every buffer the driver has filled, holds the newest and
  // gives the rest back; buffers the driver flagged as damaged are given
  // back unused and counted. kFailed, with the reason, when the stream
  // cannot go on (the device went away, a fatal error). A decoder that
  // needs every frame is handed the older ones first, through `older`.
  Take TakeNewest(std::string* error, const std::function<void(const HeldFrame&)>& older = {});
  // Waits up to `seconds` for a filled buffer.
  void WaitForFrame(double seconds);
  const HeldFrame& held() const { return frame_; }
  bool holding() const { return held_ >= 0; }
  // Damaged buffers dropped since the last call.
  uint32_t TakeDroppedCount();

 private:
  struct Buffer {
    void* start[3] = {};
    size_t length[3] = {};
  };
  uint32_t BufferType() const;
  bool StartOnce(const Mode& mode, bool multiplanar, std::string* error, bool* refused);
  bool Queue(uint32_t index);
  void Release();

  std::string path_;
  int fd_ = -1;
  std::string error_;
  bool multiplanar_ = false;
  StreamFormat format_;
  std::vector<Buffer> buffers_;
  std::vector<uint32_t> unqueued_;  // given back but refused by the driver: tried again
  int held_ = -1;
  HeldFrame frame_;
  uint32_t dropped_ = 0;
};

}  // namespace kelvora::capture::camera
