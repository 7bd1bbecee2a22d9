#include "platform/capture/core/frame_scaler.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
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

void FrameScaler::Scale(const Picture& p, uint8_t* const planes[4], const int strides[4]) {
  // swscale's vector readers take whole groups of bytes, and so may read a
  // little past the end of a row: inside the picture that is the next row,
  // past the last one it is memory that may not be there (a camera buffer
  // ends on a page's end). The last rows are then read from a copy with
  // room after it, as a second slice.
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(p.format);
  if (p.padded || d == nullptr) {
    sws_scale(context_, p.data, p.linesize, 0, p.height, planes, strides);
    return;
  }
  // The copy's first row: four from the end, where that starts a slice the
  // chroma subsampling allows; else (and for Bayer mosaics, which swscale
  // converts as one piece whatever the slice) the whole picture is copied.
  constexpr int kTailRows = 4;
  const int head = p.height - kTailRows;
  const bool slices = !(d->flags & AV_PIX_FMT_FLAG_BAYER) && head > 0 && head % (1 << d->log2_chroma_h) == 0;
  const int from = slices ? head : 0;
  if (from > 0) sws_scale(context_, p.data, p.linesize, 0, from, planes, strides);
  const int count = av_pix_fmt_count_planes(p.format);
  size_t offsets[4] = {}, bytes = 0;
  int firstRow[4] = {}, rows[4] = {};
  for (int i = 0; i < count && i < 4; ++i) {
    const bool chroma = i == 1 || i == 2;
    const int height = chroma ? AV_CEIL_RSHIFT(p.height, d->log2_chroma_h) : p.height;
    firstRow[i] = chroma ? from >> d->log2_chroma_h : from;
    rows[i] = height - firstRow[i];
    offsets[i] = bytes;
    bytes += size_t(rows[i]) * size_t(std::abs(p.linesize[i]));
  }
  tail_.assign(bytes + 256, 0);
  const uint8_t* copies[4] = {};
  for (int i = 0; i < count && i < 4; ++i) {
    const size_t line = size_t(std::abs(p.linesize[i]));
    for (int r = 0; r < rows[i]; ++r)
      std::memcpy(tail_.data() + offsets[i] + size_t(r) * line, p.data[i] + int64_t(firstRow[i] + r) * p.linesize[i], line);
    copies[i] = tail_.data() + offsets[i];
  }
  int lines[4] = {};
  for (int i = 0; i < 4; ++i) lines[i] = std::abs(p.linesize[i]);
  sws_scale(context_, copies, lines, from, p.height - from, planes, strides);
}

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
    Scale(p, planes, strides);
    return true;
  }
  const int stride = FFALIGN(whole, 64);
  scratch_.resize(size_t(stride) * size_t(height) + 64);
  uint8_t* planes[4] = {scratch_.data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  Scale(p, planes, strides);
  for (int y = 0; y < height; ++y)
    std::memcpy(base + long(y) * rowBytes, scratch_.data() + size_t(y) * size_t(stride), 4 * size_t(width));
  return true;
}

}  // namespace kelvora::capture
