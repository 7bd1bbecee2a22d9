#include "player/movie/movie_player.h"

#include <editline/readline.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/capture/capture_platform.h"
#include "platform/capture/capture_host.h"
#include "platform/capture/media_source.h"
#include "platform/gdi/dib.h"
#include "player/host/stage.h"
#include "player/host/symbols.h"
#include "player/lingo/builtins.h"
#include "player/lingo/interpreter.h"
#include "player/lingo/parser.h"
#include "player/movie/dialog.h"
#include "player/movie/files.h"
#include "player/movie/warnings.h"
#include "player/movie/images.h"
#include "player/movie/imaging.h"
#include "player/movie/movie_lingo.h"
#include "player/movie/score.h"
#include "player/movie/osc.h"
#include "player/movie/window.h"
#include "player/movie/window_dialogs.h"

namespace kelvora::player {

namespace fs = std::filesystem;
using lingo::Interpreter;

namespace {

// Ctrl-C, SIGTERM and SIGHUP (a closed terminal or SSH session) stop the
// running handler, and any long loop of the xtra's (a timed recording)
// through the capture platform. Then the player has a little time to
// close down (stopMovie, finishing recordings); past it, a player that
// hangs there ends all the same, so a service manager's stop always
// works. Ctrl-C in the message window only stops the entry that runs.
volatile sig_atomic_t gLastSignal = 0;
volatile sig_atomic_t gTerminated = 0;  // SIGTERM or SIGHUP arrived
volatile sig_atomic_t gSecondsToEndAfterInterrupt = 2;  // 0: Ctrl-C leaves the player running
constexpr unsigned kSecondsToEndAfterTerm = 2;

void OnInterrupt(int signal) {
  Interpreter::interruptRequested = 1;
  RequestStop();
  gLastSignal = signal;
  const bool ends = signal == SIGTERM || signal == SIGHUP;
  if (ends) gTerminated = 1;
  const unsigned within = ends ? kSecondsToEndAfterTerm : unsigned(gSecondsToEndAfterInterrupt);
  if (within > 0) {
    const unsigned left = alarm(within);
    if (left > 0 && left < within) alarm(left);  // an earlier deadline stands
  }
}

void OnDeadline(int) {
  static const char said[] = "kelvora: did not close down in time after the signal; ended\n";
  (void)!write(STDERR_FILENO, said, sizeof said - 1);
  _exit(128 + gLastSignal);
}

// The handler for Ctrl-C, SIGTERM and SIGHUP while the guard lives; reads are
// restarted, so the message window's prompt survives an interrupt. A file
// size limit makes writes fail instead of killing the player.
struct InterruptGuard {
  explicit InterruptGuard(bool interruptEndsThePlayer = true) {
    Interpreter::interruptRequested = 0;
    ClearStopRequest();
    gTerminated = 0;
    gSecondsToEndAfterInterrupt = interruptEndsThePlayer ? 2 : 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    sigaction(SIGHUP, &action, &previousHangUp);
    struct sigaction deadline {};
    deadline.sa_handler = OnDeadline;
    sigemptyset(&deadline.sa_mask);
    sigaction(SIGALRM, &deadline, &previousAlarm);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previousFileSize);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGHUP, &previousHangUp, nullptr);
    sigaction(SIGXFSZ, &previousFileSize, nullptr);
    // The deadline stays armed past the guard: the player is closing down.
    if (!gLastSignal) sigaction(SIGALRM, &previousAlarm, nullptr);
  }
  // Back to work after an interrupt was handled.
  static void Clear() {
    Interpreter::interruptRequested = 0;
    ClearStopRequest();
  }
  struct sigaction previousInt {}, previousTerm{}, previousHangUp{}, previousAlarm{}, previousFileSize{};
};

void ReportScriptError(const lingo::ScriptError& e) {
  std::fprintf(stderr, "%s:%d:%d: %s\n", e.file.c_str(), e.line, e.column, e.message.c_str());
  // The innermost handlers, and how many more called them.
  constexpr size_t kShown = 10;
  for (size_t i = 0; i < e.stack.size() && i < kShown; ++i) std::fprintf(stderr, "  %s\n", e.stack[i].c_str());
  if (e.stack.size() > kShown) std::fprintf(stderr, "  ... and %zu more\n", e.stack.size() - kShown);
}

// The stage at the start of a frame: the background, then each visible
// sprite's member stretched into its rect, in channel order.
void DrawStage(host::Host& host, host::Stage& stage, Playback& playback) {
  stage.Fill(playback.stageColor);
  HDC dc = GetWindowDC(stage.window());
  for (const auto& [channel, sprite] : playback.sprites) {
    if (!sprite.visible) continue;
    host::CastMember* member = host.movie().cast.Member(sprite.member);
    DibView dib;
    if (!member || !member->dib || !ReadDib(GlobalLock(member->dib), GlobalSize(member->dib), &dib, nullptr)) continue;
    const auto& r = sprite.rect;
    StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, dib.width, dib.height, dib,
                  DIB_RGB_COLORS, SRCCOPY);
  }
  ReleaseDC(stage.window(), dc);
}

void ReportCaptureProblem(const std::string& message) { std::fprintf(stderr, "kelvora: %s\n", message.c_str()); }

// Keys and clicks, in order: each sets what `the key`, `the clickLoc` and
// the like answer, then calls the movie's keyDown, keyUp, mouseDown or
// mouseUp handler. False when the movie is to stop: Escape, or a handler
// that failed or was interrupted.
template <class Call>
bool HandleInput(const std::vector<InputEvent>& events, Playback& playback, Call& call) {
  constexpr int32_t kEscape = 53;
  for (const InputEvent& e : events) {
    playback.shiftDown = e.shift;
    playback.controlDown = e.control;
    playback.commandDown = e.command;
    playback.optionDown = e.option;
    const char* handler = nullptr;
    switch (e.kind) {
      case InputEvent::kKeyDown:
        if (e.keyCode == kEscape) return false;
        playback.key = e.key, playback.keyCode = e.keyCode, handler = "keyDown";
        break;
      case InputEvent::kKeyUp: playback.key = e.key, playback.keyCode = e.keyCode, handler = "keyUp"; break;
      case InputEvent::kMouseDown:
        playback.mouseDown = true, playback.clickLoc = e.at, handler = "mouseDown";
        break;
      case InputEvent::kMouseUp: playback.mouseDown = false, handler = "mouseUp"; break;
    }
    if (!call(handler)) return false;
  }
  return true;
}

}  // namespace

bool ConfigureCapture(const std::string& source, bool step, const kelvora::capture::camera::ModeRequest& cameraMode,
                      std::string* why) {
  kelvora::capture::SetPacing(step ? kelvora::capture::Pacing::kStep : kelvora::capture::Pacing::kRealTime);
  kelvora::capture::SetProblemHandler(ReportCaptureProblem);
  kelvora::capture::SetCameraMode(cameraMode);
  kelvora::capture::SetMovieFileLoops(false);
  if (!cameraMode.Empty() && !source.empty() && source.rfind("/dev/", 0) != 0) {
    *why = "--video-size, --framerate and --input-format are for a camera (--source /dev/videoN)";
    return false;
  }
  if (source.empty()) {
    kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kAutomatic, ""});
  } else if (source == "scene") {
    kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kTestScene, ""});
  } else if (source.rfind("/dev/", 0) == 0) {
    // A camera that is missing, is no camera, or has not the mode asked
    // for stops the run here, rather than another source standing in.
    kelvora::capture::camera::Description camera;
    std::string problem;
    if (!kelvora::capture::camera::Describe(source, &camera, &problem)) {
      *why = "cannot use the camera " + problem;
      return false;
    }
    kelvora::capture::camera::Mode mode;
    if (!cameraMode.Empty() && !kelvora::capture::camera::ChooseMode(camera, 0, 0, cameraMode, &mode, &problem)) {
      *why = problem;
      return false;
    }
    kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kCamera, source});
  } else {
    // Only a regular file is read as a movie file: a pipe (or a device)
    // would hold the run up waiting, or never end.
    struct stat st;
    if (stat(source.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      *why = "cannot read the movie file " + source + ": " +
             (S_ISFIFO(st.st_mode)  ? "it is a pipe; a movie file must be a regular file, read to its end"
              : S_ISDIR(st.st_mode) ? "it is a folder"
              : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "it is a device, not a movie file (cameras are /dev/videoN)"
                                                           : "it is not a regular file");
      return false;
    }
    std::string problem;
    if (!kelvora::capture::MediaSource::OpenFile(source, &problem)) {
      *why = "cannot read the movie file " + problem;
      return false;
    }
    kelvora::capture::SetMovieFile(source);
    kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kMovieFile, ""});
  }
  return true;
}

namespace {

// What a run and the message window share: the stage, the cast, the
// interpreter and the player's answers to the movie's requests.
struct Session {
  Session(host::Host& h, const std::vector<std::shared_ptr<host::XtraLibrary>>& xtras, const RunOptions& o)
      : host(h), options(o), stage(o.stageWidth, o.stageHeight), interpreter(h, xtras) {
    playback.stage = &stage;
    InstallOsc(interpreter);
    InstallMovieLingo(interpreter, playback);
    InstallImaging(interpreter, host, stage, playback);
    InstallScore(interpreter, host, playback);
    InstallFiles(interpreter);
    if (o.warn) InstallWarnings(interpreter);
    host.movie().stageWindow = stage.window();
    if (o.seed >= 0) interpreter.SeedRandom(uint32_t(o.seed));
    playback.saveMember = [this](int32_t n, const std::string& file, std::string* why) {
      host::CastMember* m = host.movie().cast.Member(n);
      if (!m || !m->dib) {
        *why = "it has no image";
        return false;
      }
      return WriteImageFile(m->dib, file, why);
    };
  }
  ~Session() {
    interpreter.ForgetVariables();  // objects go, closing their capture
    host.movie().stageWindow = nullptr;
  }

  host::Host& host;
  const RunOptions& options;
  host::Stage stage;
  Playback playback;
  Interpreter interpreter;
};

bool LoadCast(host::Host& host, const std::string& folder) {
  if (folder.empty() || !fs::is_directory(folder)) return true;
  std::vector<std::string> problems;
  LoadCastFolder(folder, host.movie().cast, &problems);
  for (const std::string& p : problems) std::fprintf(stderr, "kelvora: cast member skipped: %s\n", p.c_str());
  return true;
}

}  // namespace

namespace {

// Reads and parses the movie; null, with the reason said and *status
// set, when it cannot be played.
std::shared_ptr<lingo::Script> LoadMovie(const std::string& path, int* status) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "kelvora: cannot read %s\n", path.c_str());
    *status = kExitFailure;
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string source = text.str();
  // Editors that save UTF-8 may put a byte-order mark first: no part of the
  // movie, so columns count from after it.
  if (source.rfind("\xEF\xBB\xBF", 0) == 0) source.erase(0, 3);
  try {
    return std::make_shared<lingo::Script>(lingo::Parse(source, path));
  } catch (const lingo::ParseError& e) {
    std::fprintf(stderr, "%s:%d:%d: %s\n", path.c_str(), e.line, e.column, e.message.c_str());
  } catch (const lingo::LexError& e) {
    std::fprintf(stderr, "%s:%d:%d: %s\n", path.c_str(), e.line, e.column, e.message.c_str());
  }
  *status = kExitUsage;
  return nullptr;
}

// The parent scripts: the .ls files of scripts/ beside the movie, in name
// order, then each --script; each named after its file, names distinct
// without regard to case.
bool LoadParentScripts(const RunOptions& options, std::vector<std::pair<std::string, std::shared_ptr<lingo::Script>>>* out,
                       int* status) {
  std::vector<std::string> files;
  std::error_code ec;
  const fs::path folder = fs::path(options.movie).parent_path() / "scripts";
  if (fs::is_directory(folder, ec))
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".ls" && entry.is_regular_file(ec)) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  files.insert(files.end(), options.scripts.begin(), options.scripts.end());
  std::map<std::string, std::string> taken;  // folded name -> file
  for (const std::string& file : files) {
    const std::string name = fs::path(file).stem().string();
    if (auto [it, fresh] = taken.emplace(host::FoldCase(name), file); !fresh) {
      std::fprintf(stderr, "kelvora: two scripts named %s: %s and %s\n", name.c_str(), it->second.c_str(), file.c_str());
      *status = kExitUsage;
      return false;
    }
    std::shared_ptr<lingo::Script> script = LoadMovie(file, status);
    if (!script) return false;
    out->emplace_back(name, std::move(script));
  }
  return true;
}

// The movie's handlers as the run calls them: a script error is said and
// ends the run with the usage status, an interrupt is noted; both answer
// false.
struct GuardedHandlers {
  Interpreter& interpreter;
  int status = kExitOk;
  bool interrupted = false;

  bool operator()(const char* handler) {
    return Guarded([&] { interpreter.CallHandler(handler, {}); });
  }
  // stepFrame to the objects of the actorList.
  bool Actors() {
    return Guarded([&] { interpreter.StepActors(); });
  }
  template <class Run>
  bool Guarded(Run run) {
    try {
      run();
      return true;
    } catch (const lingo::ScriptError& e) {
      ReportScriptError(e);
      // A missing plug-in fails the run (1), so a service manager tries
      // again once it is there; a fault of the script's own is 2.
      status = e.missingPart ? kExitFailure : kExitUsage;
    } catch (const lingo::Interrupted&) {
      interrupted = true;
    }
    return false;
  }
};

// The frames, from startMovie until the movie stops, the frame count is
// reached, the window closes or the source movie ends; paced by the
// frame tempo unless stepping.
void PlayFrames(Session& session, StageWindow* window, GuardedHandlers& call, Monitor* monitor) {
  const RunOptions& options = session.options;
  Playback& playback = session.playback;
  using Clock = std::chrono::steady_clock;
  bool running = call("startMovie");
  auto nextFrame = Clock::now();
  std::string why;
  while (running && !playback.stopRequested && (options.frames < 0 || playback.played < options.frames)) {
    // Every frame, whatever handlers the movie has.
    if (Interpreter::interruptRequested) {
      call.interrupted = true;
      break;
    }
    playback.frame = playback.played + 1;
    const auto frameBegan = Clock::now();
    DrawStage(session.host, session.stage, playback);
    if (!call.Actors()) break;
    if (!call("exitFrame")) break;
    ++playback.played;
    if (window) {
      window->Show(session.stage);
      std::vector<InputEvent> events;
      const bool open = window->Poll(&playback.mouse, &events);
      if (!HandleInput(events, playback, call)) break;
      if (!open) break;
    }
    if (monitor)
      monitor->FramePlayed(session.stage, playback.frame,
                           std::chrono::duration<double>(Clock::now() - frameBegan).count(),
                           options.step ? 0 : playback.frameTempo, playback.monitorStatus);
    if (options.snapshotEvery > 0 && playback.played % options.snapshotEvery == 0) {
      const fs::path file = fs::path(options.snapshotFolder) / ("frame-" + std::to_string(playback.played) + ".png");
      if (!WriteStagePng(session.stage, file.string(), &why)) std::fprintf(stderr, "kelvora: %s\n", why.c_str());
    }
    if (kelvora::capture::MovieFileEnded()) break;  // the source movie has no more frames
    if (!options.step) {
      nextFrame += std::chrono::microseconds(1000000 / std::max(1, playback.frameTempo));
      const auto now = Clock::now();
      if (nextFrame > now)
        std::this_thread::sleep_for(nextFrame - now);
      else
        nextFrame = now;  // running late: do not try to catch up
    }
  }
}

// The stage's window, where one is asked for (--window, or a placement:
// a piece meant for a screen must not play unseen) or a display is there.
// False, said on stderr, when one is asked for and cannot open, so a
// service manager can start the piece again until its screen is there.
bool OpenWindow(Session& session, const std::string& title, const RunOptions& options,
                std::unique_ptr<StageWindow>* window) {
  const bool asked = options.display == RunOptions::Display::kWindow || options.placement.Asked();
  if (options.display == RunOptions::Display::kHeadless && options.placement.Asked()) {
    std::fprintf(stderr, "kelvora: --fullscreen, --display and --window-size place a window; --headless has none\n");
    return false;
  }
  if (!asked && !(options.display == RunOptions::Display::kAutomatic && std::getenv("DISPLAY"))) return true;
  std::string why;
  *window = StageWindow::Open(session.stage, title, options.placement, &why);
  if (!*window && asked) {
    std::fprintf(stderr, "kelvora: cannot open a window: %s\n", why.c_str());
    return false;
  }
  return true;
}

// The dialogs as windows over the stage's window, or where asked even
// without one; on the terminal (as InstallSettingsDialog set them) when
// replies are scripted, the terminal is asked for, or no display is
// there. False, said on stderr, when windows are asked for and cannot open.
bool ChooseDialogs(const RunOptions& options, const StageWindow* window) {
  using Dialogs = RunOptions::Dialogs;
  if (options.dialogs == Dialogs::kTerminal || !options.answers.empty()) return true;
  if (options.dialogs == Dialogs::kAutomatic && window == nullptr) return true;
  if (!DialogWindowsOpen()) {
    if (options.dialogs != Dialogs::kWindow) return true;
    std::fprintf(stderr, "kelvora: --dialogs window: the dialog windows cannot open (no display)\n");
    return false;
  }
  InstallDialogWindows(window ? window->X11Window() : 0);
  return true;
}

// updateStage and the fullScreen act on the stage's window, where there
// is one.
void ShowStageIn(Session& session, StageWindow* window) {
  Playback& playback = session.playback;
  if (!window) return;
  playback.updateStage = [&session, window] { window->Show(session.stage); };
  playback.fullScreen = [window] { return window->FullScreen(); };
  playback.setFullScreen = [&session, window](bool on) {
    window->SetFullScreen(on);
    window->Show(session.stage);
  };
}

// What a run leaves behind: the last stage as a snapshot, and the cast
// members the movie changed. A snapshot that cannot be written fails a
// run that went well.
int SaveResults(Session& session, const std::string& castFolder, int status) {
  const RunOptions& options = session.options;
  std::string why;
  if (!options.snapshot.empty() && !WriteStagePng(session.stage, options.snapshot, &why)) {
    std::fprintf(stderr, "kelvora: %s\n", why.c_str());
    if (status == kExitOk) status = kExitFailure;
  }
  if (options.saveCast) {
    std::vector<std::string> problems;
    SaveCastFolder(castFolder, session.host.movie().cast, &problems);
    for (const std::string& p : problems) std::fprintf(stderr, "kelvora: cast member not saved: %s\n", p.c_str());
  }
  return status;
}

}  // namespace

int RunMovie(host::Host& host, const std::vector<std::shared_ptr<host::XtraLibrary>>& xtras, const RunOptions& options) {
  int status = kExitOk;
  const std::shared_ptr<lingo::Script> script = LoadMovie(options.movie, &status);
  if (!script) return status;
  std::vector<std::pair<std::string, std::shared_ptr<lingo::Script>>> parents;
  if (!LoadParentScripts(options, &parents, &status)) return status;

  std::string why;
  if (!ConfigureCapture(options.source, options.step, options.cameraMode, &why)) {
    std::fprintf(stderr, "kelvora: %s\n", why.c_str());
    return kExitFailure;
  }
  kelvora::capture::SetMovieFileLoops(options.loop);
  if (!InstallSettingsDialog(options.answers, &why)) {
    std::fprintf(stderr, "kelvora: %s\n", why.c_str());
    return kExitUsage;
  }
  const std::string castFolder =
      options.castFolder.empty() ? (fs::path(options.movie).parent_path() / "cast").string() : options.castFolder;
  LoadCast(host, castFolder);

  Session session(host, xtras, options);
  Playback& playback = session.playback;
  {
    std::error_code ec;
    const fs::path folder = fs::absolute(options.movie, ec).parent_path();
    playback.moviePath = folder.string() + (folder.string().back() == '/' ? "" : "/");
  }
  session.interpreter.Load(script);
  for (const auto& [name, parent] : parents) session.interpreter.AddParentScript(name, parent);

  std::unique_ptr<StageWindow> window;
  if (!OpenWindow(session, "kelvora - " + fs::path(options.movie).filename().string(), options, &window) ||
      !ChooseDialogs(options, window.get()))
    return kExitFailure;
  host.movie().onAlert = [&](const std::string& message) {
    std::fprintf(stderr, "alert: %s\n", message.c_str());
    if (window) window->SetTitle("kelvora - alert: " + message);
  };
  host.movie().onQuit = [&] { playback.stopRequested = true; };
  ShowStageIn(session, window.get());

  // Ctrl-C and a polite kill both stop the movie the same way, so objects
  // close their capture and recordings are finished.
  InterruptGuard interrupts;
  GuardedHandlers call{session.interpreter};
  std::unique_ptr<Monitor> monitor;
  if (options.monitor.Asked() && !(monitor = Monitor::Start(options.monitor, &why))) {
    std::fprintf(stderr, "kelvora: --monitor: %s\n", why.c_str());
    return kExitFailure;
  }
  const auto began = std::chrono::steady_clock::now();
  PlayFrames(session, window.get(), call, monitor.get());
  if (monitor) monitor->Stopped();
  if (call.status == kExitOk) {
    // After Ctrl-C the movie still closes down; a second one stops that too.
    InterruptGuard::Clear();
    call("stopMovie");
  }
  status = call.status;
  // A hang-up says so in the status (129); Ctrl-C and SIGTERM are 130.
  if (call.interrupted && status == kExitOk) status = gLastSignal == SIGHUP ? kExitHangUp : kExitInterrupted;
  if (!window) {
    // A headless run says how it went, in one line.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "kelvora: %lld frames in %.2f s, %.1f frames per second\n",
                 static_cast<long long>(playback.played), seconds, seconds > 0 ? double(playback.played) / seconds : 0.0);
  }
  // A recording that failed once started (the disk full) fails the run,
  // so whoever started the piece learns of it.
  if (status == kExitOk && (kelvora::capture::RecordingFailed() || AnswersFailed())) status = kExitFailure;
  // So does the xtra's own quit after its alert (a camera that would not
  // start): a service manager starts the piece again. A movie with its own
  // `on quit` decides for itself.
  if (status == kExitOk && host.movie().quitByXtra) {
    std::fprintf(stderr, "kelvora: the movie ended on the xtra's alert (status 1); a movie with its own on alert "
                         "and on quit handlers goes on\n");
    status = kExitFailure;
  }
  return SaveResults(session, castFolder, status);
}

namespace {

// Lines from a descriptor, waited for a tenth of a second at a time so
// the caller can look up between (a signal, the window); the last line
// may lack its line end.
class LinesOf {
 public:
  explicit LinesOf(int fd) : fd_(fd) {}
  // The next line; false at the end of the input, or once `goOn` says to
  // stop waiting.
  bool Next(std::string* line, const std::function<bool()>& goOn) {
    for (;;) {
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        *line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }
      if (ended_) {
        if (pending_.empty()) return false;
        *line = std::move(pending_);
        pending_.clear();
        return true;
      }
      pollfd wait{fd_, POLLIN, 0};
      const int ready = poll(&wait, 1, 100);
      if (!goOn()) return false;
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) ended_ = true;
      else pending_.append(buffer, size_t(n));
    }
  }

 private:
  int fd_;
  std::string pending_;
  bool ended_ = false;
};

// The message window's entries: lines gathered until they parse (a
// handler or block may take several), then run. Errors count lines from
// the first line of the entry that failed.
class MessageWindow {
 public:
  explicit MessageWindow(Session& session) : session_(session) {}

  // One line; false when it left the entry unfinished.
  bool Line(const std::string& line) {
    pending_ += line + "\n";
    InterruptGuard::Clear();  // a Ctrl-C at the prompt is not for this entry
    try {
      auto script = std::make_shared<lingo::Script>(lingo::Parse(pending_, "message window"));
      pending_.clear();
      session_.interpreter.Load(script);
      session_.interpreter.RunTopLevel(script->topLevel, "message window");
    } catch (const lingo::ParseError& e) {
      if (e.atEnd) return false;  // a handler or block still open: read on
      std::fprintf(stderr, "message window:%d:%d: %s\n", e.line, e.column, e.message.c_str());
      pending_.clear();
    } catch (const lingo::LexError& e) {
      std::fprintf(stderr, "message window:%d:%d: %s\n", e.line, e.column, e.message.c_str());
      pending_.clear();
    } catch (const lingo::ScriptError& e) {
      ReportScriptError(e);
    } catch (const lingo::Interrupted&) {
      std::fputs("interrupted\n", stderr);
    }
    std::fflush(stdout);
    return true;
  }
  bool Unfinished() const { return !pending_.empty(); }

 private:
  Session& session_;
  std::string pending_;
};

// The line the terminal's line editor finished, for the loop below.
std::optional<std::string>* gEditedLine = nullptr;
bool gEditorEnded = false;
void LineEdited(char* line) {
  if (line == nullptr) {
    gEditorEnded = true;
    return;
  }
  if (*line) add_history(line);
  *gEditedLine = std::string(line);
  std::free(line);
}

}  // namespace

int RunRepl(host::Host& host, const std::vector<std::shared_ptr<host::XtraLibrary>>& xtras, std::istream& in,
            const RunOptions& options) {
  std::string why;
  if (!ConfigureCapture(options.source, options.step, options.cameraMode, &why)) {
    std::fprintf(stderr, "kelvora: %s\n", why.c_str());
    return kExitFailure;
  }
  if (!InstallSettingsDialog(options.answers, &why)) {
    std::fprintf(stderr, "kelvora: %s\n", why.c_str());
    return kExitUsage;
  }
  LoadCast(host, options.castFolder);
  Session session(host, xtras, options);
  // With a display the stage is shown while the user types.
  std::unique_ptr<StageWindow> window;
  if (!OpenWindow(session, "kelvora - message window", options, &window) || !ChooseDialogs(options, window.get()))
    return kExitFailure;
  ShowStageIn(session, window.get());
  auto showStage = [&] {
    if (!window) return true;
    window->Show(session.stage);
    std::vector<InputEvent> events;
    return window->Poll(&session.playback.mouse, &events);
  };
  // Ctrl-C stops the handler that runs and comes back to the prompt; at
  // the prompt it changes nothing. SIGTERM ends the message window.
  InterruptGuard interrupts(false);
  MessageWindow entries(session);
  const bool terminal = isatty(STDIN_FILENO) && &in == &std::cin;
  if (terminal) {
    // Line editing and history; the window is kept up while waiting.
    std::fputs("kelvora message window; end with Ctrl-D\n", stdout);
    std::optional<std::string> line;
    gEditedLine = &line;
    gEditorEnded = false;
    rl_callback_handler_install("> ", LineEdited);
    while (!gEditorEnded) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(STDIN_FILENO, &readable);
      timeval wait{0, 30000};
      const int ready = select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &wait);
      if (ready > 0) rl_callback_read_char();
      if (line) {
        rl_callback_handler_remove();
        const bool finished = entries.Line(*line);
        line.reset();
        rl_callback_handler_install(finished ? "> " : ". ", LineEdited);
      }
      if (!showStage() || gTerminated) break;  // the window was closed, or the player told to end
    }
    rl_callback_handler_remove();
    gEditedLine = nullptr;
    std::fputs("\n", stdout);
  } else if (&in == &std::cin) {
    // A pipe or a file as standard input: read a slice at a time, so
    // SIGTERM or SIGHUP end the window at once whatever the input does.
    LinesOf reader(STDIN_FILENO);
    for (std::string line; !gTerminated && reader.Next(&line, [&] { return !gTerminated && showStage(); });)
      entries.Line(line);
  } else {
    for (std::string line; !gTerminated && std::getline(in, line);) {
      entries.Line(line);
      showStage();
    }
  }
  if (gTerminated) return gLastSignal == SIGHUP ? kExitHangUp : kExitTerminated;
  if (entries.Unfinished()) {
    std::fprintf(stderr, "message window: the input ended inside an unfinished handler or block\n");
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace kelvora::player
