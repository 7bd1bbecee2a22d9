// GrabOneFrame and GrabSomeFrames: the newest frame, or an average of
// frames, into the live frame; in stage-window mode the stage's pixels.
#include "platform/capture/capture_platform.h"
#include "source/capture/capture_session.h"
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"

namespace kelvora {
namespace {

// Averaging within one call gives frame k the weight 65000 / k (1/k in
// single precision), so frames past 65000 would weigh nothing.
constexpr MoaLong kMostFramesAveraged = 65000;

Rect GrabRect(const TStdXtra* x) {
  Rect r;
  GetPortBounds(x->videogworld, &r);
  return r;
}

void Copy(PixMapHandle from, PixMapHandle to, const Rect& r) { CopyBits(*from, *to, &r, &r, srcCopy, nullptr); }

// The capture target mixed into the accumulator: w/65535 of the new frame.
void BlendIntoAccumulator(const TStdXtra* x, const Rect& r, uint16_t w) {
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(x->videogworld3, nullptr);
  const RGBColor weight{w, w, w};
  OpColor(&weight);
  CopyBits(*x->videoPixMapH5, *x->videoPixMapH3, &r, &r, blend, nullptr);
  SetGWorld(savedPort, savedDevice);
}

uint16_t WithinCallWeight(MoaLong k) { return uint16_t(65000.0 * double(1.0f / float(k))); }

uint16_t RunningWeight(MoaLong frames) {
  float r = 1.0f / float(frames);
  if (r < 0.9f) r = float(double(r) * 1.2);
  return uint16_t(65535.0 * double(r));
}

}  // namespace
}  // namespace kelvora

using namespace kelvora;

MoaError TStdXtra_IMoaMmXScript::GrabOneFrame(MoaMmCallInfo*) {
  TStdXtra* x = pObj;
  if (!HasBuffers(x, {1, 5})) return kMoaErr_NoErr;
  const Rect r = GrabRect(x);
  SGIdle(x->gSeqGrabber);
  Copy(x->videoPixMapH5, x->videoPixMapH, r);
  if (x->video == 0) StageCopy(x, r);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::GrabSomeFrames(MoaMmCallInfo* callPtr) {
  TStdXtra* x = pObj;
  if (!HasBuffers(x, {1, 3, 5})) return kMoaErr_NoErr;
  LingoCall lingo(x, callPtr);
  const Rect r = GrabRect(x);
  const MoaLong method = lingo.Integer(1);
  MoaLong frames = lingo.Integer(2);

  if (x->video == 1) {
    if (method == 1) {
      SGIdle(x->gSeqGrabber);
      Copy(x->videoPixMapH5, x->videoPixMapH3, r);
      for (MoaLong k = 2; k <= frames && k <= kMostFramesAveraged && !StopRequested(); ++k) {
        SGIdle(x->gSeqGrabber);
        BlendIntoAccumulator(x, r, WithinCallWeight(k));
      }
      Copy(x->videoPixMapH3, x->videoPixMapH, r);
    } else if (method == 2) {
      if (frames < 1) frames = 1;
      SGIdle(x->gSeqGrabber);
      BlendIntoAccumulator(x, r, RunningWeight(frames));
      Copy(x->videoPixMapH3, x->videoPixMapH, r);
    }
  }
  if (x->video == 0) StageCopy(x, r);
  return kMoaErr_NoErr;
}
