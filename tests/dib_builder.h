// Packed DIBs built in tests, at any depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/host/picture.h"

namespace kelvora::testing {

using Bytes = std::vector<unsigned char>;

// Stores v low byte first whatever the host's byte order, as DIB headers need. There is no bounds
// check, so b must already hold at least at + 4 bytes.
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// A packed DIB whose pixel (x, y) of the upright image has palette index
// or colour code (x + 3 y) mod 2^bits, with a palette of `entries` colours.
inline Bytes MakeDib(int width, int height, int bits, uint32_t clrUsed, bool topDown) {
  const uint32_t entries = clrUsed ? clrUsed : (bits <= 8 ? 1u << bits : 0);
  // Rows are padded to a multiple of 4 bytes: 13 pixels at 24 bits take 39 bytes, so (312 + 31) /
  // 32 * 4 gives 40.
  const size_t stride = (size_t(width) * size_t(bits) + 31) / 32 * 4;
  Bytes b(40 + 4 * entries + stride * size_t(height), 0);
  Put32(b, 0, 40);
  Put32(b, 4, uint32_t(width));
  // A negative height marks rows stored top first; otherwise the loop below puts y = 0 in the last
  // row.
  Put32(b, 8, uint32_t(topDown ? -height : height));
  Put16(b, 12, 1);
  Put16(b, 14, uint16_t(bits));
  Put32(b, 32, clrUsed);
  for (uint32_t i = 0; i < entries; ++i) {  // blue, green, red, 0
    b[40 + 4 * i] = static_cast<unsigned char>(i * 3);
    b[41 + 4 * i] = static_cast<unsigned char>(i * 5);
    b[42 + 4 * i] = static_cast<unsigned char>(255 - i);
  }
  unsigned char* rows = b.data() + 40 + 4 * entries;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = rows + size_t(topDown ? y : height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      // Shifting a 32-bit 1 by 32 is undefined, hence the separate mask for 32 bits.
      const uint32_t code = uint32_t(x + 3 * y) & ((bits >= 32) ? 0xffffffffu : ((1u << bits) - 1));
      switch (bits) {
        // The leftmost pixel takes the highest bits, so x = 9 lands in byte 1, shifted by 6. The
        // |= relies on the buffer starting zeroed.
        case 1: row[x / 8] |= static_cast<unsigned char>(code << (7 - x % 8)); break;
        case 4: row[x / 2] |= static_cast<unsigned char>(code << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = static_cast<unsigned char>(code); break;
        case 16: row[2 * x] = static_cast<unsigned char>(code), row[2 * x + 1] = static_cast<unsigned char>(code >> 8); break;
        case 24: row[3 * x] = 10, row[3 * x + 1] = static_cast<unsigned char>(x), row[3 * x + 2] = static_cast<unsigned char>(y); break;
        case 32: row[4 * x] = 10, row[4 * x + 1] = static_cast<unsigned char>(x), row[4 * x + 2] = static_cast<unsigned char>(y); break;
      }
    }
  }
  return b;
}

// The colour MakeDib gave pixel (x, y) of the upright image.
inline kelvora::host::Rgb Expected(const Bytes& dib, int bits, uint32_t entries, int x, int y) {
  if (bits >= 24) return {static_cast<unsigned char>(y), static_cast<unsigned char>(x), 10};
  const uint32_t code = uint32_t(x + 3 * y) & ((1u << bits) - 1);
  if (bits == 16) {
    // Widens 5 bits to 8 by repeating the top bits, so 31 becomes 248 | 7 = 255 and 0 stays 0.
    auto expand = [](unsigned c) { return static_cast<unsigned char>((c << 3) | (c >> 2)); };
    return {expand((code >> 10) & 31), expand((code >> 5) & 31), expand(code & 31)};
  }
  // A short palette leaves some codes without a colour, and those count as black: with 5 entries
  // at 4 bits, codes 5 to 15.
  if (code >= entries) return {0, 0, 0};
  const unsigned char* e = dib.data() + 40 + 4 * code;
  return {e[2], e[1], e[0]};
}

}  // namespace kelvora::testing
