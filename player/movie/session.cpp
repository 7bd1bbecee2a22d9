/*
 * Prepares what a movie needs to run and turns signals into a stop with a time limit. The signal
 * handler sets flags that running code can notice and arms an alarm, whose own handler ends the
 * process if closing down takes too long. A Session joins the stage, playback state and
 * interpreter, handing the installed built-ins a shared Playback whose callbacks reach back into
 * the session. OpenWindow yields the window, possibly none, that ChooseDialogs and ShowStageIn
 * then take, so it comes before them.
 */
#include "player/movie/session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/capture/capture_platform.h"
#include "player/movie/dialog.h"
#include "player/movie/files.h"
#include "player/movie/image_files.h"
#include "player/movie/imaging.h"
#include "player/movie/movie_lingo.h"
#include "player/movie/osc.h"
#include "player/movie/score.h"
#include "player/movie/warnings.h"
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

// Runs in signal context, so anything added here must be async-signal-safe: no allocation, locks
// or stdio.
void OnInterrupt(int signal) {
  Interpreter::interruptRequested = 1;
  RequestStop();
  gLastSignal = signal;
  const bool ends = signal == SIGTERM || signal == SIGHUP;
  if (ends) gTerminated = 1;
  const unsigned within = ends ? kSecondsToEndAfterTerm : unsigned(gSecondsToEndAfterInterrupt);
  if (within > 0) {
    // alarm() replaces a pending alarm and returns its remaining seconds. If a second signal comes
    // with 1 second left, alarm(2) returns 1 and alarm(1) restores it, so repeated signals cannot
    // postpone the end.
    const unsigned left = alarm(within);
    if (left > 0 && left < within) alarm(left);  // an earlier deadline stands
  }
}

void OnDeadline(int) {
  // write() is used because stdio is not async-signal-safe; the - 1 leaves out the terminating
  // NUL.
  static const char said[] = "kelvora: did not close down in time after the signal; ended\n";
  (void)!write(STDERR_FILENO, said, sizeof said - 1);
  // _exit skips destructors and atexit handlers, which could hang again. The status follows the
  // shell's convention: SIGTERM, 15, gives 143.
  _exit(128 + gLastSignal);
}

}  // namespace

InterruptGuard::InterruptGuard(bool interruptEndsThePlayer) {
  // The flags are cleared before the handlers go in, so a signal arriving just after installation
  // is not wiped out.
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
// Puts back the handlers found at construction, so nested guards must end in reverse order.
InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
  sigaction(SIGHUP, &previousHangUp, nullptr);
  sigaction(SIGXFSZ, &previousFileSize, nullptr);
  // The deadline stays armed past the guard: the player is closing down.
  if (!gLastSignal) sigaction(SIGALRM, &previousAlarm, nullptr);
}
// Leaves gTerminated and any armed deadline alone: a termination request outlasts the clearing of
// an interrupt.
void InterruptGuard::Clear() {
  Interpreter::interruptRequested = 0;
  ClearStopRequest();
}

bool Terminated() { return gTerminated != 0; }
int LastSignal() { return gLastSignal; }

void ReportScriptError(const lingo::ScriptError& e) {
  std::fprintf(stderr, "%s:%d:%d: %s\n", e.file.c_str(), e.line, e.column, e.message.c_str());
  // The innermost handlers, and how many more called them.
  constexpr size_t kShown = 10;
  for (size_t i = 0; i < e.stack.size() && i < kShown; ++i) std::fprintf(stderr, "  %s\n", e.stack[i].c_str());
  // With 13 entries, 10 are printed and this line says 3 more.
  if (e.stack.size() > kShown) std::fprintf(stderr, "  ... and %zu more\n", e.stack.size() - kShown);
}

// Host and options are held by reference and must outlive the session. The interpreter is declared
// last in the struct, so it is destroyed before the playback and stage its built-ins use.
Session::Session(host::Host& h, const std::vector<std::shared_ptr<host::XtraLibrary>>& xtras, const RunOptions& o)
    : host(h), options(o), stage(o.stageWidth, o.stageHeight), interpreter(h, xtras) {
  playback.stage = &stage;
  InstallOsc(interpreter);
  InstallMovieLingo(interpreter, playback);
  InstallImaging(interpreter, host, stage, playback);
  InstallScore(interpreter, host, playback);
  InstallFiles(interpreter);
  if (o.warn) InstallWarnings(interpreter);
  host.movie().stageWindow = stage.window();
  // A negative seed leaves the interpreter's random generator as it was.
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
Session::~Session() {
  interpreter.ForgetVariables();  // objects go, closing their capture
  // The host outlives the session, so it must not keep a window that belonged to this stage.
  host.movie().stageWindow = nullptr;
}


// Returns true on every path: a missing folder or a skipped member does not stop the run.
bool LoadCast(host::Host& host, const std::string& folder) {
  if (folder.empty() || !fs::is_directory(folder)) return true;
  std::vector<std::string> problems;
  LoadCastFolder(folder, host.movie().cast, &problems);
  for (const std::string& p : problems) std::fprintf(stderr, "kelvora: cast member skipped: %s\n", p.c_str());
  return true;
}

// True does not promise a window: *window stays null when none is wanted, or when the automatic
// choice fails to open one. Callers must check it.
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

bool ChooseDialogs(const RunOptions& options, const StageWindow* window) {
  using Dialogs = RunOptions::Dialogs;
  // Tested first, so scripted answers win even over an explicit request for dialog windows.
  if (options.dialogs == Dialogs::kTerminal || !options.answers.empty()) return true;
  if (options.dialogs == Dialogs::kAutomatic && window == nullptr) return true;
  if (!DialogWindowsOpen()) {
    if (options.dialogs != Dialogs::kWindow) return true;
    std::fprintf(stderr, "kelvora: --dialogs window: the dialog windows cannot open (no display)\n");
    return false;
  }
  // The parent is 0 without a stage window, and also when X11Window finds the window is not an X11
  // one.
  InstallDialogWindows(window ? window->X11Window() : 0);
  return true;
}

// The callbacks keep the raw window pointer and a session reference, so both must outlive their
// use. Without a window they are left unset, and calling an empty std::function throws.
void ShowStageIn(Session& session, StageWindow* window) {
  Playback& playback = session.playback;
  if (!window) return;
  playback.updateStage = [&session, window] { window->Show(session.stage); };
  playback.fullScreen = [window] { return window->FullScreen(); };
  playback.setFullScreen = [&session, window](bool on) {
    window->SetFullScreen(on);
    // The window's size may have changed, so the stage is drawn again to be scaled and centred
    // anew.
    window->Show(session.stage);
  };
}

}  // namespace kelvora::player
