// A camera's controls and inputs: television standards to and from the
// movie's codes, controls on the digitizer's 0-65535 scale, and a
// device's controls, input and standard read and set.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/capture/camera/camera.h"
#include "platform/capture/camera/v4l2_ioctl.h"

namespace kelvora::capture::camera {

// Translates between the digitizer's numbers and V4L2's, and reads and sets a device's controls,
// input and standard. The conversions touch no device. The Device methods share the descriptor
// opened by the constructor: if that fails the object still exists, with the reason in error_, and
// these methods return false. The getters write their result only on success.
uint64_t StandardOfCode(int16_t code) {
  switch (code) {
    case 1: return V4L2_STD_PAL;
    case 2: return V4L2_STD_SECAM;
    case 3: return V4L2_STD_NTSC_M;
    default: return V4L2_STD_NTSC;
  }
}

int16_t CodeOfStandard(uint64_t standard) {
  // Any shared bit counts as PAL or SECAM, with PAL first when both are present, but code 3 needs
  // an exact match: the full NTSC set, which contains NTSC_M, gives 0, as does no standard.
  if (standard & V4L2_STD_PAL) return 1;
  if (standard & V4L2_STD_SECAM) return 2;
  if (standard == V4L2_STD_NTSC_M) return 3;
  return 0;
}

const std::array<uint32_t, 5> kPictureControlIds = {V4L2_CID_HUE, V4L2_CID_SATURATION, V4L2_CID_BRIGHTNESS,
                                                    V4L2_CID_CONTRAST, V4L2_CID_SHARPNESS};

bool IsPictureControl(uint32_t id) {
  return std::find(kPictureControlIds.begin(), kPictureControlIds.end(), id) != kPictureControlIds.end();
}

uint16_t ToScale(const Control& c, int64_t value) {
  if (c.maximum <= c.minimum) return 0;
  const double span = double(c.maximum) - double(c.minimum);
  // On a range of 0 to 255, 128 becomes 32896. Subtracting as doubles keeps very wide 64-bit
  // ranges from overflowing.
  const double v = (double(std::clamp(value, c.minimum, c.maximum)) - double(c.minimum)) * 65535.0 / span;
  return uint16_t(std::lround(v));
}

int64_t FromScale(const Control& c, uint16_t scaled) {
  if (c.maximum <= c.minimum) return c.minimum;
  const double span = double(c.maximum) - double(c.minimum);
  // Rounds to the nearest whole step: 32768 on 0 to 100 in tens gives 5 steps, so 50. With a
  // maximum of 95, 65535 rounds to 10 steps, and the clamp brings 100 back to 95.
  const double steps = std::round(double(scaled) * span / 65535.0 / double(c.step));
  return std::clamp(c.minimum + int64_t(steps) * c.step, c.minimum, c.maximum);
}

Device::Device(const std::string& path) : path_(path) {
  // Non-blocking, so taking a frame returns at once when none is ready; close-on-exec keeps child
  // programs from holding the camera.
  fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) error_ = path + ": " + std::strerror(errno);
}

Device::~Device() {
  // Comes before the close, while the descriptor is still valid.
  Release();
  if (fd_ >= 0) close(fd_);
}

bool Device::GetControl(uint32_t id, int64_t* value) {
  v4l2_ext_control c{};
  c.id = id;
  v4l2_ext_controls all{};
  all.which = V4L2_CTRL_WHICH_CUR_VAL;
  all.count = 1;
  all.controls = &c;
  if (fd_ < 0 || Ioctl(fd_, VIDIOC_G_EXT_CTRLS, &all) != 0) return false;
  *value = c.value64;
  v4l2_query_ext_ctrl q{};
  q.id = id;
  // The two values share storage, so a 32-bit control is read again through its own member, which
  // keeps the sign of a negative value.
  if (Ioctl(fd_, VIDIOC_QUERY_EXT_CTRL, &q) == 0 && q.type != V4L2_CTRL_TYPE_INTEGER64) *value = c.value;
  return true;
}

bool Device::SetControl(uint32_t id, int64_t value) {
  v4l2_query_ext_ctrl q{};
  q.id = id;
  // The type is needed first, as it decides which member of the value is written.
  if (fd_ < 0 || Ioctl(fd_, VIDIOC_QUERY_EXT_CTRL, &q) != 0) return false;
  v4l2_ext_control c{};
  c.id = id;
  if (q.type == V4L2_CTRL_TYPE_INTEGER64)
    c.value64 = value;
  else
    c.value = int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  v4l2_ext_controls all{};
  all.which = V4L2_CTRL_WHICH_CUR_VAL;
  all.count = 1;
  all.controls = &c;
  return Ioctl(fd_, VIDIOC_S_EXT_CTRLS, &all) == 0;
}

bool Device::GetInput(uint32_t* input) {
  int v = 0;
  if (fd_ < 0 || Ioctl(fd_, VIDIOC_G_INPUT, &v) != 0) return false;
  *input = uint32_t(v);
  return true;
}

bool Device::SetInput(uint32_t input) {
  int v = int(input);
  return fd_ >= 0 && Ioctl(fd_, VIDIOC_S_INPUT, &v) == 0;
}

bool Device::GetStandard(uint64_t* standard) {
  v4l2_std_id v = 0;
  if (fd_ < 0 || Ioctl(fd_, VIDIOC_G_STD, &v) != 0) return false;
  *standard = v;
  return true;
}

bool Device::SetStandard(uint64_t standard) {
  v4l2_std_id v = standard;
  return fd_ >= 0 && Ioctl(fd_, VIDIOC_S_STD, &v) == 0;
}

}  // namespace kelvora::capture::camera
