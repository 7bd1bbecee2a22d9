// Capture shared by the capture handlers and the record's destruction.
#pragma once

#include <initializer_list>

#include "platform/gdi/gdi.h"

struct TStdXtra;
struct Rect;

namespace kelvora {

// True while the object holds buffers or a grabber from InitVideo.
bool CaptureIsOpen(const TStdXtra* x);
// Disposes of the channels, the grabber and the five buffers, and stops
// the capture platform once.
void CloseCapture(TStdXtra* x);
// Stage-window mode: the stage pixels under the capture rect become the
// object's own live frame, stage (left, top) landing on buffer (0, 0).
void StageCopy(const TStdXtra* x, const Rect& grab);

// The frame buffers by number: 1 the live frame, 2 the reference frame,
// 3 the accumulator, 4 the scratch buffer, 5 the capture target. True when
// every one named exists with its pixel map; an InitVideo that failed
// part-way leaves some without, and a method then has nothing valid to
// work on.
bool HasBuffers(const TStdXtra* x, std::initializer_list<int> buffers);

// The device context of the object's own live frame (the process-wide
// videoHDC belongs to whichever object started last).
HDC LiveFrameDC(const TStdXtra* x);

}  // namespace kelvora
