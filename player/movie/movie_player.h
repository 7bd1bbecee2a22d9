// Playing a movie: its script's startMovie, one exitFrame per frame at the
// movie's tempo, stopMovie; the stage drawn each frame and shown in a
// window or kept headless; cast library 1 from a folder.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/capture_host.h"
#include "player/host/host.h"
#include "player/host/xtras.h"
#include "player/movie/monitor.h"
#include "player/movie/window.h"

namespace kelvora::player {

struct RunOptions {
  std::string movie;  // the script file
  int64_t frames = -1;  // stop after this many frames; -1: until quit
  enum class Display { kAutomatic, kWindow, kHeadless } display = Display::kAutomatic;
  std::string snapshot;  // PNG of the stage after the last frame
  int64_t snapshotEvery = 0;
  std::string snapshotFolder;
  std::string castFolder;  // default: cast/ beside the movie
  bool saveCast = false;
  std::string source;  // "scene", a camera device, or a movie file
  kelvora::capture::camera::ModeRequest cameraMode;  // the camera's size, rate and format, where asked
  bool step = false;  // one frame per idle, no waiting for the tempo
  int stageWidth = 640, stageHeight = 480;
  int64_t seed = -1;
  std::string answers;  // scripted replies to the settings dialogs
  // The dialogs as windows (automatic: where the stage has one and no
  // answers are scripted) or on the terminal.
  enum class Dialogs { kAutomatic, kWindow, kTerminal } dialogs = Dialogs::kAutomatic;
  WindowPlacement placement;  // the window's size, screen, fullscreen
  bool loop = false;  // a movie-file source starts again at its end
  bool warn = false;  // say when Kelvora's methods are called amiss
  std::vector<std::string> scripts;  // parent scripts besides those in scripts/ beside the movie
  MonitorOptions monitor;  // the HTTP monitor, where asked
  size_t memoryLimit = 0;  // the movie's memory budget in bytes; 0: what fits the machine
};

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitHangUp = 129;  // SIGHUP: the terminal or SSH session closed
constexpr int kExitInterrupted = 130;
constexpr int kExitTerminated = 143;  // SIGTERM ended the message window

// Sets up the capture platform for the --source and --step options and
// the camera's mode; false (with the reason) for a source that cannot be
// used or a mode the camera does not have.
bool ConfigureCapture(const std::string& source, bool step, const kelvora::capture::camera::ModeRequest& cameraMode,
                      std::string* why);

int RunMovie(host::Host& host, const std::vector<std::shared_ptr<host::XtraLibrary>>& xtras, const RunOptions& options);

// The message window: each line (or each handler, or block, once complete)
// is run as it is read.
int RunRepl(host::Host& host, const std::vector<std::shared_ptr<host::XtraLibrary>>& xtras, std::istream& in,
            const RunOptions& options);

}  // namespace kelvora::player
