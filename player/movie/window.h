// The stage shown in an SDL2 window.
#pragma once

#include <memory>
#include <string>

#include "player/host/stage.h"
#include "player/host/value.h"

namespace kelvora::player {

class StageWindow {
 public:
  // Null, with the reason, when no window can be opened (no display).
  static std::unique_ptr<StageWindow> Open(const host::Stage& stage, const std::string& title, std::string* why);
  ~StageWindow();

  void Show(const host::Stage& stage);  // the stage's pixels, now
  // Handles what happened since the last call; false once the user closed
  // the window.
  bool Poll(host::PointValue* mouse);
  void SetTitle(const std::string& title);

 private:
  StageWindow() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvora::player
