// Windows, device contexts and blits over 32-bit surfaces.
//
// Handles are numbers that are never reused, looked up in tables: a
// context or window that was given back (or never made) is recognised and
// refused, so a stale handle draws nothing rather than into freed memory.
#include <atomic>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/gdi/dib.h"
#include "platform/parallel/row_bands.h"
#include "platform/gdi/gdi.h"
#include "platform/simd/instruction_sets.h"

namespace {

struct Window {
  GdiSurface surface;
};

struct DeviceContext {
  uintptr_t window;  // 0 for a surface context
  GdiSurface surface;
  int stretchMode;
};

std::unordered_map<uintptr_t, Window> gWindows;
std::unordered_map<uintptr_t, DeviceContext> gContexts;
uintptr_t gNextHandle = 1;
void (*gBeepHandler)(unsigned) = nullptr;
std::atomic<int> gMessageBeeps{0};

template <class Handle>
Handle NewHandle() {
  return reinterpret_cast<Handle>(gNextHandle++);
}

DeviceContext* Context(HDC dc) {
  auto it = gContexts.find(reinterpret_cast<uintptr_t>(dc));
  return it == gContexts.end() ? nullptr : &it->second;
}

// The pixels a context draws into now; null when its window is gone.
const GdiSurface* SurfaceOf(const DeviceContext& dc) {
  if (dc.window == 0) return &dc.surface;
  auto it = gWindows.find(dc.window);
  return it == gWindows.end() ? nullptr : &it->second.surface;
}

struct Rgb {
  unsigned char r, g, b;
};

inline Rgb Load(const GdiSurface& s, int x, int y) {
  const unsigned char* p = s.base + long(y) * s.rowBytes + 4L * x;
  return s.layout == PixelLayout::kXRGB ? Rgb{p[1], p[2], p[3]} : Rgb{p[2], p[1], p[0]};
}

// Writes the colour bytes only; the unused byte keeps what it held.
inline void Store(const GdiSurface& s, int x, int y, Rgb c) {
  unsigned char* p = s.base + long(y) * s.rowBytes + 4L * x;
  if (s.layout == PixelLayout::kXRGB) {
    p[1] = c.r;
    p[2] = c.g;
    p[3] = c.b;
  } else {
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  }
}

// One axis of a stretch: a span that may run backwards from its origin.
struct Span {
  long first;  // lowest coordinate covered
  long count;  // pixels covered
  bool reversed;
};
Span Normalise(long origin, long extent) {
  return extent >= 0 ? Span{origin, extent, false} : Span{origin + extent, -extent, true};
}

// Which source pixel (0-based within its span) destination pixel i takes:
// the one whose centre the destination pixel's centre maps onto.
inline long SourceIndex(long i, const Span& dst, const Span& src) {
  long j = long((2 * int64_t(i) + 1) * src.count / (2 * int64_t(dst.count)));
  if (dst.reversed != src.reversed) j = src.count - 1 - j;
  return j;
}

// Whether a copy of the source rect (xSrc, ySrc, widthSrc, heightSrc), all
// inside a source of sourceWidth x sourceHeight, onto the destination rect
// (x, y, width, height) writes every pixel of the surface.
bool CoversSurface(const GdiSurface& to, int x, int y, int width, int height, int xSrc, int ySrc, int widthSrc,
                   int heightSrc, int sourceWidth, int sourceHeight) {
  const Span dx = Normalise(x, width), dy = Normalise(y, height);
  const Span sx = Normalise(xSrc, widthSrc), sy = Normalise(ySrc, heightSrc);
  return dx.first <= 0 && dx.first + dx.count >= to.width && dy.first <= 0 && dy.first + dy.count >= to.height &&
         sx.first >= 0 && sx.first + sx.count <= sourceWidth && sy.first >= 0 && sy.first + sy.count <= sourceHeight;
}

// Before a copy onto a surface: its pending fill is dropped when the copy
// covers it all (the colour bytes of every pixel are written; the unused
// byte is nobody's to read), else done first.
void BeforeCopyOnto(const GdiSurface& to, bool covered) {
  if (to.fill == nullptr || !to.fill->pending) return;
  if (covered)
    to.fill->pending = false;
  else
    SettleFill(to);
}

}  // namespace

void SettleFill(const GdiSurface& s) {
  if (s.fill == nullptr || !s.fill->pending) return;
  s.fill->pending = false;
  const uint32_t word = s.fill->word;
  auto fillRows = [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(s.base + long(y) * s.rowBytes);
      std::fill(row, row + s.width, word);
    }
  };
  const long pixels = long(s.width) * s.height;
  if (kelvora::SplitsRows(s.height, pixels))
    kelvora::ForRowBands(s.height, pixels, fillRows);
  else
    fillRows(0, s.height);
}

HWND CreateSurfaceWindow(const GdiSurface& surface) {
  HWND handle = NewHandle<HWND>();
  gWindows[reinterpret_cast<uintptr_t>(handle)] = Window{surface};
  return handle;
}

void DestroySurfaceWindow(HWND window) { gWindows.erase(reinterpret_cast<uintptr_t>(window)); }

bool IsWindow(HWND window) { return gWindows.count(reinterpret_cast<uintptr_t>(window)) != 0; }

void SetWindowSurface(HWND window, const GdiSurface& surface) {
  auto it = gWindows.find(reinterpret_cast<uintptr_t>(window));
  if (it != gWindows.end()) it->second.surface = surface;
}

HDC GetWindowDC(HWND window) {
  if (!IsWindow(window)) return nullptr;
  HDC handle = NewHandle<HDC>();
  gContexts[reinterpret_cast<uintptr_t>(handle)] = DeviceContext{reinterpret_cast<uintptr_t>(window), {}, BLACKONWHITE};
  return handle;
}

int ReleaseDC(HWND, HDC dc) { return gContexts.erase(reinterpret_cast<uintptr_t>(dc)) ? 1 : 0; }

HDC CreateSurfaceDC(const GdiSurface& surface) {
  HDC handle = NewHandle<HDC>();
  gContexts[reinterpret_cast<uintptr_t>(handle)] = DeviceContext{0, surface, BLACKONWHITE};
  return handle;
}

bool DeleteDC(HDC dc) { return gContexts.erase(reinterpret_cast<uintptr_t>(dc)) != 0; }

bool GetDeviceSize(HDC dc, int* width, int* height) {
  DeviceContext* c = Context(dc);
  const GdiSurface* s = c ? SurfaceOf(*c) : nullptr;
  if (s == nullptr) return false;
  *width = s->width;
  *height = s->height;
  return true;
}

int SetStretchBltMode(HDC dc, int mode) {
  DeviceContext* c = Context(dc);
  if (c == nullptr || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  const int previous = c->stretchMode;
  c->stretchMode = mode;
  return previous;
}

int GetStretchBltMode(HDC dc) {
  DeviceContext* c = Context(dc);
  return c ? c->stretchMode : 0;
}

bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, unsigned long rop) {
  return StretchBlt(dst, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

namespace {

uint32_t LoadWord(const unsigned char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
void StoreWord(unsigned char* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

// A source pixel's colour over a destination pixel, as little-endian
// words: XRGB holds x | r << 8 | g << 16 | b << 24, BGRX
// b | g << 8 | r << 16 | x << 24, so one is the other's bytes reversed.
// The destination's unused byte is kept.
// The colour bytes of a layout's words (the rest is the unused byte).
constexpr uint32_t ColourBytes(PixelLayout layout) { return layout == PixelLayout::kXRGB ? 0xffffff00u : 0x00ffffffu; }

// reverse: the layouts differ; colour: the destination's colour bytes.
inline uint32_t MergeWord(uint32_t old, uint32_t source, bool reverse, uint32_t colour) {
  return (old & ~colour) | ((reverse ? __builtin_bswap32(source) : source) & colour);
}
template <PixelLayout kFrom, PixelLayout kTo>
uint32_t Merge(uint32_t old, uint32_t source) {
  return MergeWord(old, source, kFrom != kTo, ColourBytes(kTo));
}

// Row pieces between surfaces, n pixels: source pixel column[i] (none
// where it is negative), or with no table the n pixels from `from` on.
namespace simd = kelvora::simd;

using RowCopy = void (*)(unsigned char* to, const unsigned char* from, const long* column, long n);

using U32x8 = uint32_t __attribute__((vector_size(32)));
using U8x32 = uint8_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline U8x32 ReverseWordBytes(U8x32 v) {
  return __builtin_shufflevector(v, v, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 19, 18, 17, 16, 23, 22, 21,
                                 20, 27, 26, 25, 24, 31, 30, 29, 28);
}

// n pixels from one run to another, eight at a time, as Merge does them:
// the bytes of each word reversed where the layouts differ, the
// destination's unused byte kept (colour: the destination's colour bytes).
template <simd::InstructionSet kSet>
KELVORA_INLINE inline void CopyRunOn(unsigned char* to, const unsigned char* from, long n, bool reverse, uint32_t colour) {
  long i = 0;
  for (; i + 8 <= n; i += 8) {
    U8x32 s;
    U32x8 d;
    std::memcpy(&s, from + 4 * i, sizeof s);
    std::memcpy(&d, to + 4 * i, sizeof d);
    if (reverse) s = ReverseWordBytes(s);
    const U32x8 out = (d & ~colour) | (U32x8(s) & colour);
    std::memcpy(to + 4 * i, &out, sizeof out);
  }
  for (; i < n; ++i) StoreWord(to + 4 * i, MergeWord(LoadWord(to + 4 * i), LoadWord(from + 4 * i), reverse, colour));
}
KELVORA_BUILDS(CopyRun, void, (unsigned char* to, const unsigned char* from, long n, bool reverse, uint32_t colour), (to, from, n, reverse, colour));

// The same for a run doubled in width: destination pixel i takes source
// pixel (i + phase) / 2.
template <simd::InstructionSet kSet>
KELVORA_INLINE inline void CopyRunDoubledOn(unsigned char* to, const unsigned char* from, long n, int phase, bool reverse, uint32_t colour) {
  long i = 0;
  if (phase == 1 && n > 0) {  // the first pixel is the second half of a pair
    StoreWord(to, MergeWord(LoadWord(to), LoadWord(from), reverse, colour));
    i = 1;
    from += 4;
  }
  for (; i + 8 <= n; i += 8, from += 16) {
    uint32_t four __attribute__((vector_size(16)));
    std::memcpy(&four, from, sizeof four);
    U8x32 s = U8x32(__builtin_shufflevector(four, four, 0, 0, 1, 1, 2, 2, 3, 3));
    U32x8 d;
    std::memcpy(&d, to + 4 * i, sizeof d);
    if (reverse) s = ReverseWordBytes(s);
    const U32x8 out = (d & ~colour) | (U32x8(s) & colour);
    std::memcpy(to + 4 * i, &out, sizeof out);
  }
  for (long k = 0; i < n; ++i, ++k)
    StoreWord(to + 4 * i, MergeWord(LoadWord(to + 4 * i), LoadWord(from + 4 * (k / 2)), reverse, colour));
}
KELVORA_BUILDS(CopyRunDoubled, void, (unsigned char* to, const unsigned char* from, long n, int phase, bool reverse, uint32_t colour), (to, from, n, phase, reverse, colour));

template <PixelLayout kFrom, PixelLayout kTo>
void CopyRow(unsigned char* to, const unsigned char* from, const long* column, long n) {
  if (column == nullptr) {
    kCopyRunBuilds.For(simd::Widest())(to, from, n, kFrom != kTo, ColourBytes(kTo));
    return;
  }
  for (long i = 0; i < n; ++i)
    if (column[i] >= 0) StoreWord(to + 4 * i, Merge<kFrom, kTo>(LoadWord(to + 4 * i), LoadWord(from + 4 * column[i])));
}

// The row copy for two layouts; null where words are not little-endian.
RowCopy RowCopyFor(PixelLayout from, PixelLayout to) {
  using enum PixelLayout;
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  if (from == kXRGB) return to == kXRGB ? CopyRow<kXRGB, kXRGB> : CopyRow<kXRGB, kBGRX>;
  return to == kXRGB ? CopyRow<kBGRX, kXRGB> : CopyRow<kBGRX, kBGRX>;
}

// The stretch both blits share: every destination pixel inside the
// destination takes the source pixel its centre maps onto, when that pixel
// lies inside the source (sourceWidth x sourceHeight). The source column
// of each destination column is found once; given a row copy, rows go
// through it, without the table where columns run one to one.
template <class Load>
void Stretch(const GdiSurface& to, int x, int y, int width, int height, int xSrc, int ySrc, int widthSrc,
             int heightSrc, int sourceWidth, int sourceHeight, Load load, RowCopy copyRow = nullptr,
             const GdiSurface* from = nullptr) {
  const Span dx = Normalise(x, width), dy = Normalise(y, height);
  const Span sx = Normalise(xSrc, widthSrc), sy = Normalise(ySrc, heightSrc);
  const long rowFirst = std::max<long>(0, -dy.first), rowLast = std::min<long>(dy.count, to.height - dy.first);
  const long colFirst = std::max<long>(0, -dx.first), colLast = std::min<long>(dx.count, to.width - dx.first);
  if (rowFirst >= rowLast || colFirst >= colLast) return;
  std::vector<long> column(size_t(colLast - colFirst));
  const long n = colLast - colFirst;
  bool straight = copyRow != nullptr && from != nullptr;
  for (long k = colFirst; k < colLast; ++k) {
    const long sh = sx.first + SourceIndex(k, dx, sx);
    const bool inside = sh >= 0 && sh < sourceWidth;
    column[size_t(k - colFirst)] = inside ? sh : -1;
    straight = straight && inside && sh == column[0] + (k - colFirst);
  }
  // Twice the width, every column inside: each source pixel twice over,
  // the first perhaps once (phase 1).
  const int phase = n > 1 && column[1] != column[0] ? 1 : 0;
  bool doubled = copyRow != nullptr && from != nullptr && !straight;
  for (long k = 0; doubled && k < n; ++k) doubled = column[size_t(k)] >= 0 && column[size_t(k)] == column[0] + (k + phase) / 2;
  // A row drawn from the same source row as the one before is that row
  // again, when every column of it came from the source.
  const bool everyColumn = std::all_of(column.begin(), column.end(), [](long c) { return c >= 0; });
  const bool reverse = from != nullptr && from->layout != to.layout;
  const uint32_t colour = ColourBytes(to.layout);
  // Rows [first, last) of the destination span.
  auto drawRows = [&](long first, long last) {
    const unsigned char* lastOut = nullptr;  // the row drawn last, and its source row
    long lastSv = -1;
    for (long i = first; i < last; ++i) {
      const long sv = sy.first + SourceIndex(i, dy, sy);
      if (sv < 0 || sv >= sourceHeight) continue;
      const int v = int(dy.first + i);
      if (copyRow != nullptr && from != nullptr) {
        unsigned char* out = to.base + long(v) * to.rowBytes + 4L * (dx.first + colFirst);
        const unsigned char* in = from->base + sv * from->rowBytes;
        if (sv == lastSv && everyColumn)  // the same source row again: the row drawn from it, in this row's unused bytes
          kCopyRunBuilds.For(simd::Widest())(out, lastOut, n, false, colour);
        else if (straight)
          copyRow(out, in + 4L * column[0], nullptr, n);
        else if (doubled)
          kCopyRunDoubledBuilds.For(simd::Widest())(out, in + 4L * column[0], n, phase, reverse, colour);
        else
          copyRow(out, in, column.data(), n);
        lastOut = out;
        lastSv = sv;
        continue;
      }
      for (long k = colFirst; k < colLast; ++k) {
        const long sh = column[size_t(k - colFirst)];
        if (sh >= 0) Store(to, int(dx.first + k), v, load(int(sh), int(sv)));
      }
    }
  };
  // Rows drawn from another surface's pixels depend on nothing but them,
  // so large ones split over threads (each band draws its first row from
  // the source).
  if (copyRow != nullptr && from != nullptr && from->base != to.base &&
      kelvora::SplitsRows(int(rowLast - rowFirst), n * (rowLast - rowFirst)))
    return kelvora::ForRowBands(int(rowLast - rowFirst), n * (rowLast - rowFirst),
                                [&](int first, int last) { drawRows(rowFirst + first, rowFirst + last); });
  drawRows(rowFirst, rowLast);
}

}  // namespace

bool StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int widthSrc,
                int heightSrc, unsigned long rop) {
  DeviceContext* d = Context(dst);
  DeviceContext* s = Context(src);
  if (d == nullptr || s == nullptr || rop != SRCCOPY) return false;
  const GdiSurface* to = SurfaceOf(*d);
  const GdiSurface* from = SurfaceOf(*s);
  if (to == nullptr || from == nullptr) return false;
  if (width == 0 || height == 0 || widthSrc == 0 || heightSrc == 0) return true;
  SettleFill(*from);
  BeforeCopyOnto(*to, CoversSurface(*to, x, y, width, height, xSrc, ySrc, widthSrc, heightSrc, from->width, from->height));

  // Within one surface, read from a copy so the copy sees the original.
  GdiSurface source = *from;
  std::vector<unsigned char> scratch;
  if (from->base == to->base) {
    scratch.assign(from->base, from->base + size_t(from->rowBytes) * size_t(from->height));
    source.base = scratch.data();
  }
  Stretch(*to, x, y, width, height, xSrc, ySrc, widthSrc, heightSrc, source.width, source.height,
          [&](int h, int v) { return Load(source, h, v); }, RowCopyFor(source.layout, to->layout), &source);
  return true;
}

int StretchDIBits(HDC dc, int xDest, int yDest, int widthDest, int heightDest, int xSrc, int ySrc, int widthSrc,
                  int heightSrc, const DibView& dib, unsigned usage, unsigned long rop) {
  DeviceContext* d = Context(dc);
  if (d == nullptr || rop != SRCCOPY || usage != DIB_RGB_COLORS || dib.bits == nullptr) return 0;
  const GdiSurface* to = SurfaceOf(*d);
  if (to == nullptr) return 0;
  if (widthDest == 0 || heightDest == 0 || widthSrc == 0 || heightSrc == 0) return 0;
  BeforeCopyOnto(*to, CoversSurface(*to, xDest, yDest, widthDest, heightDest, xSrc, ySrc, widthSrc, heightSrc,
                                    dib.width, dib.height));
  Stretch(*to, xDest, yDest, widthDest, heightDest, xSrc, ySrc, widthSrc, heightSrc, dib.width, dib.height,
          [&](int h, int v) {
            const DibRgb c = DibPixel(dib, h, v);
            return Rgb{c.r, c.g, c.b};
          });
  return heightSrc < 0 ? -heightSrc : heightSrc;
}

bool MessageBeep(unsigned type) {
  ++gMessageBeeps;
  if (gBeepHandler) gBeepHandler(type);
  return true;
}

int MessageBeepsSounded() { return gMessageBeeps; }

void SetMessageBeepHandler(void (*handler)(unsigned)) { gBeepHandler = handler; }
