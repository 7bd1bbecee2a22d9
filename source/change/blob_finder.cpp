#include "source/change/blob_finder.h"

#include <algorithm>

namespace kelvora {

void BlobFinder::Reserve(int width) {
  if (width > int(flags_.size())) {
    flags_.resize(size_t(width));
    labels_.resize(size_t(width));
  }
}

void BlobFinder::Merge(int d) {
  // Rects overlap when max(left) < min(right) and max(top) < min(bottom),
  // taken as they stand: the half-open rule on inclusive bounds.
  auto overlap = [](const BlobRect& a, const BlobRect& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
  };
  for (int ii = 0; ii < count_; ++ii) {
    const BlobRect grown{blobs_[ii].left - d, blobs_[ii].top - d, blobs_[ii].right + d, blobs_[ii].bottom + d};
    for (int i = 0; i < count_; ++i) {
      if (i == ii || dead_[i] || dead_[ii] || !overlap(blobs_[i], grown)) continue;
      BlobRect& into = blobs_[i];
      const BlobRect& from = blobs_[ii];
      into = BlobRect{std::min(into.left, from.left), std::min(into.top, from.top), std::max(into.right, from.right),
                      std::max(into.bottom, from.bottom)};
      dead_[ii] = true;
      blobs_[ii] = BlobRect{-1000, -1000, -1000, -1000};
      break;
    }
  }
}

}  // namespace kelvora
