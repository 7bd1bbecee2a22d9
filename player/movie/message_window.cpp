// The message window: `kelvora repl`, Lingo typed (or piped) a line at a
// time and run in a session of its own, the stage shown while it waits.
#include <editline/readline.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "player/lingo/parser.h"
#include "player/movie/dialog.h"
#include "player/movie/movie_player.h"
#include "player/movie/session.h"

namespace kelvora::player {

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
      if (!showStage() || Terminated()) break;  // the window was closed, or the player told to end
    }
    rl_callback_handler_remove();
    gEditedLine = nullptr;
    std::fputs("\n", stdout);
  } else if (&in == &std::cin) {
    // A pipe or a file as standard input: read a slice at a time, so
    // SIGTERM or SIGHUP end the window at once whatever the input does.
    LinesOf reader(STDIN_FILENO);
    for (std::string line; !Terminated() && reader.Next(&line, [&] { return !Terminated() && showStage(); });)
      entries.Line(line);
  } else {
    for (std::string line; !Terminated() && std::getline(in, line);) {
      entries.Line(line);
      showStage();
    }
  }
  if (Terminated()) return LastSignal() == SIGHUP ? kExitHangUp : kExitTerminated;
  if (entries.Unfinished()) {
    std::fprintf(stderr, "message window: the input ended inside an unfinished handler or block\n");
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace kelvora::player
