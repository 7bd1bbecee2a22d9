/*
 * Holds the pixels and a window over them, with whole-picture fills put off until the pixels are
 * needed. The surface points into pixels_ and at fill_, so both must outlive the window.
 */
#include "player/host/picture.h"

namespace kelvora::host {

Picture::Picture(int width, int height)
    : width_(width),
      height_(height),
      pixels_(size_t(width) * size_t(height), 0),
      surface_{reinterpret_cast<unsigned char*>(pixels_.data()), rowBytes(), width_, height_, PixelLayout::kBGRX,
               &fill_} {
  window_ = CreateSurfaceWindow(surface_);
}

Picture::~Picture() { DestroySurfaceWindow(window_); }

Rgb Picture::Get(int x, int y) const {
  SettleFill(surface_);
  const uint32_t p = pixels_[size_t(y) * size_t(width_) + size_t(x)];
  return Rgb{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
}

void Picture::Set(int x, int y, Rgb c) {
  // A fill still pending would otherwise overwrite this pixel later.
  SettleFill(surface_);
  pixels_[size_t(y) * size_t(width_) + size_t(x)] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// Replaces any fill still waiting.
void Picture::Fill(Rgb c) { fill_ = PendingFill{true, uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b}; }

}  // namespace kelvora::host
