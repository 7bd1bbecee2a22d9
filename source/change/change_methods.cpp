// The change and blob methods: SelectChangePixels, CountChangePixels,
// TrackColorBlobs and TrackChangeBlobs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "source/xtra/views.h"
#include "source/change/blob_scratch.h"
#include "source/change/change_analysis.h"
#include "source/color/color_entry.h"
#include "source/color/track_colors.h"
#include "platform/parallel/row_bands.h"
#include "source/valuechecker.h"

namespace kelvora {

BlobScratch& BlobScratchOf(TStdXtra* x) {
  if (!x->blobScratch) x->blobScratch = new BlobScratch;
  return *x->blobScratch;
}

void FreeBlobScratch(TStdXtra* x) {
  delete x->blobScratch;
  x->blobScratch = nullptr;
}

}  // namespace kelvora

using namespace kelvora;

namespace {

constexpr int kColorBlobMerge = 2;
constexpr int kChangeBlobMerge = 10;

// A change entry [changeAmount, searchRect].
struct ChangeEntry {
  int32_t amount;
  MoaRect searchRect;
};
ChangeEntry ReadChangeEntry(const ListView& e) { return ChangeEntry{e.IntegerAt(1), e.RectAt(2)}; }

// The live and reference frames locked for one call, with the entries
// walked from item 1 into one result list.
template <class PerEntry>
void ForEachEntry(TStdXtra* x, MoaMmCallInfo* callPtr, PerEntry perEntry) {
  LingoCall lingo(x, callPtr);
  const LockedFrame live(x->videogworld);
  // Without a reference frame of the same size there is nothing to compare.
  FrameView reference = ViewOf(x->videogworld2);
  FrameView liveView = live.view();
  if (reference.width != liveView.width || reference.height != liveView.height) liveView = reference = FrameView{};
  const ListView entries = lingo.List(1);
  ListBuilder result = lingo.ResultList();
  for (MoaLong i = 1, n = entries.Count(); i <= n; ++i) {
    const ListItem entry = entries.ListAt(i);
    perEntry(liveView, reference, entry.view(), result);
  }
}

// Blob search rects: 16-bit rects, clamped rather than wrapped, then cut
// to the frame.
PixelRange BlobRange(const MoaRect& r, const FrameView& f) {
  const Rect q = ClampToQuickDrawRect(r.left, r.top, r.right, r.bottom);
  return ClipToFrame(MoaRect{q.top, q.left, q.bottom, q.right}, f);
}

void AppendBlob(ListBuilder& rects, const BlobRect& b) { rects.AppendRect(MoaRect{b.top, b.left, b.bottom, b.right}); }

}  // namespace

MoaError TStdXtra_IMoaMmXScript::SelectChangePixels(MoaMmCallInfo* callPtr) {
  ForEachEntry(pObj, callPtr, [](const FrameView& live, const FrameView& ref, const ListView& items, ListBuilder& result) {
    const ChangeEntry e = ReadChangeEntry(items);
    result.AppendList([&](ListBuilder& points) {
      SelectChangedPixels(live, ref, ChangeThreshold(e.amount), ClipToFrame(e.searchRect, live),
                          [&](int x, int y) { points.AppendPoint(x, y); });
    });
  });
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::CountChangePixels(MoaMmCallInfo* callPtr) {
  ForEachEntry(pObj, callPtr, [](const FrameView& live, const FrameView& ref, const ListView& items, ListBuilder& result) {
    const ChangeEntry e = ReadChangeEntry(items);
    result.AppendInteger(MoaLong(CountChangedPixels(live, ref, ChangeThreshold(e.amount), ClipToFrame(e.searchRect, live))));
  });
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::TrackColorBlobs(MoaMmCallInfo* callPtr) {
  BlobFinder& finder = BlobScratchOf(pObj).finder;
  ForEachEntry(pObj, callPtr, [&](const FrameView& live, const FrameView&, const ListView& items, ListBuilder& result) {
    const ColorEntry e = ReadColorEntry(items);
    result.AppendList([&](ListBuilder& rects) {
      finder.FindRows(
          BlobRange(e.searchRect, live), kColorBlobMerge,
          [&](int y, int left, int right, uint8_t* on) {
            SelectCloseRow(live.Pixel(left, y), right - left, e.target, on + left);
          },
          [&](const BlobRect& b) { AppendBlob(rects, b); });
    });
  });
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::TrackChangeBlobs(MoaMmCallInfo* callPtr) {
  BlobScratch& scratch = BlobScratchOf(pObj);
  ForEachEntry(pObj, callPtr, [&](const FrameView& live, const FrameView& ref, const ListView& items, ListBuilder& result) {
    const ChangeEntry e = ReadChangeEntry(items);
    const auto threshold = uint32_t(e.amount);  // compared unsigned: a negative one selects nothing
    const PixelRange range = BlobRange(e.searchRect, live);
    // Each row is selected as the blob search reaches it, on whichever
    // thread labels its band. (An empty range, or no reference of the
    // frame's size, selects nothing.)
    result.AppendList([&](ListBuilder& rects) {
      scratch.finder.FindRows(
          range, kChangeBlobMerge,
          [&](int y, int left, int right, uint8_t* on) {
            SelectBrightnessChanges(threshold, ref.Pixel(left, y), live.Pixel(left, y), right - left, on + left);
          },
          [&](const BlobRect& b) { AppendBlob(rects, b); });
    });
  });
  return kMoaErr_NoErr;
}
