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

#include "source/host/frame.h"

namespace kelvora {

struct BlobRect {
  int left, top, right, bottom;  // inclusive
};

class BlobFinder {
 public:
  static constexpr int kSlots = 255;  // 0..253 reported, 254 the overflow
  static constexpr int kOverflowSlot = 254;

  // Row tables for frames up to this width; they grow only when a wider
  // frame comes, so a scan allocates nothing.
  void Reserve(int width);

  // selected(x, y) tells whether a pixel of the range counts. onBlob
  // receives each reported rect in slot order.
  template <class Selected, class OnBlob>
  void Find(const PixelRange& range, int mergeDistance, Selected selected, OnBlob onBlob) {
    FindRows(
        range, mergeDistance,
        [&](int y, int left, int right, uint8_t* on) {
          for (int x = left; x < right; ++x) on[x] = selected(x, y);
        },
        onBlob);
  }
  // The same, a row at a time: selectRow(y, left, right, on) sets on[x]
  // to 1 for each selected pixel of the row from left to right, else 0.
  template <class SelectRow, class OnBlob>
  void FindRows(const PixelRange& range, int mergeDistance, SelectRow selectRow, OnBlob onBlob);

 private:
  static constexpr int16_t kNoBlob = -1;
  void Merge(int distance);
  std::vector<uint8_t> flags_;
  std::vector<int16_t> labels_;
  BlobRect blobs_[kSlots];
  bool dead_[kSlots];
  int count_ = 0;
};

template <class SelectRow, class OnBlob>
void BlobFinder::FindRows(const PixelRange& r, int mergeDistance, SelectRow selectRow, OnBlob onBlob) {
  count_ = 0;
  if (r.Empty()) return;
  Reserve(r.right);
  for (int x = r.left; x < r.right; ++x) {
    flags_[size_t(x)] = 0;
    labels_[size_t(x)] = kNoBlob;
  }
  uint8_t* flags = flags_.data();
  for (int y = r.top; y < r.bottom; ++y) {
    selectRow(y, r.left, r.right, flags);
    for (int x = r.left; x + 1 < r.right; ++x) flags[x] |= flags[x + 1];  // widened one column to the left
    for (int x = r.left; x < r.right; ++x) {
      // Eight unflagged pixels at once: no blob in them.
      if (x + 8 <= r.right) {
        uint64_t eight;
        std::memcpy(&eight, flags + x, sizeof eight);
        if (eight == 0) {
          std::fill_n(labels_.data() + x, 8, kNoBlob);
          x += 7;
          continue;
        }
      }
      int16_t& label = labels_[size_t(x)];
      if (!flags[x]) {
        label = kNoBlob;
        continue;
      }
      int16_t b = label;  // the pixel above, from the previous row
      if (b == kNoBlob) {
        if (x == r.left || !flags[x - 1]) {
          b = int16_t(count_);
          blobs_[b] = BlobRect{x, y, x, y};
          dead_[b] = false;
          if (count_ < kOverflowSlot) ++count_;
          label = b;
          continue;
        }
        b = labels_[size_t(x) - 1];  // the left neighbour, labelled this row
      }
      BlobRect& blob = blobs_[b];
      if (x < blob.left) blob.left = x;
      if (x > blob.right) blob.right = x;
      blob.bottom = y;
      label = b;
    }
  }
  Merge(mergeDistance);
  for (int i = 0; i < count_; ++i) {
    const BlobRect& b = blobs_[i];
    if (!dead_[i] && b.left != b.right && b.top != b.bottom) onBlob(b);
  }
}

}  // namespace kelvora
