// A camera's stream on the kernel's own interface: the mode set, buffers
// mapped and queued, the newest filled buffer held and the rest given
// back at once, damaged buffers dropped.
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/capture/camera/camera.h"
#include "platform/capture/camera/v4l2_ioctl.h"

namespace kelvora::capture::camera {

namespace {

// Enough for the driver to fill while one is held and one is being read.
constexpr uint32_t kBufferCount = 4;
// A start the driver refuses (a busy bus, bandwidth another camera holds)
// is tried this often, the waits growing between the tries.
constexpr int kStartAttempts = 3;

std::string Why(const std::string& path, const char* what, int error) {
  if (error == EBUSY) return path + " is in use by another program (" + std::strerror(error) + ")";
  return path + ": " + what + " failed (" + std::strerror(error) + ")";
}

}  // namespace

uint32_t Device::BufferType() const {
  return multiplanar_ ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

bool Device::InUse(std::string* why) {
  if (fd_ < 0 || streaming()) return false;
  // Asking for no buffers changes nothing, but is refused while another
  // descriptor owns the stream's queue.
  for (uint32_t type : {V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE}) {
    v4l2_requestbuffers request{};
    request.type = type;
    request.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(fd_, VIDIOC_REQBUFS, &request) == 0) return false;
    if (errno == EBUSY) {
      *why = Why(path_, "", EBUSY);
      return true;
    }
  }
  return false;
}

bool Device::StartStreaming(const Mode& mode, bool multiplanar, std::string* error) {
  for (int attempt = 1;; ++attempt) {
    bool refused = false;
    if (StartOnce(mode, multiplanar, error, &refused)) return true;
    if (!refused || attempt == kStartAttempts) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
  }
}

// One try at starting the stream. A step a busy or briefly failing driver
// refuses (the format while the device is busy, the buffers, queueing
// them, the start) sets *refused, so the whole start is tried again; what
// a try took is given back either way.
bool Device::StartOnce(const Mode& mode, bool multiplanar, std::string* error, bool* refused) {
  Release();
  multiplanar_ = multiplanar;
  const uint32_t type = BufferType();
  auto fail = [&](const char* what) {
    *error = Why(path_, what, errno);
    Release();
    return false;
  };
  auto refuse = [&](const char* what) {
    *refused = true;
    return fail(what);
  };

  v4l2_format f{};
  f.type = type;
  if (multiplanar_) {
    f.fmt.pix_mp.width = uint32_t(mode.width);
    f.fmt.pix_mp.height = uint32_t(mode.height);
    f.fmt.pix_mp.pixelformat = mode.fourcc;
    f.fmt.pix_mp.field = V4L2_FIELD_ANY;
  } else {
    f.fmt.pix.width = uint32_t(mode.width);
    f.fmt.pix.height = uint32_t(mode.height);
    f.fmt.pix.pixelformat = mode.fourcc;
    f.fmt.pix.field = V4L2_FIELD_ANY;
  }
  if (Ioctl(fd_, VIDIOC_S_FMT, &f) != 0) return errno == EBUSY ? refuse("setting the format") : fail("setting the format");
  StreamFormat& sf = format_;
  sf = StreamFormat{};
  if (multiplanar_) {
    const v4l2_pix_format_mplane& m = f.fmt.pix_mp;
    sf.fourcc = m.pixelformat;
    sf.width = int(m.width);
    sf.height = int(m.height);
    sf.planes = std::clamp<uint32_t>(m.num_planes, 1, 3);
    for (uint32_t i = 0; i < sf.planes; ++i) {
      sf.bytesPerLine[i] = m.plane_fmt[i].bytesperline;
      sf.sizeImage[i] = m.plane_fmt[i].sizeimage;
    }
    sf.colorspace = m.colorspace;
    sf.ycbcrEncoding = m.ycbcr_enc;
    sf.quantization = m.quantization;
  } else {
    const v4l2_pix_format& p = f.fmt.pix;
    sf.fourcc = p.pixelformat;
    sf.width = int(p.width);
    sf.height = int(p.height);
    sf.bytesPerLine[0] = p.bytesperline;
    sf.sizeImage[0] = p.sizeimage;
    sf.colorspace = p.colorspace;
    // The encoding and range fields mean something only when the driver
    // fills the extended fields.
    if (p.priv == V4L2_PIX_FMT_PRIV_MAGIC) {
      sf.ycbcrEncoding = p.ycbcr_enc;
      sf.quantization = p.quantization;
    }
  }
  if (sf.fourcc != mode.fourcc) {
    errno = EINVAL;
    return fail("setting the pixel format");
  }
  if (mode.interval.numerator && mode.interval.denominator) {
    v4l2_streamparm parm{};
    parm.type = type;
    parm.parm.capture.timeperframe.numerator = mode.interval.numerator;
    parm.parm.capture.timeperframe.denominator = mode.interval.denominator;
    Ioctl(fd_, VIDIOC_S_PARM, &parm);  // a device without rates keeps its own
  }

  v4l2_requestbuffers request{};
  request.type = type;
  request.memory = V4L2_MEMORY_MMAP;
  request.count = kBufferCount;
  if (Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return refuse("asking for buffers");
  if (request.count == 0) {
    errno = ENOMEM;
    return refuse("asking for buffers");
  }
  buffers_.resize(request.count);
  for (uint32_t index = 0; index < request.count; ++index) {
    v4l2_plane planes[VIDEO_MAX_PLANES] = {};
    v4l2_buffer b{};
    b.type = type;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    if (multiplanar_) {
      b.m.planes = planes;
      b.length = VIDEO_MAX_PLANES;
    }
    if (Ioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) return fail("asking for a buffer");
    const uint32_t count = multiplanar_ ? std::min<uint32_t>(b.length, 3) : 1;
    for (uint32_t p = 0; p < count; ++p) {
      const size_t length = multiplanar_ ? planes[p].length : b.length;
      const off_t offset = multiplanar_ ? off_t(planes[p].m.mem_offset) : off_t(b.m.offset);
      void* start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
      if (start == MAP_FAILED) return fail("mapping a buffer");
      buffers_[index].start[p] = start;
      buffers_[index].length[p] = length;
    }
  }
  for (uint32_t index = 0; index < buffers_.size(); ++index)
    if (!Queue(index)) return refuse("queueing a buffer");
  int on = int(type);
  if (Ioctl(fd_, VIDIOC_STREAMON, &on) != 0) return refuse("starting the stream");
  return true;
}

bool Device::Queue(uint32_t index) {
  v4l2_plane planes[VIDEO_MAX_PLANES] = {};
  v4l2_buffer b{};
  b.type = BufferType();
  b.memory = V4L2_MEMORY_MMAP;
  b.index = index;
  if (multiplanar_) {
    b.m.planes = planes;
    b.length = format_.planes;
  }
  return Ioctl(fd_, VIDIOC_QBUF, &b) == 0;
}

void Device::StopStreaming() { Release(); }

void Device::Release() {
  if (fd_ >= 0 && !buffers_.empty()) {
    int type = int(BufferType());
    Ioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  for (Buffer& b : buffers_)
    for (int p = 0; p < 3; ++p)
      if (b.start[p]) munmap(b.start[p], b.length[p]);
  const bool hadBuffers = !buffers_.empty();
  buffers_.clear();
  unqueued_.clear();
  held_ = -1;
  frame_ = HeldFrame{};
  if (fd_ >= 0 && hadBuffers) {
    // Gives the queue up, so another descriptor may stream.
    v4l2_requestbuffers none{};
    none.type = BufferType();
    none.memory = V4L2_MEMORY_MMAP;
    Ioctl(fd_, VIDIOC_REQBUFS, &none);
  }
}

Device::Take Device::TakeNewest(std::string* error, const std::function<void(const HeldFrame&)>& older) {
  if (!streaming()) {
    *error = "the stream is not running";
    return Take::kFailed;
  }
  // Buffers the driver refused before are offered again first.
  std::erase_if(unqueued_, [&](uint32_t index) { return Queue(index); });
  int newest = -1;
  HeldFrame frame;
  for (;;) {
    v4l2_plane planes[VIDEO_MAX_PLANES] = {};
    v4l2_buffer b{};
    b.type = BufferType();
    b.memory = V4L2_MEMORY_MMAP;
    if (multiplanar_) {
      b.m.planes = planes;
      b.length = VIDEO_MAX_PLANES;
    }
    if (Ioctl(fd_, VIDIOC_DQBUF, &b) != 0) {
      if (errno == EAGAIN) break;
      *error = std::strerror(errno);
      if (newest >= 0 && !Queue(uint32_t(newest))) unqueued_.push_back(uint32_t(newest));
      return Take::kFailed;
    }
    if (b.index >= buffers_.size()) continue;  // not one of ours: nothing to give back
    auto giveBack = [&](uint32_t index) {
      if (!Queue(index)) unqueued_.push_back(index);
    };
    if (b.flags & V4L2_BUF_FLAG_ERROR) {
      ++dropped_;
      giveBack(b.index);
      continue;
    }
    if (newest >= 0) {
      if (older) older(frame);
      giveBack(uint32_t(newest));
    }
    newest = int(b.index);
    frame = HeldFrame{};
    const Buffer& mapped = buffers_[b.index];
    const uint32_t count = multiplanar_ ? std::min<uint32_t>(b.length, 3) : 1;
    for (uint32_t p = 0; p < count; ++p) {
      const size_t used = multiplanar_ ? planes[p].bytesused - std::min(planes[p].data_offset, planes[p].bytesused)
                                       : b.bytesused;
      const size_t offset = multiplanar_ ? std::min<size_t>(planes[p].data_offset, mapped.length[p]) : 0;
      frame.planes[p] = static_cast<const uint8_t*>(mapped.start[p]) + offset;
      // A driver that leaves bytesused at 0 filled the whole buffer.
      frame.bytesUsed[p] = std::min(used ? used : mapped.length[p] - offset, mapped.length[p] - offset);
    }
    frame.timestamp = double(b.timestamp.tv_sec) + double(b.timestamp.tv_usec) / 1e6;
    frame.monotonic = (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    frame.arrived = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
  }
  if (newest < 0) return Take::kNothingNew;
  if (held_ >= 0 && !Queue(uint32_t(held_))) unqueued_.push_back(uint32_t(held_));
  held_ = newest;
  frame_ = frame;
  return Take::kNewFrame;
}

void Device::WaitForFrame(double seconds) {
  if (fd_ < 0) return;
  pollfd p{fd_, POLLIN, 0};
  poll(&p, 1, std::max(0, int(seconds * 1000)));
}

uint32_t Device::TakeDroppedCount() { return std::exchange(dropped_, 0); }

}  // namespace kelvora::capture::camera
