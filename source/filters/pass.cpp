#include "source/filters/pass.h"

#include <algorithm>
#include <cstring>

#include "platform/parallel/row_bands.h"

namespace kelvora {

namespace {

// Every family of the pass routine's filters.
std::span<const ModeRow> (*const kFamilies[])() = {BoxBlurModes,       PosterizeModes, ColorFilterModes, SaturationModes,
                                                    NeighbourhoodModes, RandomModes,    GeometryModes};

}  // namespace

const ModeRow* FindModeRow(int32_t mode) {
  for (auto family : kFamilies)
    for (const ModeRow& row : family())
      if (row.mode == mode) return &row;
  return nullptr;
}

const ModeRow* FindModeNamed(std::string_view name) {
  for (auto family : kFamilies)
    for (const ModeRow& row : family())
      if (name == row.name) return &row;
  return nullptr;
}

PassMode FindPassMode(int32_t mode) {
  const ModeRow* row = FindModeRow(mode);
  return row ? row->run : nullptr;
}

void CopyPass(const PassContext& pass) {
  std::memmove(pass.destination.base, pass.source.base, size_t(pass.source.rowBytes) * size_t(pass.source.height));
}

void RunPass(const PassContext& pass, int32_t method) {
  const ModeRow* row = FindModeRow(method);
  if (row == nullptr) return CopyPass(pass);
  const int height = pass.source.height;
  const long pixels = long(pass.source.width) * height;
  if (row->rowByRow)
    return ForRowBands(height, pixels, [&](int first, int last) {
      row->run(PassContext{pass.source.Rows(first, last), pass.destination.Rows(first, last), pass.amount, pass.randoms, pass.set});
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
    row->run(PassContext{pass.source.Rows(top, bottom), pass.destination.Rows(top, bottom), pass.amount, pass.randoms, pass.set});
  });
}

}  // namespace kelvora
