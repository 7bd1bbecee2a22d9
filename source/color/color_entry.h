// Reading a colour entry [R, G, B, similarity, searchRect] of a Lingo list,
// as the colour and colour-blob methods take them.
#pragma once

#include "source/xtra/views.h"
#include "source/color/closeness.h"
#include "source/xtra/arguments.h"

namespace kelvora {

struct ColorEntry {
  ColorTarget target;
  MoaRect searchRect;
};

inline ColorEntry ReadColorEntry(const ListView& e) {
  ColorEntry c;
  c.target.r = e.IntegerAt(1);
  c.target.g = e.IntegerAt(2);
  c.target.b = e.IntegerAt(3);
  c.target.threshold = ClosenessThreshold(e.IntegerAt(4));
  c.searchRect = e.RectAt(5);
  return c;
}

// Holds the live frame's pixels locked for the length of a method call.
class LockedFrame {
 public:
  explicit LockedFrame(GWorldPtr world) : pm_(world ? GetGWorldPixMap(world) : nullptr), view_(ViewOf(world)) {
    if (pm_) LockPixels(pm_);
  }
  ~LockedFrame() {
    if (pm_) UnlockPixels(pm_);
  }
  LockedFrame(const LockedFrame&) = delete;
  LockedFrame& operator=(const LockedFrame&) = delete;
  const FrameView& view() const { return view_; }

 private:
  PixMapHandle pm_;
  FrameView view_;
};

}  // namespace kelvora
