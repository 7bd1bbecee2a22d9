// The host's buffers and rects as the picture routines take them: a
// GWorld's pixels as a FrameView, and a method's rect cut to the frame or
// carried over as a FrameRect.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/capture/quickdraw.h"
#include "platform/moa/moa.h"
#include "source/pixels/frame.h"

namespace kelvora {

// The view of a buffer; an empty view (0 x 0) for a buffer that does not
// exist, so a method called before InitVideo reads nothing.
inline FrameView ViewOf(GWorldPtr world) {
  if (world == nullptr) return {};
  PixMapHandle pm = GetGWorldPixMap(world);
  const PixMap* p = *pm;
  return FrameView{reinterpret_cast<unsigned char*>(GetPixBaseAddr(pm)), RowBytesOf(p), p->bounds.right - p->bounds.left,
                   p->bounds.bottom - p->bounds.top};
}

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

inline FrameRect FrameRectOf(const MoaRect& r) { return FrameRect{r.top, r.left, r.bottom, r.right}; }
inline FrameRect FrameRectOf(const Rect& r) { return FrameRect{r.top, r.left, r.bottom, r.right}; }
inline MoaRect MoaRectOf(const FrameRect& r) { return MoaRect{r.top, r.left, r.bottom, r.right}; }

}  // namespace kelvora
