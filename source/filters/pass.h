// The pass routine: one filter pass reads a source buffer and writes a
// destination buffer of the same size and row length, choosing its work by
// a mode number. Filter chains passes; Flip runs the mirroring modes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/simd/instruction_sets.h"
#include "source/pixels/frame.h"

namespace kelvora {

// What every mode routine gets: both buffers (addressed with the source's
// row length), the amount, the object's random table (slot 0 the amount
// slots 1 to 255 were made for), which the random filters keep, and the
// instruction set whose builds of the kernels run.
struct PassContext {
  FrameView source, destination;
  int32_t amount;
  int32_t* randoms;
  simd::InstructionSet set = simd::Widest();
};

using PassMode = void (*)(const PassContext& pass);

// The rows a window filter reads above and below each row it writes,
// under an amount; false for an amount it does not filter under.
struct WindowReach {
  int above = 0, below = 0;
};
bool MedianReach(int32_t amount, WindowReach* reach);
bool EdgeMapReach(int32_t amount, WindowReach* reach);

// One filter mode as the unit that holds it declares it: its number, its
// name, its routine, and how a pass over a large frame may split it.
struct ModeRow {
  int32_t mode;
  const char* name;
  PassMode run;
  // Each row of the destination from the same row of the source alone, so
  // large frames split their rows over threads. (The random filters keep
  // a table the pass may remake; they stay whole.)
  bool rowByRow = false;
  // A window filter: each row from the rows about it alone, so large
  // frames split too, each band reading the source rows its windows
  // reach and writing only its own.
  bool (*window)(int32_t amount, WindowReach* reach) = nullptr;
};

// The modes of each family, each declared beside its routines.
std::span<const ModeRow> BoxBlurModes();
std::span<const ModeRow> PosterizeModes();
std::span<const ModeRow> ColorFilterModes();
std::span<const ModeRow> SaturationModes();
std::span<const ModeRow> NeighbourhoodModes();
std::span<const ModeRow> RandomModes();
std::span<const ModeRow> GeometryModes();

// The row of a mode number, or of a name (as "Posterize"); null for one
// that names no filter.
const ModeRow* FindModeRow(int32_t mode);
const ModeRow* FindModeNamed(std::string_view name);
// The routine of a mode number; null for a number that names no filter.
PassMode FindPassMode(int32_t mode);

// Runs one pass of mode `method` from the pass's source to its
// destination, large frames split over the worker threads where the mode
// allows. A mode number that names no filter, or an amount a mode cannot
// take, copies the source unchanged.
void RunPass(const PassContext& pass, int32_t method);

// The source copied unchanged: what a pass that cannot filter produces.
void CopyPass(const PassContext& pass);

// Calls perPixel(source, destination) with the colour bytes (red, green,
// blue) of each pixel, in row order: rows from the top, columns from the left.
template <class PerPixel>
void ForEachPixel(const PassContext& pass, PerPixel perPixel) {
  const FrameView& s = pass.source;
  for (int y = 0; y < s.height; ++y) {
    const unsigned char* p = s.Row(y) + 1;
    unsigned char* q = pass.destination.Row(y) + 1;
    for (int x = 0; x < s.width; ++x, p += 4, q += 4) perPixel(p, q);
  }
}

// Per-channel helpers of the mode routines.
inline uint8_t Clamp255(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The mode routines, by family.
void BoxBlur(const PassContext& pass);  // 1

void Posterize(const PassContext& pass);  // 2
void ScatterFresh(const PassContext& pass);  // 3
void ScatterKept(const PassContext& pass);  // 4
void ColorNoise(const PassContext& pass);  // 5, 6
void RandomThreshold(const PassContext& pass);  // 9
void ColumnStripReversal(const PassContext& pass);  // 11
void RedMedian(const PassContext& pass);  // 12
void Threshold(const PassContext& pass);  // 13
void Invert(const PassContext& pass);  // 14
void EdgeMap(const PassContext& pass);  // 15
void RedOffset(const PassContext& pass);  // 16
void GreenOffset(const PassContext& pass);  // 17
void BlueOffset(const PassContext& pass);  // 18
void BrightnessOffset(const PassContext& pass);  // 19
void ColorMedian(const PassContext& pass);  // 20
void ColorMode(const PassContext& pass);  // 22
void Contrast(const PassContext& pass);  // 24
void Saturation(const PassContext& pass);  // 25
void Rotation(const PassContext& pass);  // 30
void RowStripReversal(const PassContext& pass);  // 111
void VerticalFlip(const PassContext& pass);  // -4000
void HorizontalMirror(const PassContext& pass);  // -5000

// The selection of the median filters: the value that would stand at
// position (n - 1) / 2 of the sorted values. Reorders values in place.
int32_t quick_select(int32_t* values, int n);

}  // namespace kelvora
