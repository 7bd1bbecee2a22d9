// Offscreen pictures, copies between them, and rect arithmetic of the
// capture platform.
//
// An offscreen graphics world is a 32-bit picture: each pixel is four bytes
// in memory, byte 0 carries no colour, bytes 1, 2, 3 are red, green, blue.
// Rows are padded: the row length is always larger than 4 x width, and the
// pixel map's rowBytes field carries the pixel-map flag in its top bit, so
// readers mask it with 0x7fff. Coordinates in rects given to the copies are
// those of the picture's bounds, whose top-left need not be (0, 0).
// All calls come from the host's thread.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

using OSErr = int16_t;
using QDErr = int16_t;
using Boolean = uint8_t;
using Ptr = char*;
using Size = long;

inline constexpr OSErr noErr = 0;
inline constexpr OSErr paramErr = -50;
inline constexpr OSErr memFullErr = -108;

struct Rect {
  int16_t top, left, bottom, right;
};
struct Point {
  int16_t v, h;
};
struct RGBColor {
  uint16_t red, green, blue;
};

struct PixMap {
  Ptr baseAddr;
  int16_t rowBytes;  // row length | 0x8000 (the pixel-map flag)
  Rect bounds;
  int16_t pixelSize;  // bits per pixel: 32
  int32_t lockCount;
};
using PixMapPtr = PixMap*;
using PixMapHandle = PixMap**;
using BitMap = PixMap;

inline constexpr int16_t kPixMapFlag = static_cast<int16_t>(0x8000);
inline constexpr int16_t kRowBytesMask = 0x7fff;
// The row length of a pixel map, without its flag bit.
inline long RowBytesOf(const PixMap* pm) { return pm->rowBytes & kRowBytesMask; }

struct GDevice;
using GDHandle = GDevice*;
struct ColorTable;
using CTabHandle = ColorTable*;
struct Region;
using RgnHandle = Region*;

struct GWorld;
using GWorldPtr = GWorld*;
using CGrafPtr = GWorld*;

using GWorldFlags = uint32_t;
// Where a buffer's memory comes from. All memory here is main memory; the
// flags are accepted so callers can ask for what they would elsewhere.
inline constexpr GWorldFlags useDistantHdwrMem = 1u << 0;
inline constexpr GWorldFlags useLocalHdwrMem = 1u << 1;
inline constexpr GWorldFlags keepLocal = 1u << 2;
inline constexpr GWorldFlags useTempMem = 1u << 3;
inline constexpr GWorldFlags noNewDevice = 1u << 4;

// Transfer modes of CopyBits.
inline constexpr int16_t srcCopy = 0;
inline constexpr int16_t blend = 32;

// Makes a zero-filled (black) 32-bit picture with the given bounds. Depth 0
// means the device's depth, which is 32; any other depth than 32 is
// refused. An empty or inverted rect, or one too wide for a 15-bit row
// length, makes nothing: *out becomes null and the error is returned.
QDErr NewGWorld(GWorldPtr* out, int16_t pixelDepth, const Rect* bounds, CTabHandle cTable, GDHandle device,
                GWorldFlags flags);
void DisposeGWorld(GWorldPtr world);  // null is ignored

PixMapHandle GetGWorldPixMap(GWorldPtr world);  // valid until DisposeGWorld
Ptr GetPixBaseAddr(PixMapHandle pm);
Boolean LockPixels(PixMapHandle pm);  // memory never moves; counts locks
void UnlockPixels(PixMapHandle pm);
Rect* GetPortBounds(CGrafPtr port, Rect* out);
// A device context drawing into the picture, valid until DisposeGWorld.
HDC GetPortHDC(CGrafPtr port);

// The current port and device. The op colour of the current port sets the
// weights of the blend mode of CopyBits.
void GetGWorld(CGrafPtr* port, GDHandle* device);
void SetGWorld(CGrafPtr port, GDHandle device);
GDHandle GetGDevice();
GDHandle GetMainDevice();
void OpColor(const RGBColor* color);

// Copies srcRect of src onto dstRect of dst, scaling by whole pixels when
// the sizes differ. Only pixels inside both pictures' bounds are read or
// written. srcCopy copies all four bytes; blend mixes each colour channel
// as w/65535 of the source plus (65535 - w)/65535 of the destination, w
// being the current op colour's channel, and leaves byte 0 alone. The mask
// region is not supported and must be null.
void CopyBits(const BitMap* src, const BitMap* dst, const Rect* srcRect, const Rect* dstRect, int16_t mode,
              RgnHandle mask);

void BlockMove(const void* src, void* dst, Size count);  // overlapping blocks allowed

// Rect arithmetic with QuickDraw's rules: rects are half-open (right and
// bottom outside), a rect is empty when bottom <= top or right <= left, and
// coordinates wrap as 16-bit numbers.
void MacSetRect(Rect* r, int16_t left, int16_t top, int16_t right, int16_t bottom);
void MacOffsetRect(Rect* r, int16_t dh, int16_t dv);
void MacInsetRect(Rect* r, int16_t dh, int16_t dv);  // an emptied rect becomes (0, 0, 0, 0)
Boolean EmptyRect(const Rect* r);
Boolean SectRect(const Rect* a, const Rect* b, Rect* out);  // false and (0, 0, 0, 0) when they miss
void MacUnionRect(const Rect* a, const Rect* b, Rect* out);
Boolean MacPtInRect(Point pt, const Rect* r);
