#include "platform/capture/frame_scaler.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace kelvora::capture {

Picture PictureOf(const AVFrame& f) {
  Picture p;
  for (int i = 0; i < 4; ++i) {
    p.data[i] = f.data[i];
    p.linesize[i] = f.linesize[i];
  }
  p.width = f.width;
  p.height = f.height;
  p.format = AVPixelFormat(f.format);
  return p;
}

FrameScaler::~FrameScaler() { sws_freeContext(context_); }

bool FrameScaler::Draw(const Picture& p, unsigned char* base, long rowBytes, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  SwsContext* const before = context_;
  context_ = sws_getCachedContext(context_, p.width, p.height, p.format, width, height, AV_PIX_FMT_ARGB, SWS_BILINEAR,
                                  nullptr, nullptr, nullptr);
  if (context_ == nullptr) return false;
  if (context_ != before) applied_ = ColourDetails{};  // a new context starts from swscale's defaults
  if (p.colour != applied_) {
    // Only the source's matrix and range change; the rest stays as the
    // context was made, so untagged pictures convert as they always did.
    int* inverse;
    int* table;
    int sourceRange, destinationRange, brightness, contrast, saturation;
    if (sws_getColorspaceDetails(context_, &inverse, &sourceRange, &table, &destinationRange, &brightness, &contrast,
                                 &saturation) >= 0)
      sws_setColorspaceDetails(context_, sws_getCoefficients(p.colour.matrix), p.colour.fullRange, table,
                               destinationRange, brightness, contrast, saturation);
    applied_ = p.colour;
  }
  // swscale's vector converters write whole groups of up to 16 pixels, so
  // it draws straight into rows that are aligned and have room for that;
  // into others it draws in a buffer of its own whose rows are then copied,
  // so nothing is written past 4 x width.
  const int whole = 4 * FFALIGN(width, 16);
  if (rowBytes >= whole && rowBytes % 16 == 0 && reinterpret_cast<uintptr_t>(base) % 16 == 0) {
    uint8_t* planes[4] = {base, nullptr, nullptr, nullptr};
    int strides[4] = {int(rowBytes), 0, 0, 0};
    sws_scale(context_, p.data, p.linesize, 0, p.height, planes, strides);
    return true;
  }
  const int stride = FFALIGN(whole, 64);
  scratch_.resize(size_t(stride) * size_t(height) + 64);
  uint8_t* planes[4] = {scratch_.data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  sws_scale(context_, p.data, p.linesize, 0, p.height, planes, strides);
  for (int y = 0; y < height; ++y)
    std::memcpy(base + long(y) * rowBytes, scratch_.data() + size_t(y) * size_t(stride), 4 * size_t(width));
  return true;
}

}  // namespace kelvora::capture
