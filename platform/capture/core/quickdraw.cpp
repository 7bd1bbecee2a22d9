/*
 * Keeps offscreen 32-bit pictures in memory and copies pixels between them, with the rectangle
 * arithmetic that goes with it. NewGWorld makes a picture, whose pixel map, op colour and drawing
 * context live and die with it. The current port and device are plain globals without a lock.
 * Blending depends on them: SetGWorld picks the port, OpColor stores the weights there, and
 * CopyBits reads them from whichever port is current when it runs.
 */
#include "platform/capture/quickdraw.h"

#include "platform/capture/fault_injection.h"
#include "platform/parallel/row_bands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// Bytes past 4 x width in each row. They are filled with a pattern so a
// test can tell whether anything wrote into them.
static constexpr long kRowPadding = 16;
static constexpr unsigned char kPaddingByte = 0xA5;

struct GDevice {
  int depth;
};

struct GWorld {
  Rect portRect;
  PixMap pixMap;
  PixMapPtr pixMapPtr;  // the handle points here
  RGBColor opColor;
  HDC dc;  // made on first request
};

static GDevice gMainDevice{32};
static CGrafPtr gCurrentPort = nullptr;
static GDHandle gCurrentDevice = &gMainDevice;
// Op colour used while no port is current.
static RGBColor gDefaultOpColor{0, 0, 0};

// Clears *out first, so every failure leaves the caller with null. The colour table, device and
// flags are ignored, and a depth of 0 gives 32 bits.
QDErr NewGWorld(GWorldPtr* out, int16_t pixelDepth, const Rect* bounds, CTabHandle, GDHandle, GWorldFlags) {
  *out = nullptr;
  if (pixelDepth != 0 && pixelDepth != 32) return paramErr;
  if (bounds == nullptr || EmptyRect(bounds)) return paramErr;
  const long width = long(bounds->right) - bounds->left;
  const long height = long(bounds->bottom) - bounds->top;
  // Rows start on 64-byte boundaries (a cache line, and two AVX vectors),
  // with at least kRowPadding bytes after the pixels.
  const long rowBytes = (4 * width + kRowPadding + 63) / 64 * 64;
  // The row length shares a 16-bit field with kPixMapFlag, so it has to fit the mask. A width of
  // 100 gives 448 bytes: 400 of pixels and 48 of padding.
  if (rowBytes > kRowBytesMask) return paramErr;
  if (kelvora::capture::CallFails()) return memFullErr;

  const size_t size = size_t(rowBytes) * size_t(height);
  // aligned_alloc wants a size that is a multiple of the alignment, which whole 64-byte rows
  // ensure.
  auto* pixels = static_cast<char*>(std::aligned_alloc(64, size));
  if (pixels == nullptr) return memFullErr;
  std::memset(pixels, 0, size);
  auto* world = new (std::nothrow) GWorld{};
  if (world == nullptr) {
    std::free(pixels);
    return memFullErr;
  }
  for (long y = 0; y < height; ++y) std::memset(pixels + y * rowBytes + 4 * width, kPaddingByte, rowBytes - 4 * width);

  world->portRect = *bounds;
  world->pixMap.baseAddr = pixels;
  world->pixMap.rowBytes = static_cast<int16_t>(rowBytes | kPixMapFlag);
  world->pixMap.bounds = *bounds;
  world->pixMap.pixelSize = 32;
  // Points into the world itself, so a GWorld must not be copied or moved once made.
  world->pixMapPtr = &world->pixMap;
  *out = world;
  return noErr;
}

// Handles from GetGWorldPixMap and the context from GetPortHDC end here too. The current port is
// cleared first so that OpColor and CopyBits do not reach a freed world.
void DisposeGWorld(GWorldPtr world) {
  if (world == nullptr) return;
  if (gCurrentPort == world) gCurrentPort = nullptr;
  if (world->dc) DeleteDC(world->dc);
  std::free(world->pixMap.baseAddr);
  delete world;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world ? &world->pixMapPtr : nullptr; }

Ptr GetPixBaseAddr(PixMapHandle pm) { return pm ? (*pm)->baseAddr : nullptr; }

// Locking only counts: GetPixBaseAddr gives the same address whether or not the pixels are locked.
Boolean LockPixels(PixMapHandle pm) {
  if (pm == nullptr) return false;
  ++(*pm)->lockCount;
  return true;
}

void UnlockPixels(PixMapHandle pm) {
  if (pm != nullptr && (*pm)->lockCount > 0) --(*pm)->lockCount;
}

Rect* GetPortBounds(CGrafPtr port, Rect* out) {
  *out = port ? port->portRect : Rect{0, 0, 0, 0};
  return out;
}

void GetGWorld(CGrafPtr* port, GDHandle* device) {
  if (port) *port = gCurrentPort;
  if (device) *device = gCurrentDevice;
}

// Takes no ownership of the port, which may be null; a null device selects the main one.
void SetGWorld(CGrafPtr port, GDHandle device) {
  gCurrentPort = port;
  gCurrentDevice = device ? device : &gMainDevice;
}

// The context is made over the world's own pixels and kept for later calls. DisposeGWorld deletes
// it, so callers must not.
HDC GetPortHDC(CGrafPtr port) {
  if (port == nullptr) return nullptr;
  if (port->dc == nullptr) {
    const PixMap& pm = port->pixMap;
    port->dc = CreateSurfaceDC(GdiSurface{reinterpret_cast<unsigned char*>(pm.baseAddr), RowBytesOf(&pm),
                                          pm.bounds.right - pm.bounds.left, pm.bounds.bottom - pm.bounds.top,
                                          PixelLayout::kXRGB});
  }
  return port->dc;
}

GDHandle GetGDevice() { return gCurrentDevice; }
GDHandle GetMainDevice() { return &gMainDevice; }

void OpColor(const RGBColor* color) { (gCurrentPort ? gCurrentPort->opColor : gDefaultOpColor) = *color; }

namespace {

struct Weights {
  uint32_t w[3];  // red, green, blue, 0..65535
};

// Takes h and v in the bitmap's own coordinates and checks nothing, so callers clip first. With
// bounds starting at left 20, top 10, the point (22, 11) lies one row and 8 bytes in.
inline unsigned char* PixelAt(const BitMap* bm, int h, int v) {
  return reinterpret_cast<unsigned char*>(bm->baseAddr) + long(v - bm->bounds.top) * RowBytesOf(bm) +
         4L * (h - bm->bounds.left);
}

// A weight of 65535 gives the source, 0 keeps the destination, and adding 32767 rounds to the
// nearest value. With weight 32768, 200 over 100 gives 150. The largest sum, 255 x 65535 + 32767,
// fits 32 bits. Byte 0 of the destination is left alone.
inline void BlendPixel(const unsigned char* s, unsigned char* d, const Weights& wt) {
  for (int c = 0; c < 3; ++c) {
    const uint32_t w = wt.w[c];
    d[c + 1] = static_cast<unsigned char>((s[c + 1] * w + d[c + 1] * (65535u - w) + 32767u) / 65535u);
  }
}

// One row of equal-size copying: count pixels from s to d.
void CopyRow(const unsigned char* s, unsigned char* d, int count, int16_t mode, const Weights& wt) {
  if (mode == blend) {
    for (int i = 0; i < count; ++i) BlendPixel(s + 4 * i, d + 4 * i, wt);
  } else {
    // A sideways move within one picture overlaps in the row, which memcpy does not allow.
    std::memmove(d, s, 4 * size_t(count));
  }
}

}  // namespace

// Does nothing, without an error, for a null argument, a mask, an empty rectangle or a mode other
// than srcCopy and blend. Equal sizes are copied row by row; different sizes go through the
// scaling loop below.
void CopyBits(const BitMap* src, const BitMap* dst, const Rect* srcRect, const Rect* dstRect, int16_t mode,
              RgnHandle mask) {
  if (src == nullptr || dst == nullptr || srcRect == nullptr || dstRect == nullptr || mask != nullptr) return;
  if (src->baseAddr == nullptr || dst->baseAddr == nullptr) return;
  if (mode != srcCopy && mode != blend) return;
  if (EmptyRect(srcRect) || EmptyRect(dstRect)) return;

  // The weights come from the current port, which need not be the one that owns dst.
  const RGBColor op = gCurrentPort ? gCurrentPort->opColor : gDefaultOpColor;
  const Weights wt{{op.red, op.green, op.blue}};

  const int srcW = srcRect->right - srcRect->left, srcH = srcRect->bottom - srcRect->top;
  const int dstW = dstRect->right - dstRect->left, dstH = dstRect->bottom - dstRect->top;

  if (srcW == dstW && srcH == dstH) {
    // Clip the pair of rects so that both sides stay inside their bounds.
    int left = std::max<int>(srcRect->left, src->bounds.left);
    int top = std::max<int>(srcRect->top, src->bounds.top);
    int right = std::min<int>(srcRect->right, src->bounds.right);
    int bottom = std::min<int>(srcRect->bottom, src->bounds.bottom);
    // Clipping is done in source coordinates, with the destination's limits shifted back by dh and
    // dv. Copying from left 0 to left -5 gives dh = -5, so a destination starting at 0 makes left
    // 5 and drops source columns 0 to 4.
    const int dh = dstRect->left - srcRect->left, dv = dstRect->top - srcRect->top;
    left = std::max(left, dst->bounds.left - dh);
    top = std::max(top, dst->bounds.top - dv);
    right = std::min(right, dst->bounds.right - dh);
    bottom = std::min(bottom, dst->bounds.bottom - dv);
    if (right <= left || bottom <= top) return;

    // Within one picture, walk rows against the direction of the move;
    // between two, large pictures split their rows over threads.
    const int rows = bottom - top;
    if (src->baseAddr != dst->baseAddr && kelvora::SplitsRows(rows, long(right - left) * rows))
      return kelvora::ForRowBands(rows, long(right - left) * rows, [&](int first, int last) {
        for (int v = top + first; v < top + last; ++v)
          CopyRow(PixelAt(src, left, v), PixelAt(dst, left + dh, v + dv), right - left, mode, wt);
      });
    for (int i = 0; i < rows; ++i) {
      // Moving rows 0 to 9 down by 2 starts with row 9 into 11; starting at the top would
      // overwrite row 2 before it was read.
      const int v = dv > 0 ? bottom - 1 - i : top + i;
      CopyRow(PixelAt(src, left, v), PixelAt(dst, left + dh, v + dv), right - left, mode, wt);
    }
    return;
  }

  // Scaling copy: each destination pixel takes the source pixel its
  // position maps to, whole rows and columns being dropped or repeated.
  // A copy within one picture goes through a temporary copy of the source.
  const bool samePicture = src->baseAddr == dst->baseAddr;
  unsigned char* scratch = nullptr;
  if (samePicture) {
    const size_t bytes = size_t(RowBytesOf(src)) * size_t(src->bounds.bottom - src->bounds.top);
    scratch = static_cast<unsigned char*>(std::malloc(bytes));
    if (scratch == nullptr) return;
    std::memcpy(scratch, src->baseAddr, bytes);
  }
  // A copy of the descriptor, so pointing it at the scratch pixels leaves the caller's bitmap
  // alone while the row length and bounds still apply.
  BitMap from = *src;
  if (scratch) from.baseAddr = reinterpret_cast<char*>(scratch);

  const int top = std::max<int>(dstRect->top, dst->bounds.top);
  const int bottom = std::min<int>(dstRect->bottom, dst->bounds.bottom);
  const int left = std::max<int>(dstRect->left, dst->bounds.left);
  const int right = std::min<int>(dstRect->right, dst->bounds.right);
  for (int v = top; v < bottom; ++v) {
    // Measured from the unclipped dstRect, so clipping does not shift the scale. Two source rows
    // over four give 0, 0, 1, 1; four over two give 0 and 2.
    const int sv = srcRect->top + int(long(v - dstRect->top) * srcH / dstH);
    // The source rectangle may reach outside its picture; destination pixels that map there keep
    // what they had.
    if (sv < from.bounds.top || sv >= from.bounds.bottom) continue;
    for (int h = left; h < right; ++h) {
      const int sh = srcRect->left + int(long(h - dstRect->left) * srcW / dstW);
      if (sh < from.bounds.left || sh >= from.bounds.right) continue;
      const unsigned char* s = PixelAt(&from, sh, sv);
      unsigned char* d = PixelAt(dst, h, v);
      if (mode == blend)
        BlendPixel(s, d, wt);
      else
        std::memcpy(d, s, 4);
    }
  }
  std::free(scratch);
}

void BlockMove(const void* src, void* dst, Size count) {
  if (count > 0) std::memmove(dst, src, size_t(count));
}

void MacSetRect(Rect* r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  r->left = left;
  r->top = top;
  r->right = right;
  r->bottom = bottom;
}

void MacOffsetRect(Rect* r, int16_t dh, int16_t dv) {
  r->left = static_cast<int16_t>(r->left + dh);
  r->right = static_cast<int16_t>(r->right + dh);
  r->top = static_cast<int16_t>(r->top + dv);
  r->bottom = static_cast<int16_t>(r->bottom + dv);
}

// Negative amounts grow the rectangle. One inset to nothing becomes all zeros and loses its
// position.
void MacInsetRect(Rect* r, int16_t dh, int16_t dv) {
  r->left = static_cast<int16_t>(r->left + dh);
  r->right = static_cast<int16_t>(r->right - dh);
  r->top = static_cast<int16_t>(r->top + dv);
  r->bottom = static_cast<int16_t>(r->bottom - dv);
  if (EmptyRect(r)) *r = Rect{0, 0, 0, 0};
}

// Right and bottom are exclusive, so equal edges are empty, as are reversed ones.
Boolean EmptyRect(const Rect* r) { return r->bottom <= r->top || r->right <= r->left; }

// The result is worked out before *out is written, so out may be a or b. Rectangles that only
// touch, such as 0 to 10 and 10 to 20, do not intersect.
Boolean SectRect(const Rect* a, const Rect* b, Rect* out) {
  const Rect s{std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
               std::min(a->right, b->right)};
  if (EmptyRect(&s)) {
    *out = Rect{0, 0, 0, 0};
    return false;
  }
  *out = s;
  return true;
}

// An empty rectangle still counts: all zeros joined with 10 to 20 gives 0 to 20.
void MacUnionRect(const Rect* a, const Rect* b, Rect* out) {
  *out = Rect{std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
              std::max(a->right, b->right)};
}

Boolean MacPtInRect(Point pt, const Rect* r) {
  return pt.h >= r->left && pt.h < r->right && pt.v >= r->top && pt.v < r->bottom;
}
