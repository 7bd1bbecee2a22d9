// Remember: the reference frame becomes a copy of the live frame, or the
// image of a bitmap cast member stretched over the whole frame.
#include "platform/gdi/dib.h"
#include "source/capture/capture_session.h"
#include "source/xtra/arguments.h"
#include "source/cast/cast_interfaces.h"
#include "source/valuechecker.h"

namespace kelvora {

namespace {

// Sounds the simple beep and gives up: the reference frame stays as it was.
void Refuse(TStdXtra* x) {
  MessageBeep(MB_SIMPLE);
  ReleaseCastInterfaces(x);
}

// Draws member `member` of cast library 1 into the whole destination.
// Every failing step beeps and leaves the destination unchanged; the
// member's DIB is checked against its block's real size before it is read.
void GetGworldFromCastMember(TStdXtra* x, GWorldPtr destination, MoaLong member) {
  x->pMmValue->StringToSymbol("Image", &x->lablesymbol);
  x->pMmValue->StringToSymbol("winDIB", &x->formatsymbol);
  if (x->pDrMovie == nullptr || x->pDrMovie->GetNthCast(1, &x->pDrCast) != kMoaErr_NoErr || x->pDrCast == nullptr ||
      x->pDrCast->GetCastMem(member, &x->pDrCastMem) != kMoaErr_NoErr || x->pDrCastMem == nullptr)
    return Refuse(x);
  MoaDrMediaInfo request{};
  constexpr MoaLong kReadOptions = 3;
  if (x->pDrUtils->NewMediaInfo(x->lablesymbol, x->formatsymbol, nullptr, kReadOptions, nullptr, &request) !=
      kMoaErr_NoErr)
    return Refuse(x);
  if (x->pDrCastMem->GetMedia(&request) != kMoaErr_NoErr || request.mediaData == nullptr) return Refuse(x);
  ReleaseCastInterfaces(x);

  // The block is ours now: it is given back once drawn (or refused).
  HGLOBAL block = request.mediaData;
  DibView dib;
  if (ReadDib(GlobalLock(block), GlobalSize(block), &dib, nullptr)) {
    Rect frame;
    GetPortBounds(destination, &frame);
    StretchDIBits(GetPortHDC(destination), 0, 0, frame.right - frame.left, frame.bottom - frame.top, 0, 0, dib.width,
                  dib.height, dib, DIB_RGB_COLORS, SRCCOPY);
  } else {
    MessageBeep(MB_SIMPLE);
  }
  GlobalUnlock(block);
  GlobalFree(block);
}

}  // namespace

}  // namespace kelvora

using namespace kelvora;

MoaError TStdXtra_IMoaMmXScript::Remember(MoaMmCallInfo* callPtr) {
  TStdXtra* x = pObj;
  LingoCall lingo(x, callPtr);
  const MoaLong source = lingo.Integer(1);
  if (!HasBuffers(x, {1, 2})) return kMoaErr_NoErr;  // no capture started, or it failed part-way
  LockPixels(x->videoPixMapH);
  if (source == 0) {
    Rect frame;
    GetPortBounds(x->videogworld, &frame);
    CopyBits(*x->videoPixMapH, *x->videoPixMapH2, &frame, &frame, srcCopy, nullptr);
  } else {
    GetGworldFromCastMember(x, x->videogworld2, source);
  }
  UnlockPixels(x->videoPixMapH);
  return kMoaErr_NoErr;
}
