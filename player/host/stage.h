// The stage: the movie's 32-bit picture, and the window over it through
// which an xtra draws on it and reads it. Pixels are blue, green, red and
// an unused byte, as a little-endian 0x00RRGGBB word, the layout a display
// takes directly.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

namespace kelvora::host {

struct Rgb {
  unsigned char r, g, b;
  bool operator==(const Rgb&) const = default;
};

class Stage {
 public:
  Stage(int width, int height);
  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  long rowBytes() const { return 4L * width_; }
  uint32_t* pixels() { return pixels_.data(); }
  HWND window() const { return window_; }

  Rgb Get(int x, int y) const;
  void Set(int x, int y, Rgb c);
  void Fill(Rgb c);

 private:
  int width_, height_;
  std::vector<uint32_t> pixels_;
  HWND window_;
};

}  // namespace kelvora::host
