// The graphics layer the plug-in draws with: windows and device contexts
// over 32-bit surfaces, and global memory blocks that carry bitmaps between
// the plug-in and its host. All calls come from the host's thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct GdiWindow;
using HWND = GdiWindow*;
struct GdiDeviceContext;
using HDC = GdiDeviceContext*;

// ---------------------------------------------------------------- surfaces

// How the four bytes of a pixel lie in memory.
enum class PixelLayout {
  kXRGB,  // byte 0 unused, then red, green, blue: the capture buffers
  kBGRX,  // blue, green, red, then byte 3 unused: a little-endian 0x00RRGGBB word
};

// A fill of a whole surface that its owner has asked for and that is not
// done yet: it is done when the surface's pixels are first used, or dropped
// when a copy covers every pixel first. A movie's stage is filled at the
// start of every frame and, most often, at once covered by the video.
struct PendingFill {
  bool pending = false;
  uint32_t word = 0;  // what every pixel's 32 bits become
};

// Pixels that a window or device context draws into; the owner keeps the
// memory alive for as long as the window or context exists.
struct GdiSurface {
  unsigned char* base;
  long rowBytes;
  int width, height;
  PixelLayout layout;
  PendingFill* fill = nullptr;  // the owner's, for a surface filled on demand
};

// Does the surface's pending fill now, if it has one (large surfaces on
// the worker threads).
void SettleFill(const GdiSurface& surface);

// A window over a surface, made by the host for its stage.
HWND CreateSurfaceWindow(const GdiSurface& surface);
void DestroySurfaceWindow(HWND window);  // its device contexts stop drawing
bool IsWindow(HWND window);
// The window's surface moved or changed size (after the host resized it).
void SetWindowSurface(HWND window, const GdiSurface& surface);

// A device context over the whole window; ReleaseDC gives it back. Null
// for a window that does not exist.
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A device context over a surface that is not a window (an offscreen
// picture); DeleteDC gives it back.
HDC CreateSurfaceDC(const GdiSurface& surface);
bool DeleteDC(HDC dc);
// The size of what a context draws into; false for no context.
bool GetDeviceSize(HDC dc, int* width, int* height);

// ---------------------------------------------------------------- blits

inline constexpr unsigned long SRCCOPY = 0x00CC0020;
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

// Copies a block of equal size. Pixels outside either context are left
// out; the pixel layouts are converted where they differ.
bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, unsigned long rop);
// Copies a block scaled to the destination size by dropping or repeating
// whole rows and columns. A negative width or height spans leftwards or
// upwards from its origin; when source and destination differ in sign the
// block is mirrored.
bool StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int widthSrc,
                int heightSrc, unsigned long rop);
int SetStretchBltMode(HDC dc, int mode);  // returns the previous mode; 0 for no context
int GetStretchBltMode(HDC dc);

// ---------------------------------------------------------------- beeps

// The system's simple beep. What a beep is belongs to the host: it sets a
// handler (a terminal bell, a counter in tests); without one nothing sounds.
inline constexpr unsigned MB_SIMPLE = 0xFFFFFFFF;
bool MessageBeep(unsigned type);
void SetMessageBeepHandler(void (*handler)(unsigned type));
// The simple beeps sounded since the process started, each counted
// whatever the handler does.
int MessageBeepsSounded();

// ---------------------------------------------------------------- memory

using HGLOBAL = void*;
inline constexpr unsigned GMEM_FIXED = 0x0000;
inline constexpr unsigned GMEM_ZEROINIT = 0x0040;
inline constexpr unsigned GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// A block that never moves; with GMEM_ZEROINIT it starts zero-filled.
// Null when the memory cannot be had. The handle is the block's address.
HGLOBAL GlobalAlloc(unsigned flags, size_t bytes);
void* GlobalLock(HGLOBAL block);  // null for a null block
bool GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);  // the size asked for; 0 for a null block
HGLOBAL GlobalFree(HGLOBAL block);  // null on success
