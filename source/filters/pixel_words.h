// What the per-pixel colour filters share: a buffer as one run of bytes,
// and every pixel of a pass as words, eight at a time.
#pragma once

#include <cstring>

#include "source/filters/pass.h"
#include "source/pixels/vectors.h"

namespace kelvora {

// The buffer's bytes from its base: every row, padding included.
inline size_t RunLength(const FrameView& f) { return size_t(f.rowBytes) * size_t(f.height); }

// Calls out = perWords(source, destination) on the pixels of every row as
// words, eight at a time; the last pixels of a row go through a
// stand-in of eight words, so one formula serves every pixel.
template <class PerWords>
[[gnu::always_inline]] inline void MapPixelWords(const PassContext& pass, PerWords perWords) {
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y) {
    const unsigned char* p = s.Row(y);
    unsigned char* q = pass.destination.Row(y);
    int x = 0;
    for (; x + kLanes <= s.width; x += kLanes) StorePixels(q + 4 * x, perWords(LoadPixels(p + 4 * x), LoadPixels(q + 4 * x)));
    if (x == s.width) continue;
    const size_t rest = size_t(4 * (s.width - x));
    unsigned char in[4 * kLanes] = {}, out[4 * kLanes] = {};
    std::memcpy(in, p + 4 * x, rest);
    std::memcpy(out, q + 4 * x, rest);
    StorePixels(out, perWords(LoadPixels(in), LoadPixels(out)));
    std::memcpy(q + 4 * x, out, rest);
  }
}

// The colour bytes of `colour` over the unused byte of `kept`.
[[gnu::always_inline]] inline U32x8 WithColor(U32x8 kept, U32x8 colour) {
  return (kept & ~kColorBytes) | (colour & kColorBytes);
}

}  // namespace kelvora
