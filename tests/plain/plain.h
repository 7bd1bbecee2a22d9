// The picture routines written straight from their rules, one pixel and
// one block at a time, for the tests and the benchmark to hold the fast
// routines against. They share no code with the routines they check:
// pixels are read from the buffers here, every distance, clamp and loop
// is this library's own. Where a rule leaves a case open (an amount a
// filter cannot take, a pattern with no size) they make the choice the
// plug-in makes.
#pragma once

#include <cstdint>
#include <vector>

#include "source/color/closeness.h"
#include "source/color/track_colors.h"
#include "source/filters/pass.h"
#include "source/follow/follow.h"
#include "source/pixels/frame.h"

namespace kelvora {

// Filter modes, source to destination as the pass routine runs them.
void BoxBlurPlain(const PassContext& pass);
void PosterizePlain(const PassContext& pass);
void RedMedianPlain(const PassContext& pass);
void ThresholdPlain(const PassContext& pass);
void InvertPlain(const PassContext& pass);
void RedOffsetPlain(const PassContext& pass);
void BrightnessOffsetPlain(const PassContext& pass);
void ContrastPlain(const PassContext& pass);
void SaturationPlain(const PassContext& pass);
void RotationPlain(const PassContext& pass);
void HorizontalMirrorPlain(const PassContext& pass);
void VerticalFlipPlain(const PassContext& pass);

// The closeness of a pixel's red, green and blue to a target: the
// truncated root of the squared distance against T, unsigned.
bool IsCloseBySquareRoot(const ColorTarget& t, const uint8_t* rgb);
uint32_t CountClosePixelsPlain(const FrameView& f, const ColorTarget& t, const PixelRange& r);

// A change between a reference and a live pixel: the truncated root of
// the squared distance above the threshold, unsigned; and TrackChangeBlobs'
// measure, that distance per hundred of the live pixel's R + G + B + 100.
bool HasChangedBySquareRoot(int32_t threshold, const uint8_t* reference, const uint8_t* live);
bool HasChangedForItsBrightnessPlain(uint32_t threshold, const uint8_t* reference, const uint8_t* live);
uint32_t CountChangedPixelsPlain(const FrameView& live, const FrameView& reference, int32_t threshold,
                                 const PixelRange& r);

// Every block summed afresh, visited in row-major order.
std::vector<TrackRecord> TrackColorsPlain(const FrameView& f, int32_t sampleSize, const std::vector<TrackTarget>& targets);

// Both rects clamped in place, then every position of the coarse and the
// fine pass scored pixel by pixel.
FollowAnswer FollowAreaPlain(const FrameView& live, const FrameView& reference, const FrameRect& frame, FrameRect* pattern,
                             FrameRect* search);

// The blobs of a selection (one byte a pixel, w a row, nonzero selected)
// in a range: flags widened one column to the left, each flagged pixel
// labelled with the blob of the pixel above, else of its left neighbour,
// else a new one (254 slots, then one shared overflow slot never
// reported), one greedy merge pass at the merge distance, and the live
// blobs wider and taller than one pixel as inclusive [left, top, right,
// bottom], in slot order.
std::vector<std::vector<int>> BlobsPlain(const std::vector<uint8_t>& selected, int w, int left, int top, int right,
                                         int bottom, int mergeDistance);

}  // namespace kelvora
