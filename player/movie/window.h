// The stage shown in an SDL2 window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "player/host/picture.h"
#include "player/host/value.h"

namespace kelvora::player {

// What the user did in the window.
struct InputEvent {
  enum Kind { kKeyDown, kKeyUp, kMouseDown, kMouseUp } kind = kKeyDown;
  std::string key;  // keys: the character ("\r" for Return, "" for keys without one)
  int32_t keyCode = 0;  // keys: the key code movie scripts know (Escape 53, Return 36, arrows 123-126)
  host::PointValue at{0, 0};  // the mouse, in stage pixels
  bool shift = false, control = false, command = false, option = false;
};

// Where and how large the window is: the stage's size by default; a
// window of another size (or the whole screen) shows the stage scaled
// with its aspect kept, bordered in black.
struct WindowPlacement {
  bool fullscreen = false;
  int display = -1;  // which screen, from 0; -1: the first, unasked
  int width = 0, height = 0;  // 0: the stage's size
  // Whether a placement was asked for, which only a window can give.
  bool Asked() const { return fullscreen || display >= 0 || width > 0; }
};

class StageWindow {
 public:
  // Null, with the reason, when no window can be opened (no display).
  static std::unique_ptr<StageWindow> Open(const host::Picture& stage, const std::string& title,
                                           const WindowPlacement& placement, std::string* why);
  ~StageWindow();

  void Show(const host::Picture& stage);  // the stage's pixels, now
  // The window's X11 id, for dialogs that stand over it; 0 on another
  // window system.
  unsigned long X11Window() const;
  // Handles what happened since the last call: the mouse position, and the
  // keys and clicks in order; false once the user closed the window.
  bool Poll(host::PointValue* mouse, std::vector<InputEvent>* events);
  void SetTitle(const std::string& title);
  // Fills the window's screen with the stage (scaled, aspect kept), or
  // puts the window back as it was before.
  void SetFullScreen(bool on);
  bool FullScreen() const;
  // Forgets the keys and clicks the stage's windows took since they were
  // last polled: those given to a stage while a dialog over it was open
  // are not the movie's.
  static void DropInput();

 private:
  StageWindow() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvora::player
