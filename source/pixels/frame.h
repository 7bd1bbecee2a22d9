// A frame buffer as the picture routines see it: base address, row stride
// and size, pixels of four bytes (byte 0 unused, then red, green, blue).
// The routines know nothing of the host; handlers hand them views.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/capture/quickdraw.h"
#include "platform/moa/moa.h"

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

// The view of a buffer; an empty view (0 x 0) for a buffer that does not
// exist, so a method called before InitVideo reads nothing.
inline FrameView ViewOf(GWorldPtr world) {
  if (world == nullptr) return {};
  PixMapHandle pm = GetGWorldPixMap(world);
  const PixMap* p = *pm;
  return FrameView{reinterpret_cast<unsigned char*>(GetPixBaseAddr(pm)), RowBytesOf(p), p->bounds.right - p->bounds.left,
                   p->bounds.bottom - p->bounds.top};
}

// A half-open range of pixels inside a frame: columns left..right-1, rows
// top..bottom-1. Empty when right <= left or bottom <= top.
struct PixelRange {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
};

// A search rect cut to the frame: what lies outside is never scanned, and
// a rect that is inverted scans nothing.
inline PixelRange ClipToFrame(const MoaRect& r, const FrameView& f) {
  PixelRange p;
  p.left = int(std::clamp<int64_t>(r.left, 0, f.width));
  p.right = int(std::clamp<int64_t>(r.right, 0, f.width));
  p.top = int(std::clamp<int64_t>(r.top, 0, f.height));
  p.bottom = int(std::clamp<int64_t>(r.bottom, 0, f.height));
  return p;
}

}  // namespace kelvora
