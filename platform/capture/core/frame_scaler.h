// Scales decoded pictures of any pixel format FFmpeg knows to 32-bit
// pixels with byte 0 unused and then red, green, blue, through swscale.
// Movie files and cameras draw through it alike.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFrame;
struct SwsContext;

namespace kelvora::capture {

// How a Y'CbCr picture's values map to colours: its matrix (an SWS_CS_*
// number) and whether it uses the full 0-255 range. The default is what
// swscale assumes for an untagged picture: BT.601 at limited range.
struct ColourDetails {
  int matrix = 5;  // SWS_CS_ITU601
  bool fullRange = false;
  bool operator==(const ColourDetails&) const = default;
};

// A picture to scale: up to four planes, as FFmpeg lays them out.
struct Picture {
  const uint8_t* data[4] = {};
  int linesize[4] = {};
  int width = 0, height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  ColourDetails colour;  // only read for Y'CbCr formats without a range of their own
  // Whether memory may be read a little past the planes' last rows, as in
  // FFmpeg's frames; a camera's buffer ends where its picture does.
  bool padded = true;
};

// A decoded frame as a picture (its planes stay the frame's).
Picture PictureOf(const AVFrame& frame);

class FrameScaler {
 public:
  FrameScaler() = default;
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;
  // Draws the picture into width x height pixels, rowBytes apart; false
  // when swscale cannot convert its format.
  bool Draw(const Picture& picture, unsigned char* base, long rowBytes, int width, int height);

 private:
  SwsContext* context_ = nullptr;
  ColourDetails applied_;  // the details the context was told
  // Converts the picture into the planes, its last rows from a padded
  // copy when the picture has no room after them.
  void Scale(const Picture& p, uint8_t* const planes[4], const int strides[4]);

  std::vector<unsigned char> scratch_, tail_;
};

}  // namespace kelvora::capture
