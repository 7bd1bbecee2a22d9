// The movie's playback state: the stage, the score's sprites, the
// keyboard and mouse as the last input left them, and the movie layer's
// answers to its own built-ins. The frame loop and the window write it;
// the Lingo the movie layer adds (InstallMovieLingo) reads and sets it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "player/host/picture.h"
#include "player/host/value.h"

namespace kelvora::player {

struct Sprite {
  int32_t member = 0;
  host::RectValue rect{0, 0, 0, 0};
  bool visible = true;
};

struct Playback {
  host::Picture* stage = nullptr;
  host::Rgb stageColor{255, 255, 255};
  int frameTempo = 30;
  host::PointValue mouse{0, 0};
  // The keyboard and mouse as the last input event left them.
  std::string key;  // the character of the last key (RETURN for Return)
  int32_t keyCode = 0;  // its key code, as Lingo numbers keys
  bool mouseDown = false;
  host::PointValue clickLoc{0, 0};  // where the mouse last went down
  bool shiftDown = false, controlDown = false, commandDown = false, optionDown = false;
  // `the frame`: the frame being played, from 1 (startMovie sees 1, and
  // stopMovie the last played); `played` counts the frames done.
  int64_t frame = 1;
  int64_t played = 0;
  bool stopRequested = false;  // quit or halt
  std::map<int32_t, Sprite> sprites;  // by channel
  std::function<void()> updateStage;  // shows the stage now
  // `the fullScreen`: whether the stage's window fills its screen, and
  // asking it to (or to be a window again); unset without a window.
  std::function<bool()> fullScreen;
  std::function<void(bool)> setFullScreen;
  std::function<bool(int32_t member, const std::string& file, std::string* why)> saveMember;
  // The movie layer's objects: `the stage`, and `member(n).image`, which
  // `member(n).image = img` sets (false, with the reason, when it cannot).
  std::function<host::Value()> stageObject;
  std::function<host::Value(int32_t member)> memberImage;
  std::string moviePath;  // `the moviePath`: the movie's folder, with a slash at the end
  std::string monitorStatus;  // `the monitorStatus`: the movie's own line on the monitor's page
  std::function<bool(int32_t member, const host::Value& image, std::string* why)> setMemberImage;
};

}  // namespace kelvora::player
