// Blobs: connected groups of selected pixels in a range of the frame,
// reported as inclusive bounding rects.
//
// One pass over the rows with two row tables. Flags widen every run of
// selected pixels one column to the left (flag[x] = selected(x) or
// selected(x + 1)), closing one-column gaps. Labels join a flagged pixel
// to the blob of the pixel above, else to that of its left neighbour in
// this row, else start a new blob; 254 blobs fit, and later new blobs share
// an overflow slot that is never reported. Then one greedy merge pass: each
// blob is absorbed by the lowest live slot whose rect overlaps its rect
// grown by the merge distance. Blobs one column wide or one row high are
// left out of the answer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "source/pixels/frame.h"
#include "source/pixels/vectors.h"
#include "platform/parallel/row_bands.h"

namespace kelvora {

struct BlobRect {
  int left, top, right, bottom;  // inclusive
};

class BlobFinder {
 public:
  static constexpr int kSlots = 255;  // 0..253 reported, 254 the overflow
  static constexpr int kOverflowSlot = 254;

  // Row tables for frames up to this width, and for as many bands as a
  // split makes; they grow only when a wider frame comes, so a scan
  // allocates nothing.
  void Reserve(int width);

  // selected(x, y) tells whether a pixel of the range counts. onBlob
  // receives each reported rect in slot order.
  template <class Selected, class OnBlob>
  void Find(const PixelRange& range, int mergeDistance, Selected selected, OnBlob onBlob) {
    FindRows(
        range, mergeDistance,
        [&](int y, int left, int right, uint8_t* on) {
          // Eight pixels' answers stored at once: a store of each would let
          // the compiler assume it changed what selected reads.
          int x = left;
          for (; x + 8 <= right; x += 8) {
            uint64_t eight = 0;
            for (int i = 0; i < 8; ++i) eight |= uint64_t(selected(x + i, y) ? 1 : 0) << (8 * i);
            std::memcpy(on + x, &eight, sizeof eight);
          }
          for (; x < right; ++x) on[x] = selected(x, y);
        },
        onBlob);
  }
  // The same, a row at a time: selectRow(y, left, right, on) sets on[x]
  // to 1 for each selected pixel of the row from left to right, else 0.
  // Large ranges are labelled in bands of rows on several threads, so
  // selectRow must be safe to call from them at once.
  template <class SelectRow, class OnBlob>
  void FindRows(const PixelRange& range, int mergeDistance, SelectRow selectRow, OnBlob onBlob);

 private:
  static constexpr int16_t kNoBlob = -1;
  // A band of rows labelled on its own. The labels of the row above it are
  // not known yet, only which of its pixels are flagged: a pixel joined to
  // one of those is labelled Above(x), and what it adds to that blob is
  // kept by column until the bands are put together in order. Blobs
  // started in the band are numbered from 0 in the order they start.
  //
  // A label Above(x) is taken first in the band's top row at column x,
  // and only ever spreads down and to the right, so what it adds starts at
  // column x: only its right column and its bottom row are kept.
  struct Band {
    int top = 0, bottom = 0;
    std::vector<uint8_t> flags;
    std::vector<int16_t> labels;  // at the end, those of the band's last row
    BlobRect blobs[kSlots];
    int started = 0;  // overflow blobs included
    std::vector<int32_t> aboveRight, aboveBottom;  // what joined each pixel above the band
    std::vector<uint8_t> joined;
  };
  static constexpr int16_t Above(int x) { return int16_t(-2 - x); }
  static constexpr uint64_t kAllFlagged = 0x0101'0101'0101'0101ull;  // eight flags of 1
  static constexpr I16x8 kColumnSteps = {0, 1, 2, 3, 4, 5, 6, 7};  // lane i: column x + i
  // Whether every lane of a comparison holds.
  static bool AllLanes(I16x8 lanes) {
    U64x2 words;
    std::memcpy(&words, &lanes, sizeof words);
    return (words[0] & words[1]) == ~uint64_t(0);
  }
  // Whether the eight pixels from x are all flagged, each under a pixel
  // of no blob or of the current one.
  static inline bool SameBlob(const uint8_t* flags, const int16_t* labels, int x, int16_t current);
  // The last column of the chain from x on: each column to it, and the
  // one after it, flagged and still labelled Above of itself (short of
  // right). Eight columns at a time.
  static inline int ChainEnd(const uint8_t* flags, const int16_t* labels, int x, int right);

  template <class SelectRow>
  [[gnu::always_inline]] static inline void FlagRow(PixelRange r, int y, SelectRow& selectRow, uint8_t* flags);
  // kCrossing: the band starts below the range's top, so the row above it
  // has labels by column.
  template <bool kCrossing, class SelectRow>
  static void LabelBand(PixelRange r, SelectRow& selectRow, Band& band);
  // The bands in order of their rows into the finder's own blobs.
  void JoinBands(const PixelRange& r, int bands);
  void Merge(int distance);
  std::vector<Band> bands_;  // one for each band of a split, in the order of their rows
  std::vector<int16_t> joinedLabels_, nextLabels_;  // the labels of the last row joined, as slots
  BlobRect blobs_[kSlots];
  bool dead_[kSlots];
  int count_ = 0;
};

template <class SelectRow>
inline void BlobFinder::FlagRow(PixelRange r, int y, SelectRow& selectRow, uint8_t* flags) {
  selectRow(y, r.left, r.right, flags);
  for (int x = r.left; x + 1 < r.right; ++x) flags[x] |= flags[x + 1];  // widened one column to the left
}

inline bool BlobFinder::SameBlob(const uint8_t* flags, const int16_t* labels, int x, int16_t current) {
  uint64_t flagged;
  std::memcpy(&flagged, flags + x, sizeof flagged);
  if (flagged != kAllFlagged) return false;
  I16x8 held;
  std::memcpy(&held, labels + x, sizeof held);
  return AllLanes((held == kNoBlob) | (held == current));
}

inline int BlobFinder::ChainEnd(const uint8_t* flags, const int16_t* labels, int x, int right) {
  // Columns j = x + 1 on: each byte 1 where column j + i is flagged and
  // labelled Above(j + i), else 0 (flags are 0 or 1).
  int j = x + 1;
  for (; j + 8 <= right; j += 8) {
    I16x8 held;
    std::memcpy(&held, labels + j, sizeof held);
    const U8x8 same = __builtin_convertvector(held == Above(j) - kColumnSteps, U8x8);
    uint64_t flagged, pass;
    std::memcpy(&flagged, flags + j, sizeof flagged);
    std::memcpy(&pass, &same, sizeof pass);
    pass &= flagged;
    if (pass != kAllFlagged) return j - 1 + __builtin_ctzll(~pass & kAllFlagged) / 8;
  }
  x = j - 1;
  while (x + 1 < right && flags[x + 1] && labels[x + 1] == Above(x + 1)) ++x;
  return x;
}

template <bool kCrossing, class SelectRow>
void BlobFinder::LabelBand(PixelRange r, SelectRow& selectRow, Band& band) {
  uint8_t* flags = band.flags.data();
  int16_t* labels = band.labels.data();
  BlobRect* blobs = band.blobs;
  int32_t* aboveRight = band.aboveRight.data();
  int32_t* aboveBottom = band.aboveBottom.data();
  uint8_t* joined = band.joined.data();
  const int top = band.top, bottom = band.bottom;
  int started = 0;
  if constexpr (!kCrossing) {
    std::fill(labels + r.left, labels + r.right, kNoBlob);
  } else {
    FlagRow(r, top - 1, selectRow, flags);
    for (int x = r.left; x < r.right; ++x) {
      labels[x] = flags[x] ? Above(x) : kNoBlob;
      joined[x] = 0;
      aboveRight[x] = x;
    }
  }
  // Blob b grows by the stretch [from, to] of row y (from <= to).
  auto extend = [&](int16_t b, int from, int to, int y) {
    if constexpr (kCrossing) {
      if (b < 0) {
        const int column = -2 - b;
        joined[column] = 1;
        if (to > aboveRight[column]) aboveRight[column] = to;
        aboveBottom[column] = y;
        return;
      }
    }
    BlobRect* blob = &blobs[b];
    if (from < blob->left) blob->left = from;
    if (to > blob->right) blob->right = to;
    blob->bottom = y;
  };
  for (int y = top; y < bottom; ++y) {
    FlagRow(r, y, selectRow, flags);
    int x = r.left;
    while (x < r.right) {
      // Unflagged pixels, eight at a time where they can be: no blob there.
      const int gap = x;
      while (x + 8 <= r.right) {
        uint64_t eight;
        std::memcpy(&eight, flags + x, sizeof eight);
        if (eight != 0) {
          x += __builtin_ctzll(eight) / 8;
          break;
        }
        x += 8;
      }
      while (x < r.right && !flags[x]) ++x;
      std::fill(labels + gap, labels + x, kNoBlob);
      if (x == r.right) break;
      // A run of flagged pixels. Each joins the blob of the pixel above,
      // else that of its left neighbour; the first with neither starts a
      // blob. The run's pixels are labelled as they go, and each stretch
      // of one blob grows it once.
      int16_t current = labels[x];
      if (current == kNoBlob) {
        current = int16_t(std::min(started++, int(kOverflowSlot)));
        blobs[current] = BlobRect{x, y, x, y};
      }
      int stretch = x;
      while (x < r.right && flags[x]) {
        // Eight pixels at once where each is flagged and the pixel above
        // it is of no blob or of the current one: all join the current.
        if (x + 8 <= r.right && SameBlob(flags, labels, x, current)) {
          const I16x8 eight = I16x8{} + current;
          std::memcpy(labels + x, &eight, sizeof eight);
          x += 8;
          continue;
        }
        // Where it did not pay, the next pixels go one at a time for a
        // while: in noise it seldom pays, and trying it often measured
        // a fifth slower there.
        for (const int stop = std::min(r.right, x + 64); x < stop && flags[x]; ++x) {
          const int16_t fromAbove = labels[x];
          if (fromAbove != kNoBlob && fromAbove != current) {
            extend(current, stretch, x - 1, y);
            current = fromAbove;
            stretch = x;
            // Under a run that crosses into the band from above, each column
            // keeps a label of its own down from the band's top, so each
            // pixel is a stretch of its own. Such a label is never seen left
            // of its column and is first joined there, so its rect already
            // spans the column: each pixel only moves the bottom down. The
            // pixels keep the labels they hold.
            if constexpr (kCrossing) {
              if (x + 1 < r.right && flags[x + 1] && labels[x + 1] == Above(x + 1)) {
                extend(current, x, x, y);
                const int last = ChainEnd(flags, labels, x + 1, r.right);
                std::fill(joined + x + 1, joined + last, uint8_t(1));
                std::fill(aboveBottom + x + 1, aboveBottom + last, y);
                x = last;
                current = Above(x);
                stretch = x;
              }
            }
          }
          labels[x] = current;
        }
      }
      extend(current, stretch, x - 1, y);
    }
  }
  band.started = started;
}

template <class SelectRow, class OnBlob>
void BlobFinder::FindRows(const PixelRange& r, int mergeDistance, SelectRow selectRow, OnBlob onBlob) {
  count_ = 0;
  if (r.Empty()) return;
  Reserve(r.right);
  const int height = r.bottom - r.top;
  const long pixels = long(r.right - r.left) * height;
  if (!SplitsRows(height, pixels)) {
    // On the calling thread, straight: the selection inlines as it would
    // in a loop of its own.
    bands_[0].top = r.top;
    bands_[0].bottom = r.bottom;
    LabelBand<false>(r, selectRow, bands_[0]);
    JoinBands(r, 1);
  } else {
    // Bands where the blobs are cost more than the others: several for
    // each thread even out the work.
    const int count = RowBandCount(height, pixels, kBandsPerThread);
    ForNumberedRowBands(
        height, pixels,
        [&](int number, int first, int last) {
          Band& band = bands_[size_t(number)];
          band.top = r.top + first;
          band.bottom = r.top + last;
          if (first == 0)
            LabelBand<false>(r, selectRow, band);
          else
            LabelBand<true>(r, selectRow, band);
        },
        kBandsPerThread);
    JoinBands(r, count);
  }
  Merge(mergeDistance);
  for (int i = 0; i < count_; ++i) {
    const BlobRect& b = blobs_[i];
    if (!dead_[i] && b.left != b.right && b.top != b.bottom) onBlob(b);
  }
}

}  // namespace kelvora
