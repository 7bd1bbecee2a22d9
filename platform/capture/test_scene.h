// The built-in test scene: an animated picture in which every frame is a
// pure function of its number and size. Four coloured discs move on known
// paths over a textured background, a dark square slides along the bottom,
// and a still region in the top-left corner never changes. Its ground
// truth lets tests and users check what the analysis finds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::capture::scene {

struct Colour {
  unsigned char r, g, b;
};

struct Disc {
  std::string name;
  Colour colour;
  int x, y;  // centre pixel
  int radius;  // pixels within radius of the centre (inclusive) are the disc's
};

struct Box {
  int left, top, right, bottom;  // half-open
};

struct Truth {
  std::vector<Disc> discs;  // drawn last, in this order
  Box square;  // the moving dark square
  Colour squareColour;
  Box still;  // the region nothing ever enters
};

Truth TruthOf(int64_t frame, int width, int height);
// The background's colour at a pixel, where no object covers it.
Colour Background(int x, int y);
Colour StillRegion(int x, int y);

// What the scene's inputs show: everything, the still background alone (no
// moving object: a reference for change detection), or the discs alone on
// black.
enum class Variant { kFull = 0, kBackground = 1, kDiscsOnBlack = 2 };

// Draws the frame into 32-bit pixels (byte 0 unused, then red, green,
// blue), rows rowBytes apart.
void Render(int64_t frame, unsigned char* base, long rowBytes, int width, int height, Variant variant = Variant::kFull);

}  // namespace kelvora::capture::scene
