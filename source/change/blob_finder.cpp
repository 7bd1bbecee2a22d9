#include "source/change/blob_finder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelvora {

void BlobFinder::Reserve(int width) {
  const auto bands = size_t(BandThreads() * kBandsPerThread);
  if (bands_.size() < bands) bands_.resize(bands);
  for (Band& band : bands_)
    if (band.flags.size() < size_t(width)) {
      band.flags.resize(size_t(width));
      band.labels.resize(size_t(width));
      band.aboveRight.resize(size_t(width));
      band.aboveBottom.resize(size_t(width));
      band.joined.resize(size_t(width));
    }
  if (joinedLabels_.size() < size_t(width)) {
    joinedLabels_.resize(size_t(width));
    nextLabels_.resize(size_t(width));
  }
}

// Bands in the order of their rows: the blobs a band started take the
// slots after those of the bands above, as they would have in one pass
// (from the overflow slot on, all share it); what its pixels added to
// blobs above it goes to the slots the row above it ended with.
namespace {
uint64_t Word(const void* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The greatest of eight values.
int32_t Greatest(const int32_t* at) {
  int32_t most = at[0];
  for (int i = 1; i < 8; ++i) most = std::max(most, at[i]);
  return most;
}
}  // namespace

void BlobFinder::JoinBands(const PixelRange& r, int bands) {
  int started = 0;
  for (int k = 0; k < bands; ++k) {
    const Band& band = bands_[size_t(k)];
    const int first = started;
    auto slot = [first](int local) { return int16_t(std::min(first + local, int(kOverflowSlot))); };
    for (int j = 0; j < band.started && slot(j) < kOverflowSlot; ++j) {
      blobs_[slot(j)] = band.blobs[j];
      dead_[slot(j)] = false;
    }
    // What joined the row above, column by column, into the blobs that
    // row ended with. Columns nothing joined pass eight at a time, and so
    // do eight joined columns of one blob, under a blob crossing in.
    if (k > 0)
      for (int x = r.left; x < r.right; ++x) {
        if (x + 8 <= r.right) {
          const uint64_t joined = Word(band.joined.data() + x);
          if (joined == 0) {
            x += 7;
            continue;
          }
          I16x8 slots;
          std::memcpy(&slots, joinedLabels_.data() + x, sizeof slots);
          const int16_t s = slots[0];
          if (joined == kAllFlagged && AllLanes(slots == s) && s >= 0 && s < kOverflowSlot) {
            BlobRect& blob = blobs_[s];
            blob.left = std::min(blob.left, x);
            blob.right = std::max(blob.right, Greatest(band.aboveRight.data() + x));
            blob.bottom = std::max(blob.bottom, Greatest(band.aboveBottom.data() + x));
            x += 7;
            continue;
          }
        }
        const int16_t s = joinedLabels_[size_t(x)];  // flagged above, so labelled
        if (!band.joined[size_t(x)] || s < 0 || s >= kOverflowSlot) continue;
        BlobRect& blob = blobs_[s];
        blob.left = std::min(blob.left, x);
        blob.right = std::max(blob.right, band.aboveRight[size_t(x)]);
        blob.bottom = std::max(blob.bottom, band.aboveBottom[size_t(x)]);
      }
    started += band.started;
    if (k + 1 == bands) break;  // the last band's labels join nothing
    // The labels of the band's last row as slots: eight at a time where
    // each is of no blob, of a blob started in the band, or of the column's
    // own pixel above the band (what a blob crossing the band leaves).
    const I16x8 firstSlot = I16x8{} + int16_t(std::min(first, int(kOverflowSlot)));
    for (int x = r.left; x < r.right; ++x) {
      if (x + 8 <= r.right) {
        I16x8 b, above;
        std::memcpy(&b, band.labels.data() + x, sizeof b);
        std::memcpy(&above, joinedLabels_.data() + x, sizeof above);
        const I16x8 none = b == kNoBlob, local = b >= 0, own = b == Above(x) - kColumnSteps;
        if (AllLanes(none | local | own)) {
          I16x8 slots = firstSlot + b;
          slots = slots < kOverflowSlot ? slots : kOverflowSlot;
          const I16x8 next = none ? kNoBlob : local ? slots : above;
          std::memcpy(nextLabels_.data() + x, &next, sizeof next);
          x += 7;
          continue;
        }
      }
      const int16_t b = band.labels[size_t(x)];
      nextLabels_[size_t(x)] = b == kNoBlob ? kNoBlob : b >= 0 ? slot(b) : joinedLabels_[size_t(-2 - b)];
    }
    joinedLabels_.swap(nextLabels_);
  }
  count_ = std::min(started, int(kOverflowSlot));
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
