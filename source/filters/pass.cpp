#include "source/filters/pass.h"

#include <algorithm>
#include <cstring>

#include "platform/parallel/row_bands.h"

namespace kelvora {

namespace {

struct ModeRow {
  int32_t mode;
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

// Every filter of the pass routine, one row each.
constexpr ModeRow kModes[] = {
    {1, BoxBlur},
    {2, Posterize, true},
    {3, ScatterFresh},
    {4, ScatterKept},
    {5, ColorNoise},
    {6, ColorNoise},
    {9, RandomThreshold},
    {11, ColumnStripReversal},
    {12, RedMedian, false, MedianReach},
    {13, Threshold, true},
    {14, Invert, true},
    {15, EdgeMap, false, EdgeMapReach},
    {16, RedOffset, true},
    {17, GreenOffset, true},
    {18, BlueOffset, true},
    {19, BrightnessOffset, true},
    {20, ColorMedian, false, MedianReach},
    {22, ColorMode},
    {24, Contrast, true},
    {25, Saturation, true},
    {30, Rotation},
    {111, RowStripReversal},
    {-4000, VerticalFlip},
    {-5000, HorizontalMirror, true},
};

const ModeRow* FindRow(int32_t mode) {
  for (const ModeRow& row : kModes)
    if (row.mode == mode) return &row;
  return nullptr;
}

}  // namespace

PassMode FindPassMode(int32_t mode) {
  const ModeRow* row = FindRow(mode);
  return row ? row->run : nullptr;
}

void CopyPass(const PassContext& pass) {
  std::memmove(pass.destination.base, pass.source.base, size_t(pass.source.rowBytes) * size_t(pass.source.height));
}

void fastblurredimage(MoaLong* randoms, GWorldPtr source, GWorldPtr destination, MoaLong amount, MoaLong method) {
  if (source == nullptr || destination == nullptr) return;
  PassContext pass{ViewOf(source), ViewOf(destination), amount, randoms};
  // The modes address both buffers with the source's geometry: a
  // destination of another size or row length is left alone.
  if (pass.destination.width != pass.source.width || pass.destination.height != pass.source.height ||
      pass.destination.rowBytes != pass.source.rowBytes)
    return;
  const ModeRow* row = FindRow(method);
  if (row == nullptr) return CopyPass(pass);
  const int height = pass.source.height;
  const long pixels = long(pass.source.width) * height;
  if (row->rowByRow)
    return ForRowBands(height, pixels, [&](int first, int last) {
      row->run(PassContext{pass.source.Rows(first, last), pass.destination.Rows(first, last), pass.amount, pass.randoms});
    });
  // A window filter writing over its own source reads rows it has written:
  // that stays whole, as do amounts it does not filter under.
  WindowReach reach;
  if (row->window == nullptr || pass.source.base == pass.destination.base || !row->window(pass.amount, &reach))
    return row->run(pass);
  // Run on the rows from `above` before the band to `below` after it, a
  // filter writes the band's rows, those of them it writes on the whole.
  ForRowBands(height, pixels, [&](int first, int last) {
    const int top = std::max(0, first - reach.above), bottom = std::min(height, last + reach.below);
    row->run(PassContext{pass.source.Rows(top, bottom), pass.destination.Rows(top, bottom), pass.amount, pass.randoms});
  });
}

}  // namespace kelvora
