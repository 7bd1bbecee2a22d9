// FollowAreas: for each pair [patternRect, searchRect], where the
// reference frame's patch lies in the live frame.
#include <vector>

#include "source/xtra/views.h"
#include "source/follow/follow.h"
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"

using namespace kelvora;

MoaError TStdXtra_IMoaMmXScript::FollowAreas(MoaMmCallInfo* callPtr) {
  TStdXtra* x = pObj;
  LingoCall lingo(x, callPtr);
  const ListView items = lingo.List(1);
  const MoaLong n = items.Count();
  // Every pair is served; the record's table keeps the first twenty rects.
  std::vector<MoaRect> rects(size_t(n) + 1);
  for (MoaLong k = 1; k <= n; ++k) {
    rects[size_t(k)] = items.RectAt(k);
    if (k <= 20) x->rects[k] = rects[size_t(k)];
  }
  ListBuilder result = lingo.ResultList();
  const FrameView live = ViewOf(x->videogworld), reference = ViewOf(x->videogworld2);
  Rect frame{0, 0, 0, 0};
  if (x->videogworld) GetPortBounds(x->videogworld, &frame);
  for (MoaLong p = 1; p <= n / 2; ++p) {
    x->findrect = rects[size_t(2 * p - 1)];
    x->lookrect = rects[size_t(2 * p)];
    FollowAnswer a{0, 0, 441};
    if (live.base && reference.base) {
      FrameRect pattern = FrameRectOf(x->findrect), search = FrameRectOf(x->lookrect);
      a = FollowArea(live, reference, FrameRectOf(frame), &pattern, &search);
      x->findrect = MoaRectOf(pattern);  // clamped, as the record keeps them
      x->lookrect = MoaRectOf(search);
    }
    result.AppendPoint(a.x, a.y);
    result.AppendInteger(a.difference);
  }
  return kMoaErr_NoErr;
}
