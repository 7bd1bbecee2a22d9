// The colour methods: SelectColorPixels, CountColorPixels, GetAverageColor,
// ReplaceColorPixels and TrackColors. Each reads its entries, hands the
// live frame to a picture routine and builds one result per entry.
#include <vector>

#include "source/xtra/views.h"
#include "source/color/color_analysis.h"
#include "source/color/color_entry.h"
#include "source/color/track_colors.h"
#include "source/valuechecker.h"

using namespace kelvora;

namespace {

// What the four per-entry methods share: the live frame locked for the
// call, the argument list walked from item 1, one result list.
template <class PerEntry>
void ForEachEntry(TStdXtra* x, MoaMmCallInfo* callPtr, PerEntry perEntry) {
  LingoCall lingo(x, callPtr);
  const LockedFrame frame(x->videogworld);
  const ListView entries = lingo.List(1);
  ListBuilder result = lingo.ResultList();
  for (MoaLong i = 1, n = entries.Count(); i <= n; ++i) perEntry(frame.view(), entries, i, result);
}

}  // namespace

MoaError TStdXtra_IMoaMmXScript::SelectColorPixels(MoaMmCallInfo* callPtr) {
  ForEachEntry(pObj, callPtr, [](const FrameView& f, const ListView& entries, MoaLong i, ListBuilder& result) {
    const ColorEntry e = ReadColorEntry(entries.ListAt(i).view());
    result.AppendList([&](ListBuilder& points) {
      SelectClosePixels(f, e.target, ClipToFrame(e.searchRect, f), [&](int x, int y) { points.AppendPoint(x, y); });
    });
  });
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::CountColorPixels(MoaMmCallInfo* callPtr) {
  ForEachEntry(pObj, callPtr, [](const FrameView& f, const ListView& entries, MoaLong i, ListBuilder& result) {
    const ColorEntry e = ReadColorEntry(entries.ListAt(i).view());
    result.AppendInteger(MoaLong(CountClosePixels(f, e.target, ClipToFrame(e.searchRect, f))));
  });
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::GetAverageColor(MoaMmCallInfo* callPtr) {
  ForEachEntry(pObj, callPtr, [](const FrameView& f, const ListView& rects, MoaLong i, ListBuilder& result) {
    const AverageRgb a = AverageColor(f, ClipToFrame(rects.RectAt(i), f));
    result.AppendInteger(MoaLong(a.r));
    result.AppendInteger(MoaLong(a.g));
    result.AppendInteger(MoaLong(a.b));
  });
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::ReplaceColorPixels(MoaMmCallInfo* callPtr) {
  // The result stays an empty list; the live frame changes in place.
  ForEachEntry(pObj, callPtr, [](const FrameView& f, const ListView& entries, MoaLong i, ListBuilder&) {
    const ListItem entry = entries.ListAt(i);
    const ListView& items = entry.view();
    const ColorEntry e = ReadColorEntry(items);
    // The low 8 bits of the new colour: 256 writes 0, -1 writes 255.
    const auto toR = uint8_t(items.IntegerAt(6)), toG = uint8_t(items.IntegerAt(7)), toB = uint8_t(items.IntegerAt(8));
    ReplaceClosePixels(f, e.target, ClipToFrame(e.searchRect, f), toR, toG, toB);
  });
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::TrackColors(MoaMmCallInfo* callPtr) {
  LingoCall lingo(pObj, callPtr);
  const LockedFrame frame(pObj->videogworld);
  const MoaLong sampleSize = lingo.Integer(1);
  const ListView entries = lingo.List(2);
  // Every entry given is tracked: the tables grow with the list.
  std::vector<TrackTarget> targets;
  for (MoaLong i = 1, n = entries.Count(); i <= n; ++i) {
    const ListItem entry = entries.ListAt(i);
    const ListView& e = entry.view();
    const MoaRect r = e.RectAt(4);
    targets.push_back(TrackTarget{e.IntegerAt(1), e.IntegerAt(2), e.IntegerAt(3),
                                  FrameRectOf(ClampToQuickDrawRect(r.left, r.top, r.right, r.bottom))});
  }
  const std::vector<TrackRecord> records = TrackColorsFast(frame.view(), sampleSize, targets);
  ListBuilder result = lingo.ResultList();
  for (const TrackRecord& rec : records)
    result.AppendList([&](ListBuilder& item) {
      item.AppendPoint(rec.x, rec.y);
      item.AppendInteger(rec.r);
      item.AppendInteger(rec.g);
      item.AppendInteger(rec.b);
      item.AppendInteger(TrackSimilarity(rec.delta));
    });
  return kMoaErr_NoErr;
}
