// A frame buffer as the picture routines see it: base address, row stride
// and size, pixels of four bytes (byte 0 unused, then red, green, blue).
// The routines know nothing of the host; handlers hand them views
// (source/xtra/views.h makes them of the host's buffers and rects).
#pragma once

#include <cstdint>

namespace kelvora {

struct FrameView {
  unsigned char* base = nullptr;
  long rowBytes = 0;
  int width = 0, height = 0;

  unsigned char* Pixel(int x, int y) const { return base + long(y) * rowBytes + 4L * x; }
  unsigned char* Row(int y) const { return base + long(y) * rowBytes; }
  // Rows [first, last) as a picture of their own.
  FrameView Rows(int first, int last) const { return FrameView{Row(first), rowBytes, width, last - first}; }
};

// A half-open range of pixels inside a frame: columns left..right-1, rows
// top..bottom-1. Empty when right <= left or bottom <= top.
struct PixelRange {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
};

// A rect as a method gives it, in frame coordinates: it may be inverted,
// or reach outside the frame. The fields in the host's order.
struct FrameRect {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
};

}  // namespace kelvora
