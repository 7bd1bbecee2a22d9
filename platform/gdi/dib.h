// Packed device-independent bitmaps: a 40-byte (or larger) info header,
// the colour table, then the pixel rows, each padded to 4 bytes; rows
// bottom-up for a positive height, top-down for a negative one.
//
// A DIB comes from outside (cast member files, a host's media block), so
// ReadDib checks every header field against the block's real size before
// anything else reads a byte of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"

struct DibView {
  int32_t width = 0, height = 0;  // height always positive here
  int bitCount = 0;  // 1, 4, 8, 16, 24 or 32
  bool topDown = false;
  const unsigned char* palette = nullptr;  // 4 bytes an entry: blue, green, red, unused
  uint32_t paletteCount = 0;
  const unsigned char* bits = nullptr;
  size_t stride = 0;  // bytes per stored row
  // Where red, green and blue lie in a 16- or 32-bit pixel: the masks of a
  // bit-fields DIB, else 5-5-5 and 8-8-8.
  uint32_t masks[3] = {0, 0, 0};
};

// Sizes a DIB may have; larger ones are refused rather than trusted.
inline constexpr int32_t kLargestDibSide = 32767;

// False, with the reason in *why, for a block that is no DIB this reader
// takes: truncated, lying about its sizes, compressed or of unknown depth.
// Bit-fields DIBs of 16 and 32 bits are read with any masks of
// contiguous bits, given after a 40-byte header or inside a larger one.
bool ReadDib(const void* block, size_t size, DibView* out, std::string* why);

// The bytes of bit-field masks between a header of that size and the
// colour table: three (four with alpha) after a 40-byte header, none when
// a larger header holds them or the DIB has no bit fields.
uint32_t DibMaskBytes(uint32_t headerSize, uint32_t compression);

struct DibRgb {
  unsigned char r, g, b;
};
// The colour of pixel (x, y), y counted from the top of the upright
// image. Indices past the colour table read as black.
DibRgb DibPixel(const DibView& dib, int x, int y);

// A zero-filled 32-bit bottom-up packed DIB of the given size in a new
// global block, its pixel rows at *bits, followed by `trailer` more zero
// bytes; null when the memory cannot be had.
HGLOBAL NewDib32(int width, int height, unsigned char** bits, size_t trailer = 0);

inline constexpr unsigned DIB_RGB_COLORS = 0;

// Draws the source rect of the DIB (top-left origin of the upright image)
// scaled into the destination rect of the context, whole rows and columns
// dropped or repeated. Returns the rows drawn, 0 when nothing could be.
int StretchDIBits(HDC dc, int xDest, int yDest, int widthDest, int heightDest, int xSrc, int ySrc, int widthSrc,
                  int heightSrc, const DibView& dib, unsigned usage, unsigned long rop);
