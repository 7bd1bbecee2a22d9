// ShowVideo: parts of the live frame drawn onto the stage, each pair of
// rects [sourceRect, targetRect] in list order.
#include <cstdlib>

#include "source/capture/capture_session.h"
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"

using namespace kelvora;

MoaError TStdXtra_IMoaMmXScript::ShowVideo(MoaMmCallInfo* callPtr) {
  // Before InitVideo and after CleanUp there is no live frame to draw.
  if (!HasBuffers(pObj, {1})) return kMoaErr_NoErr;
  HDC frameDC = LiveFrameDC(pObj);
  LingoCall lingo(pObj, callPtr);
  const ListView rects = lingo.List(1);
  const MoaLong n = rects.Count();
  // A last rect without a partner is left out.
  for (MoaLong k = 1; k + 1 <= n; k += 2) {
    const Rect source = ToQuickDrawRect(rects.RectAt(k));
    const Rect target = ToQuickDrawRect(rects.RectAt(k + 1));
    const int sourceWidth = source.right - source.left, targetWidth = target.right - target.left;
    const int sourceHeight = std::abs(source.top - source.bottom), targetHeight = std::abs(target.top - target.bottom);
    if (targetHeight == sourceHeight && targetWidth == sourceWidth) {
      BitBlt(hDC, target.left, target.top, targetWidth, targetHeight, frameDC, source.left, source.top, SRCCOPY);
    } else {
      SetStretchBltMode(hDC, COLORONCOLOR);
      StretchBlt(hDC, target.left, target.top, targetWidth, targetHeight, frameDC, source.left, source.top,
                 sourceWidth, sourceHeight, SRCCOPY);
    }
  }
  return kMoaErr_NoErr;
}
