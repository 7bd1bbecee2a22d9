/*
 * Keeps the picture as one block of words, row after row, and lends that block to a surface
 * window, so drawing through the window and Get, Set and Fill reach the same memory.
 */
#include "player/host/stage.h"

#include <algorithm>

#include "platform/parallel/row_bands.h"

namespace kelvora::host {

Stage::Stage(int width, int height)
    : width_(width), height_(height), pixels_(size_t(width) * size_t(height), 0) {
  window_ = CreateSurfaceWindow(GdiSurface{reinterpret_cast<unsigned char*>(pixels_.data()), rowBytes(), width_,
                                           height_, PixelLayout::kBGRX});
}

Stage::~Stage() { DestroySurfaceWindow(window_); }

// The caller keeps x and y inside the stage; neither is checked here.
Rgb Stage::Get(int x, int y) const {
  const uint32_t p = pixels_[size_t(y) * size_t(width_) + size_t(x)];
  return Rgb{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
}

void Stage::Set(int x, int y, Rgb c) {
  pixels_[size_t(y) * size_t(width_) + size_t(x)] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// A large stage is filled on the graphics layer's threads.
void Stage::Fill(Rgb c) {
  const uint32_t word = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
  if (!SplitsRows(height_, long(width_) * height_)) return std::fill(pixels_.begin(), pixels_.end(), word);
  ForRowBands(height_, long(width_) * height_, [&](int first, int last) {
    // last is exclusive: at width 640, first 2 and last 4 fill words 1280 to 2559.
    std::fill(pixels_.begin() + long(first) * width_, pixels_.begin() + long(last) * width_, word);
  });
}

}  // namespace kelvora::host
