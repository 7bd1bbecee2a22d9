// A camera's frames as pictures: which pixel formats can be read and how,
// and the newest frame made ready to draw (raw frames where they lie in
// the stream's buffer, compressed ones decoded with FFmpeg).
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

#include "platform/capture/camera/camera.h"
#include "platform/capture/core/frame_scaler.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kelvora::capture::camera {

// How frames of one V4L2 pixel format are read.
struct FormatReading {
  uint32_t fourcc;
  const char* name;  // what --input-format takes: FFmpeg's name of the pixels
  AVPixelFormat pixels;  // raw formats; AV_PIX_FMT_NONE for compressed ones
  AVCodecID codec;  // compressed formats: their decoder
  bool swapChroma;  // the V plane comes before the U plane
  bool ycbcr;  // the driver's matrix and range apply to its values
};
// The reading of a fourcc, or null when it cannot be read.
const FormatReading* FindReading(uint32_t fourcc);

class CameraPicture {
 public:
  CameraPicture();
  ~CameraPicture();
  CameraPicture(const CameraPicture&) = delete;
  CameraPicture& operator=(const CameraPicture&) = delete;

  // What became of a frame given to Take.
  enum class Taken {
    kPicture,  // the frame is the picture (a stream that reorders: soon)
    kDamaged,  // a compressed frame cut short or corrupt; the picture before stays
    kUnreadable,  // a frame that cannot be read (its format, too short); no picture
  };
  // Makes the frame the picture. A raw frame is drawn from where it lies,
  // so it must stay held until the next Take; a compressed one is the
  // picture once the decoder gives it (at once but for streams that
  // reorder frames). With the reason when the frame cannot be used.
  Taken Take(const StreamFormat& format, const HeldFrame& frame, std::string* error);
  // Feeds a frame older than the newest to a decoder that needs every
  // frame (H.264); intra-only and raw formats skip them.
  void Feed(const StreamFormat& format, const HeldFrame& frame);
  bool NeedsEveryFrame(uint32_t fourcc) const;
  bool has() const { return has_; }
  bool Draw(unsigned char* base, long rowBytes, int width, int height);
  // Forgets the picture (the stream that held its pixels stopped).
  void Clear() { has_ = false; }

 private:
  Taken Decode(const FormatReading& reading, const HeldFrame& frame, std::string* error);

  FrameScaler scaler_;
  Picture picture_;
  bool has_ = false;
  AVCodecContext* decoder_ = nullptr;
  AVCodecID decoderId_ = AV_CODEC_ID_NONE;
  AVPacket* packet_ = nullptr;
  AVFrame* decoded_ = nullptr;  // the newest decoded picture
  AVFrame* scratch_ = nullptr;
};

}  // namespace kelvora::capture::camera
