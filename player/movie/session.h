// What a run and the message window share: the stage, the cast, the
// interpreter and the player's answers to the movie's requests; the
// signals that stop them; the stage's window and the dialogs.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "player/host/host.h"
#include "player/host/picture.h"
#include "player/host/xtras.h"
#include "player/lingo/interpreter.h"
#include "player/movie/movie_player.h"
#include "player/movie/playback.h"
#include "player/movie/window.h"

namespace kelvora::player {

// The handler for Ctrl-C, SIGTERM and SIGHUP while the guard lives; reads are
// restarted, so the message window's prompt survives an interrupt. A file
// size limit makes writes fail instead of killing the player.
struct InterruptGuard {
  explicit InterruptGuard(bool interruptEndsThePlayer = true);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  // Back to work after an interrupt was handled.
  static void Clear();
  struct sigaction previousInt {}, previousTerm{}, previousHangUp{}, previousAlarm{}, previousFileSize{};
};
// Whether SIGTERM or SIGHUP arrived under a guard, and the last signal.
bool Terminated();
int LastSignal();

// A script error on stderr: file:line:column: message, then the innermost
// handlers of the stack.
void ReportScriptError(const lingo::ScriptError& e);

// What a run and the message window share: the stage, the cast, the
// interpreter and the player's answers to the movie's requests.
struct Session {
  Session(host::Host& h, const std::vector<std::shared_ptr<host::XtraLibrary>>& xtras, const RunOptions& o);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  host::Host& host;
  const RunOptions& options;
  host::Picture stage;
  Playback playback;
  lingo::Interpreter interpreter;
};


// Cast library 1 from the folder, when there is one; members that cannot
// be read are said and skipped.
bool LoadCast(host::Host& host, const std::string& folder);

// The stage's window, where one is asked for (--window, or a placement:
// a piece meant for a screen must not play unseen) or a display is there.
// False, said on stderr, when one is asked for and cannot open, so a
// service manager can start the piece again until its screen is there.
bool OpenWindow(Session& session, const std::string& title, const RunOptions& options,
                std::unique_ptr<StageWindow>* window);
// The dialogs as windows over the stage's window, or where asked even
// without one; on the terminal (as InstallSettingsDialog set them) when
// replies are scripted, the terminal is asked for, or no display is
// there. False, said on stderr, when windows are asked for and cannot open.
bool ChooseDialogs(const RunOptions& options, const StageWindow* window);
// updateStage and the fullScreen act on the stage's window, where there
// is one.
void ShowStageIn(Session& session, StageWindow* window);

}  // namespace kelvora::player
