// Loading and storing the colour of one pixel of a buffer: bytes 1, 2, 3
// (red, green, blue) of the pixel at base + rowBytes x y + 4 x x. Byte 0
// is never touched. No bounds are tested: callers keep (x, y) inside.
#pragma once

#include <cstdint>

namespace kelvora {

inline void ourGetPixel(uint16_t x, uint16_t y, uint8_t* R, uint8_t* G, uint8_t* B, uint16_t rowBytes,
                        const unsigned char* base) {
  const unsigned char* AdressOfRed = base + uint32_t(rowBytes) * y + 4u * x + 1;
  *R = AdressOfRed[0];
  *G = AdressOfRed[1];
  *B = AdressOfRed[2];
}

inline void ourSetPixel(uint16_t x, uint16_t y, uint8_t R, uint8_t G, uint8_t B, uint16_t rowBytes,
                        unsigned char* base) {
  unsigned char* AdressOfRed = base + uint32_t(rowBytes) * y + 4u * x + 1;
  AdressOfRed[0] = R;
  AdressOfRed[1] = G;
  AdressOfRed[2] = B;
}

// The gray of a colour: the plain mean of the three channels, truncated.
inline uint32_t GrayOf(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t(r) + g + b) / 3; }

// One colour channel painted with opacity alfa (percent): old x (1 - a)
// + new x a with single-precision factors, truncated, the low 8 bits kept.
inline uint8_t BlendChannel(uint8_t old, int32_t value, float fa, float fb) {
  double mixed = double(old) * double(fb) + double(value) * double(fa);
  if (!(mixed > -9.0e18 && mixed < 9.0e18)) mixed = 0;  // far outside any channel: no defined byte
  return uint8_t(uint64_t(int64_t(mixed)));
}

}  // namespace kelvora
