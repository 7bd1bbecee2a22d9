// Pixel access: SetColors paints points, on the stage or in the live
// frame; GetColors, GetGrays, GetAllGrays and GetAllColors read the live
// frame. Points and rect pixels outside the live frame are left out.
#include <algorithm>
#include <cstdint>

#include "source/xtra/views.h"
#include "source/pixels/pixel_access.h"
#include "source/pixels/frame.h"
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"

using namespace kelvora;

namespace {

constexpr MoaLong kDestinationStage = 1;
constexpr MoaLong kDestinationLiveFrame = 2;

// A paint entry [point, R, G, B, alfa]; entries with fewer items are left out.
struct PaintEntry {
  MoaPoint at;
  int32_t r, g, b;
  float fa, fb;  // opacity of the new colour, and of the old
};

bool ReadPaintEntry(const ListView& e, PaintEntry* out) {
  if (e.Count() < 5) return false;
  out->at = e.PointAt(1);
  out->r = e.IntegerAt(2);
  out->g = e.IntegerAt(3);
  out->b = e.IntegerAt(4);
  out->fa = float(e.IntegerAt(5)) / 100.0f;
  out->fb = 1.0f - out->fa;
  return true;
}

void Blend(unsigned char* pixel, const PaintEntry& p) {
  pixel[1] = BlendChannel(pixel[1], p.r, p.fa, p.fb);
  pixel[2] = BlendChannel(pixel[2], p.g, p.fa, p.fb);
  pixel[3] = BlendChannel(pixel[3], p.b, p.fa, p.fb);
}

bool Inside(const FrameView& f, const MoaPoint& p) { return p.x >= 0 && p.x < f.width && p.y >= 0 && p.y < f.height; }

template <class Each>
void ForEachPaintEntry(const ListView& entries, Each each) {
  for (MoaLong i = 1, n = entries.Count(); i <= n; ++i) {
    PaintEntry p;
    if (ReadPaintEntry(entries.ListAt(i).view(), &p)) each(p);
  }
}

// Destination 1: the stage pixels under the points' bounding box go into a
// buffer, are painted there and go back, so the rest of the box is written
// back as it was.
void PaintOnStage(const ListView& entries) {
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  ForEachPaintEntry(entries, [&](const PaintEntry& p) {
    left = std::min<int64_t>(left, p.at.x);
    top = std::min<int64_t>(top, p.at.y);
    right = std::max<int64_t>(right, int64_t(p.at.x) + 1);
    bottom = std::max<int64_t>(bottom, int64_t(p.at.y) + 1);
  });
  // Nothing outside the stage can be drawn: the box need not reach past it.
  int stageWidth = 0, stageHeight = 0;
  if (right <= left || !GetDeviceSize(hDC, &stageWidth, &stageHeight)) return;
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, stageWidth);
  bottom = std::min<int64_t>(bottom, stageHeight);
  if (right <= left || bottom <= top) return;

  Rect box;
  MacSetRect(&box, int16_t(left), int16_t(top), int16_t(right), int16_t(bottom));
  GWorldPtr buffer = nullptr;
  if (NewGWorld(&buffer, 32, &box, nullptr, nullptr, useTempMem) != noErr) return;
  HDC bufferDC = GetPortHDC(buffer);
  const FrameView f = ViewOf(buffer);
  const int w = int(right - left), h = int(bottom - top);
  StretchBlt(bufferDC, 0, 0, w, h, hDC, int(left), int(top), w, h, SRCCOPY);
  ForEachPaintEntry(entries, [&](const PaintEntry& p) {
    const MoaPoint local{MoaLong(p.at.y - top), MoaLong(p.at.x - left)};
    if (Inside(f, local)) Blend(f.Pixel(local.x, local.y), p);
  });
  StretchBlt(hDC, int(left), int(top), w, h, bufferDC, 0, 0, w, h, SRCCOPY);
  DisposeGWorld(buffer);
}

}  // namespace

MoaError TStdXtra_IMoaMmXScript::SetPixel(MoaMmCallInfo* callPtr) {
  LingoCall lingo(pObj, callPtr);
  lingo.ResultList();
  const MoaLong destination = lingo.Integer(1);
  const ListView entries = lingo.List(2);
  if (destination == kDestinationLiveFrame) {
    const FrameView f = ViewOf(pObj->videogworld);
    ForEachPaintEntry(entries, [&](const PaintEntry& p) {
      if (Inside(f, p.at)) Blend(f.Pixel(p.at.x, p.at.y), p);
    });
  } else if (destination == kDestinationStage) {
    PaintOnStage(entries);
  }
  return kMoaErr_NoErr;
}

namespace {

// The colour (or gray) of each listed point inside the live frame.
void ReadPoints(TStdXtra* x, MoaMmCallInfo* callPtr, bool gray) {
  LingoCall lingo(x, callPtr);
  ListBuilder result = lingo.ResultList();
  const FrameView f = ViewOf(x->videogworld);
  const ListView points = lingo.List(1);
  const MoaLong n = points.Count();
  result.Reserve(MoaLong(std::min<int64_t>(int64_t(n) * (gray ? 1 : 3), INT32_MAX)));
  for (MoaLong i = 1; i <= n; ++i) {
    const MoaPoint p = points.PointAt(i);
    if (!Inside(f, p)) continue;
    uint8_t r, g, b;
    ourGetPixel(uint16_t(p.x), uint16_t(p.y), &r, &g, &b, uint16_t(f.rowBytes), f.base);
    if (gray) {
      result.AppendInteger(MoaLong(GrayOf(r, g, b)));
    } else {
      result.AppendInteger(r);
      result.AppendInteger(g);
      result.AppendInteger(b);
    }
  }
}

// The colour (or gray) of every pixel of the rect inside the live frame,
// row by row.
void ReadRect(TStdXtra* x, MoaMmCallInfo* callPtr, bool gray) {
  LingoCall lingo(x, callPtr);
  ListBuilder result = lingo.ResultList();
  const FrameView f = ViewOf(x->videogworld);
  const PixelRange r = ClipToFrame(lingo.RectArg(1), f);
  if (r.right > r.left && r.bottom > r.top)
    result.Reserve(MoaLong(int64_t(r.right - r.left) * (r.bottom - r.top) * (gray ? 1 : 3)));
  for (int y = r.top; y < r.bottom; ++y)
    for (int px = r.left; px < r.right; ++px) {
      const unsigned char* p = f.Pixel(px, y);
      if (gray) {
        result.AppendInteger(MoaLong(GrayOf(p[1], p[2], p[3])));
      } else {
        result.AppendInteger(p[1]);
        result.AppendInteger(p[2]);
        result.AppendInteger(p[3]);
      }
    }
}

}  // namespace

MoaError TStdXtra_IMoaMmXScript::getcolors(MoaMmCallInfo* callPtr) {
  ReadPoints(pObj, callPtr, false);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::getgrays(MoaMmCallInfo* callPtr) {
  ReadPoints(pObj, callPtr, true);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::getallgrays(MoaMmCallInfo* callPtr) {
  ReadRect(pObj, callPtr, true);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::getallcolors(MoaMmCallInfo* callPtr) {
  ReadRect(pObj, callPtr, false);
  return kMoaErr_NoErr;
}
