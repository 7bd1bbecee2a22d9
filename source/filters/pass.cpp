#include "source/filters/pass.h"

#include <cstring>


namespace kelvora {

namespace {

struct ModeRow {
  int32_t mode;
  PassMode run;
};

// Every filter of the pass routine, one row each.
constexpr ModeRow kModes[] = {
    {1, BoxBlur},
    {2, Posterize},
    {3, ScatterFresh},
    {4, ScatterKept},
    {5, ColorNoise},
    {6, ColorNoise},
    {9, RandomThreshold},
    {11, ColumnStripReversal},
    {12, RedMedian},
    {13, Threshold},
    {14, Invert},
    {15, EdgeMap},
    {16, RedOffset},
    {17, GreenOffset},
    {18, BlueOffset},
    {19, BrightnessOffset},
    {20, ColorMedian},
    {22, ColorMode},
    {24, Contrast},
    {25, Saturation},
    {30, Rotation},
    {111, RowStripReversal},
    {-4000, VerticalFlip},
    {-5000, HorizontalMirror},
};

}  // namespace

PassMode FindPassMode(int32_t mode) {
  for (const ModeRow& row : kModes)
    if (row.mode == mode) return row.run;
  return nullptr;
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
  if (PassMode run = FindPassMode(method))
    run(pass);
  else
    CopyPass(pass);
}

}  // namespace kelvora
