/*
 * Turns a packed bitmap in memory into a view that can be read pixel by pixel, and builds blank
 * 32-bit ones. ReadDib checks the header, total size and masks, then records in the DibView where
 * the palette and rows lie. DibPixel relies on those checks and repeats none of them but the
 * palette bound, so it needs a view that ReadDib accepted. The view points into the caller's
 * block, which must outlive it.
 */
#include "platform/gdi/dib.h"

#include <cstring>

namespace {

// Built byte by byte, so the block needs no alignment and the host's byte order does not matter.
uint32_t U32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

bool Refuse(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

constexpr uint32_t kBiRgb = 0, kBiBitFields = 3, kBiAlphaBitFields = 6;

// A mask of one run of set bits (or none) inside a pixel of the depth.
bool UsableMask(uint32_t mask, int bitCount) {
  // The depth test comes first because shifting a 32-bit value by 32 is undefined.
  if (bitCount < 32 && (mask >> bitCount) != 0) return false;
  if (mask == 0) return true;
  const uint32_t low = mask >> __builtin_ctz(mask);
  // A run of ones plus one shares no bit with itself: 0x03e0 gives low 0x1f, and 0x1f & 0x20 is 0.
  // Mask 5 leaves 5 & 6 = 4 and is refused.
  return (low & (low + 1)) == 0;
}

// The channel a mask selects, widened or narrowed to 8 bits: narrower
// fields repeat their bits (5 bits c become c << 3 | c >> 2), wider ones
// keep their top 8.
unsigned char Channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask);
  const int width = 32 - __builtin_clz(mask >> shift);
  const uint32_t v = (pixel & mask) >> shift;
  if (width >= 8) return static_cast<unsigned char>(v >> (width - 8));
  uint32_t out = 0;
  // Whole copies are appended until at least 8 bits are filled, then the surplus is shifted off.
  // For width 5 and v 22, two copies make 726 in 10 bits, and 726 >> 2 is 181.
  for (int filled = 0; filled < 8; filled += width) out = out << width | v;
  return static_cast<unsigned char>(out >> (((8 + width - 1) / width) * width - 8));
}

}  // namespace

uint32_t DibMaskBytes(uint32_t headerSize, uint32_t compression) {
  if ((compression != kBiBitFields && compression != kBiAlphaBitFields) || headerSize >= 52) return 0;
  return compression == kBiAlphaBitFields ? 16 : 12;
}

bool ReadDib(const void* block, size_t size, DibView* out, std::string* why) {
  const auto* p = static_cast<const unsigned char*>(block);
  if (p == nullptr || size < 40) return Refuse(why, "too short for a bitmap header");
  const uint32_t headerSize = U32(p);
  if (headerSize < 40 || headerSize > size) return Refuse(why, "its header size does not fit the data");
  const int32_t width = int32_t(U32(p + 4));
  const int32_t height = int32_t(U32(p + 8));
  const uint16_t planes = U16(p + 12);
  const uint16_t bitCount = U16(p + 14);
  const uint32_t compression = U32(p + 16);
  const uint32_t colorsUsed = U32(p + 32);
  if (planes != 1) return Refuse(why, "it has " + std::to_string(planes) + " planes");
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return Refuse(why, "unknown depth of " + std::to_string(bitCount) + " bits");
  const bool bitFields = compression == kBiBitFields || compression == kBiAlphaBitFields;
  if (compression != kBiRgb && !bitFields) return Refuse(why, "compressed bitmaps are not read");
  if (bitFields && bitCount != 16 && bitCount != 32)
    return Refuse(why, "bit fields at " + std::to_string(bitCount) + " bits are not read");
  if (width <= 0 || width > kLargestDibSide) return Refuse(why, "width " + std::to_string(width) + " is out of range");
  if (height == 0 || height < -kLargestDibSide || height > kLargestDibSide)
    return Refuse(why, "height " + std::to_string(height) + " is out of range");

  uint64_t entries = colorsUsed;
  // A count of zero means a full table at palette depths, 256 entries for 8 bits. Deeper bitmaps
  // may still carry a table, which has to be skipped to reach the rows.
  if (entries == 0 && bitCount <= 8) entries = uint64_t(1) << bitCount;
  const uint64_t maskBytes = DibMaskBytes(headerSize, compression);
  // Rounds the row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so 12 bytes.
  const uint64_t stride = (uint64_t(width) * bitCount + 31) / 32 * 4;
  const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
  // The sides are already bounded and the sum is 64-bit, so it cannot wrap and slip under size.
  const uint64_t needed = uint64_t(headerSize) + maskBytes + entries * 4 + stride * rows;
  if (entries > (uint64_t(1) << 24) || needed > size)
    return Refuse(why, "it claims " + std::to_string(needed) + " bytes but holds " + std::to_string(size));
  if (bitFields) {
    // Offset 40 serves both layouts, since masks follow a 40-byte header directly and sit at the
    // same place inside one of 52 bytes or more.
    for (int c = 0; c < 3; ++c) out->masks[c] = U32(p + 40 + 4 * c);
    for (uint32_t m : out->masks)
      if (!UsableMask(m, bitCount)) return Refuse(why, "its colour masks are not runs of bits inside a pixel");
  } else if (bitCount == 16) {
    out->masks[0] = 0x7c00, out->masks[1] = 0x03e0, out->masks[2] = 0x001f;
  } else {
    out->masks[0] = 0xff0000, out->masks[1] = 0x00ff00, out->masks[2] = 0x0000ff;
  }

  out->width = width;
  out->height = int32_t(rows);
  out->bitCount = bitCount;
  out->topDown = height < 0;
  out->palette = p + headerSize + maskBytes;
  out->paletteCount = uint32_t(entries);
  out->bits = p + headerSize + maskBytes + entries * 4;
  out->stride = size_t(stride);
  return true;
}

DibRgb DibPixel(const DibView& dib, int x, int y) {
  // The caller keeps x and y inside the image. In a bottom-up DIB of height 10, y 0 is stored row
  // 9.
  const int stored = dib.topDown ? y : dib.height - 1 - y;
  const unsigned char* row = dib.bits + size_t(stored) * dib.stride;
  auto fromPalette = [&](uint32_t index) {
    if (index >= dib.paletteCount) return DibRgb{0, 0, 0};
    const unsigned char* e = dib.palette + 4 * size_t(index);
    return DibRgb{e[2], e[1], e[0]};
  };
  switch (dib.bitCount) {
    // The leftmost pixel is the highest bit: x 10 reads bit 5 of byte 1.
    case 1: return fromPalette((row[x >> 3] >> (7 - (x & 7))) & 1);
    // Even x takes the high half of the byte, odd x the low half.
    case 4: return fromPalette((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
    case 8: return fromPalette(row[x]);
    case 16: {
      const uint32_t v = U16(row + 2 * size_t(x));
      return DibRgb{Channel(v, dib.masks[0]), Channel(v, dib.masks[1]), Channel(v, dib.masks[2])};
    }
    case 24: {
      const unsigned char* q = row + 3 * size_t(x);
      return DibRgb{q[2], q[1], q[0]};
    }
    // Only 32 bits can arrive here, as ReadDib admits no other depth.
    default: {
      const uint32_t v = U32(row + 4 * size_t(x));
      return DibRgb{Channel(v, dib.masks[0]), Channel(v, dib.masks[1]), Channel(v, dib.masks[2])};
    }
  }
}

HGLOBAL NewDib32(int width, int height, unsigned char** bits, size_t trailer) {
  constexpr size_t kHeader = 40;
  // The zero fill matters: the header fields not set below, the upper bytes of the 16-bit ones and
  // the trailer all depend on it.
  HGLOBAL block = GlobalAlloc(GPTR, kHeader + size_t(4) * size_t(width) * size_t(height) + trailer);
  if (!block) return nullptr;
  auto* p = static_cast<unsigned char*>(GlobalLock(block));
  auto put32 = [](unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(p, uint32_t(kHeader));
  put32(p + 4, uint32_t(width));
  put32(p + 8, uint32_t(height));
  p[12] = 1;  // planes
  p[14] = 32;  // bits per pixel; compression, sizes and colour counts stay 0
  *bits = p + kHeader;
  // The caller owns the block and gives it back with GlobalFree; *bits points inside it.
  return block;
}
