// Flip: the live frame mirrored left to right, upside down, or both.
#include "source/filters/host_pass.h"
#include "source/capture/capture_session.h"
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"

using namespace kelvora;

namespace {

constexpr MoaLong kVerticalFlip = -4000;
constexpr MoaLong kHorizontalMirror = -5000;

// Mirroring in place would overwrite pixels still to be read, so the pass writes to the fourth
// buffer and the result is copied back over the live frame.
void ThroughScratch(TStdXtra* x, MoaLong mode) {
  fastblurredimage(x->randoms, x->videogworld, x->videogworld4, 0, mode);
  Rect frame;
  GetPortBounds(x->videogworld, &frame);
  CopyBits(*x->videoPixMapH4, *x->videoPixMapH, &frame, &frame, srcCopy, nullptr);
}

}  // namespace

MoaError TStdXtra_IMoaMmXScript::flip(MoaMmCallInfo* callPtr) {
  LingoCall lingo(pObj, callPtr);
  const MoaLong horizontal = lingo.Integer(1), vertical = lingo.Integer(2);
  // Missing buffers leave the frame as it was, and the call still reports no error.
  if (!HasBuffers(pObj, {1, 4})) return kMoaErr_NoErr;
  if (horizontal != 0) ThroughScratch(pObj, kHorizontalMirror);
  // Works on the frame already mirrored above, so with both flags set pixel (x, y) ends at (width
  // - 1 - x, height - 1 - y), a half turn.
  if (vertical != 0) ThroughScratch(pObj, kVerticalFlip);
  return kMoaErr_NoErr;
}
