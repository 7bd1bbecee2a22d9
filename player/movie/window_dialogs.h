// The settings dialogs and the save-file dialog as modal windows (GTK),
// for a movie shown in a window: they open over the stage, the movie
// waits until they close.
#pragma once

#include <string>
#include <vector>

#include "platform/capture/capture_host.h"

namespace kelvora::player {

// Whether dialog windows can open here: GTK reaches the display. Asked
// once; false without a display.
bool DialogWindowsOpen();

// Makes the capture platform's dialogs windows, standing over the X11
// window `over` (0 for none).
void InstallDialogWindows(unsigned long over);

// What a settings window is made of, for tests: each control's page,
// kind ("slider", "number", "menu", "switch", "button") and accessible name, in the order
// Tab reaches them, then a sound window's level meter (kind "meter", its
// value what it shows). The window is built and not shown.
struct WindowControl {
  std::string page, kind, name;
  bool sensitive = true;
  double value = 0;
};
std::vector<WindowControl> SettingsWindowControls(const kelvora::capture::SettingsDialog& dialog);

}  // namespace kelvora::player
