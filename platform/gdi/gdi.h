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
