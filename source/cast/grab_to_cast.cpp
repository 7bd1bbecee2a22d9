// GrabToCast: rects of the live frame become the images of bitmap cast
// members, as 32-bit bottom-up DIBs handed to the host.
#include <cstring>

#include "platform/gdi/dib.h"
#include "source/xtra/views.h"
#include "source/pixels/frame.h"
#include "source/xtra/arguments.h"
#include "source/cast/cast_interfaces.h"
#include "source/valuechecker.h"

namespace kelvora {

namespace {

constexpr size_t kDibTrailer = 100;  // zero bytes after the pixel rows

// Copies the part of sourceRect inside the frame into member `member` of
// cast library 1. A rect with nothing inside the frame is skipped; a
// member that cannot be had, or memory that cannot, sounds the beep.
void PutGworldToCastMember(TStdXtra* x, GWorldPtr frame, MoaLong member, const Rect& sourceRect) {
  IMoaMmValue* values = x->pMmUtils;
  values->StringToSymbol("Image", &x->lablesymbol);
  values->StringToSymbol("winDIB", &x->formatsymbol);
  const FrameView f = ViewOf(frame);
  const PixelRange r = ClipToFrame(MoaRect{sourceRect.top, sourceRect.left, sourceRect.bottom, sourceRect.right}, f);
  if (r.Empty()) return;

  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(frame, nullptr);
  if (x->pDrMovie == nullptr || x->pDrMovie->GetNthCast(1, &x->pDrCast) != kMoaErr_NoErr || x->pDrCast == nullptr ||
      x->pDrCast->GetCastMem(member, &x->pDrCastMem) != kMoaErr_NoErr || x->pDrCastMem == nullptr) {
    MessageBeep(MB_SIMPLE);
    ReleaseCastInterfaces(x);
    SetGWorld(savedPort, savedDevice);
    return;
  }
  const int w = r.right - r.left, h = r.bottom - r.top;
  unsigned char* rows = nullptr;
  HGLOBAL dib = NewDib32(w, h, &rows, kDibTrailer);
  if (dib == nullptr) {
    MessageBeep(MB_SIMPLE);
  } else {
    // The rect's top row is the last row stored: upright in a bottom-up DIB.
    for (int v = r.top; v < r.bottom; ++v) {
      const unsigned char* from = f.Pixel(r.left, v);
      unsigned char* to = rows + size_t(4) * size_t(w) * size_t(h - 1 - (v - r.top));
      for (int u = 0; u < w; ++u, from += 4, to += 4) {
        to[0] = from[3];
        to[1] = from[2];
        to[2] = from[1];
      }
    }
    x->pDrUtils->NewMediaInfo(x->lablesymbol, x->formatsymbol, dib, 0, nullptr, &x->newmediainfo);
    // The host owns the block once it took it; one it refused is ours to free.
    if (x->pDrCastMem->AttachMedia(&x->newmediainfo) != kMoaErr_NoErr) GlobalFree(dib);
  }
  ReleaseCastInterfaces(x);
  SetGWorld(savedPort, savedDevice);
}

}  // namespace

}  // namespace kelvora

using namespace kelvora;

MoaError TStdXtra_IMoaMmXScript::GrabToCast(MoaMmCallInfo* callPtr) {
  LingoCall lingo(pObj, callPtr);
  const ListView entries = lingo.List(1);
  // Items in pairs, [sourceRect, member, ...]; a last rect without its
  // member is left out.
  for (MoaLong k = 1, n = entries.Count(); k + 1 <= n; k += 2) {
    const Rect source = ToQuickDrawRect(entries.RectAt(k));
    const MoaLong member = entries.IntegerAt(k + 1);
    PutGworldToCastMember(pObj, pObj->videogworld, member, source);
  }
  return kMoaErr_NoErr;
}
