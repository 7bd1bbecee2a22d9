// A 32-bit picture of the movie's, and the window over it through which
// an xtra draws on it and reads it: the stage, and every image a movie
// makes or reads. Pixels are blue, green, red and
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

class Picture {
 public:
  Picture(int width, int height);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  long rowBytes() const { return 4L * width_; }
  // The pixels, any fill asked for done.
  uint32_t* pixels() {
    SettleFill(surface_);
    return pixels_.data();
  }
  HWND window() const { return window_; }

  Rgb Get(int x, int y) const;
  void Set(int x, int y, Rgb c);
  // Every pixel c: done when the pixels are next used, or never when a
  // blit covers the whole stage first.
  void Fill(Rgb c);

 private:
  int width_, height_;
  // A fill asked for is done by reads too: for them it was done at once.
  mutable std::vector<uint32_t> pixels_;
  mutable PendingFill fill_;
  GdiSurface surface_;
  HWND window_;
};

}  // namespace kelvora::host
