// Capture shared by the capture handlers and the record's destruction.
#pragma once

struct TStdXtra;
struct Rect;

namespace kelvora {

// True while the object holds buffers or a grabber from InitVideo.
bool CaptureIsOpen(const TStdXtra* x);
// Disposes of the channels, the grabber and the five buffers, and stops
// the capture platform once.
void CloseCapture(TStdXtra* x);
// Stage-window mode: the stage pixels under the capture rect become the
// live frame, stage (left, top) landing on buffer (0, 0).
void StageCopy(const TStdXtra* x, const Rect& grab);

}  // namespace kelvora
