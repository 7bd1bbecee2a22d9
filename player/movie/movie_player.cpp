#include "player/movie/movie_player.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/capture/capture_platform.h"
#include "platform/capture/capture_host.h"
#include "platform/gdi/dib.h"
#include "player/host/picture.h"
#include "player/host/symbols.h"
#include "player/lingo/builtins.h"
#include "player/lingo/interpreter.h"
#include "player/lingo/parser.h"
#include "player/movie/dialog.h"
#include "player/movie/image_files.h"
#include "player/movie/score.h"
#include "player/movie/session.h"
#include "player/movie/window.h"

namespace kelvora::player {

namespace fs = std::filesystem;
using lingo::Interpreter;

namespace {

// The stage at the start of a frame: the background, then each visible
// sprite's member stretched into its rect, in channel order.
void DrawStage(host::Host& host, host::Picture& stage, Playback& playback) {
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
  kelvora::capture::SetProblemHandler(ReportCaptureProblem);
  return kelvora::capture::UseSource(source, step ? kelvora::capture::Pacing::kStep : kelvora::capture::Pacing::kRealTime,
                                     cameraMode, why);
}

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
  if (call.interrupted && status == kExitOk) status = LastSignal() == SIGHUP ? kExitHangUp : kExitInterrupted;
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

}  // namespace kelvora::player
