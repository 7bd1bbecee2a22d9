/*
 * Answers the capture layer's settings and save-file dialogs from text. InstallSettingsDialog
 * picks where the answers come from: a file whose first reply is a [section] goes to NamedReplies,
 * which finds answers by dialog and field name, while another file or the terminal goes to
 * Replies, which is read line by line in the order of the questions. The two handlers it registers
 * share the chosen object and keep it alive. A handler returns false for a cancelled dialog, and
 * AnswersFailed tells afterwards whether a named answer was wrong.
 */
#include "player/movie/dialog.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/capture/capture_host.h"
#include "player/host/symbols.h"
#include "player/movie/window.h"

namespace kelvora::player {

namespace {

// Where replies come from: a file's lines, or the terminal.
class Replies {
 public:
  // An empty name means the terminal. A file that cannot be opened still sets file_, so its
  // dialogs are cancelled rather than asked on the terminal.
  explicit Replies(const std::string& file) {
    if (!file.empty()) file_ = std::make_unique<std::ifstream>(file);
  }
  // A file stays available until a read fails, so its last line still counts. Piped standard input
  // is not taken for replies.
  bool Available() const { return file_ ? bool(*file_) : isatty(STDIN_FILENO); }
  bool Next(std::string* line) {
    std::istream& in = file_ ? *file_ : std::cin;
    return bool(std::getline(in, *line));
  }
  // A terminal shows what is typed by itself; lines from a file have to be printed to appear
  // beside their questions.
  bool Echo() const { return file_ != nullptr; }

 private:
  std::unique_ptr<std::ifstream> file_;
};

// A sound dialog says how loud the chosen input is, as its window's meter
// shows it: the loudest of what arrives within a second of asking.
void SayLevel(const kelvora::capture::SettingsDialog& dialog) {
  // Dialogs without a level function, those not about sound, print nothing here.
  if (!dialog.level) return;
  std::optional<double> level;
  // Twenty tries 50 ms apart make up the second. The first reading ends the loop, and 0.42 is
  // shown as 42 %.
  for (int tries = 0; tries < 20 && !level; ++tries) {
    level = dialog.level(dialog.fields);
    if (!level) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (level)
    std::fprintf(stderr, "  input level: %d %% of full scale\n", int(std::lround(*level * 100)));
  else
    std::fprintf(stderr, "  input level: no sound arrives\n");
}

// Goes through the fields in order and repeats a question until its reply is valid. Running out of
// replies cancels the dialog, just as Escape does.
bool Ask(Replies& replies, kelvora::capture::SettingsDialog& dialog) {
  if (!replies.Available()) return false;
  std::fprintf(stderr, "%s (Enter keeps a value, Escape or \"cancel\" cancels)\n", dialog.title.c_str());
  for (kelvora::capture::DialogField& f : dialog.fields) {
    // A windowOnly field is passed over without using up a reply, and keeps its value.
    if (f.windowOnly) continue;
    if (!f.choices.empty())
      for (size_t i = 0; i < f.choices.size(); ++i)
        std::fprintf(stderr, "    %lld  %s\n", static_cast<long long>(f.minimum) + static_cast<long long>(i),
                     f.choices[i].c_str());
    for (;;) {
      std::fprintf(stderr, "  %s [%lld, %lld to %lld]: ", f.name.c_str(), static_cast<long long>(f.value),
                   static_cast<long long>(f.minimum), static_cast<long long>(f.maximum));
      std::string line;
      if (!replies.Next(&line)) return false;
      if (replies.Echo()) std::fprintf(stderr, "%s\n", line.c_str());
      // The terminal passes Escape on as a character within the line, so it is looked for anywhere
      // in it.
      if (line.find('\x1b') != std::string::npos || line == "cancel") return false;
      if (line.empty()) break;
      char* end = nullptr;
      const long long v = std::strtoll(line.c_str(), &end, 10);
      // The whole line must be a number: "12x" stops at the x and is refused. With a file, the
      // next line is then tried for the same field.
      if (end != line.c_str() && *end == '\0' && v >= f.minimum && v <= f.maximum) {
        f.value = v;
        break;
      }
      std::fprintf(stderr, "  (a number from %lld to %lld, please)\n", static_cast<long long>(f.minimum),
                   static_cast<long long>(f.maximum));
    }
  }
  SayLevel(dialog);
  return true;
}

// The save-file dialog: one reply, the path; Enter takes the default name.
bool AskPath(Replies& replies, const std::string& prompt, const std::string& defaultName, std::string* path) {
  // The path is written only when a reply is accepted; a cancel leaves the caller's string alone.
  if (!replies.Available()) return false;
  std::fprintf(stderr, "%s [%s]: ", prompt.c_str(), defaultName.c_str());
  std::string line;
  if (!replies.Next(&line)) return false;
  if (replies.Echo()) std::fprintf(stderr, "%s\n", line.c_str());
  if (line.find('\x1b') != std::string::npos || line == "cancel") return false;
  *path = line.empty() ? defaultName : line;
  return true;
}

// An answers file of names: sections named after the dialogs, each with
// `name = value` lines for the fields it sets.
//   [Video settings]
//   brightness = 40000
//   source = Test scene
//   [Save file]
//   file = take 1.mov
class NamedReplies {
 public:
  struct Answer {
    std::string name, value;
    // Kept because a wrong name or value shows up only when the dialog opens, long after the file
    // was read.
    int line;
  };
  static constexpr const char* kSaveFile = "Save file";

  // Whether the file is one of names: its first reply is a [section].
  static bool Named(const std::string& file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const std::string t = Trim(line);
      // Load skips the same lines, so both agree on which reply comes first.
      if (t.empty() || t[0] == '#' || t.rfind("--", 0) == 0) continue;
      return t.front() == '[';
    }
    // A file that is missing or holds only comments also ends here, and is then handled as plain
    // replies.
    return false;
  }
  bool Load(const std::string& file, std::string* why) {
    file_ = file;
    std::ifstream in(file);
    std::string section;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      // Skipped lines are counted too, so the number in a message matches the file.
      ++number;
      const std::string t = Trim(line);
      if (t.empty() || t[0] == '#' || t.rfind("--", 0) == 0) continue;
      if (t.front() == '[') {
        // In "[Save file]" the bracket closes at index 10, so the nine characters from index 1 are
        // the title. Without a closing bracket the rest of the line is taken, and the check below
        // refuses it.
        const std::string title = Trim(t.substr(1, t.find(']') == std::string::npos ? std::string::npos : t.find(']') - 1));
        section = host::FoldCase(title);
        if (t.back() != ']' || (section != "video settings" && section != "sound settings" && section != "save file"))
          return Fail(number, "expected [Video settings], [Sound settings] or [Save file], not " + t, why);
        continue;
      }
      // The first = splits the line, so a value may hold more of them: "file = a=b.mov" gives
      // a=b.mov.
      const size_t equals = t.find('=');
      if (equals == std::string::npos) return Fail(number, "expected name = value, not \"" + t + "\"", why);
      const std::string name = Trim(t.substr(0, equals));
      if (name.empty()) return Fail(number, "a name goes before the =", why);
      // A section enters the map with its first answer, so a heading with nothing under it counts
      // as no answer and its dialog is cancelled. A heading that appears twice adds to the same
      // list.
      answers_[section].push_back({name, Trim(t.substr(equals + 1)), number});
    }
    return true;
  }

  // Sets the dialog's named fields; false (cancelled) when the file says
  // nothing for it, or names a field it lacks or a value outside its range.
  bool Ask(kelvora::capture::SettingsDialog& dialog) {
    auto it = answers_.find(host::FoldCase(dialog.title));
    // Having no answers cancels the dialog but is no error: failed_ stays as it was.
    if (it == answers_.end()) return false;
    std::fprintf(stderr, "%s (from %s)\n", dialog.title.c_str(), file_.c_str());
    // Answers are gathered in a copy, so one wrong answer leaves all of the dialog's fields
    // untouched. If a field is named twice, the later value wins.
    std::vector<int64_t> values;
    for (const auto& f : dialog.fields) values.push_back(f.value);
    for (const Answer& a : it->second) {
      // Names match without regard to case. A windowOnly field is not matched, so naming one is
      // reported as an unknown field.
      size_t i = 0;
      while (i < dialog.fields.size() &&
             (dialog.fields[i].windowOnly || host::FoldCase(dialog.fields[i].name) != host::FoldCase(a.name)))
        ++i;
      if (i == dialog.fields.size()) {
        std::string names;
        for (const auto& f : dialog.fields)
          if (!f.windowOnly) names += (names.empty() ? "" : ", ") + f.name;
        return Wrong(a, dialog.title + " has no field \"" + a.name + "\" (its fields: " + names + ")");
      }
      if (!ValueOf(dialog.fields[i], a.value, &values[i])) {
        const auto& f = dialog.fields[i];
        std::string range = std::to_string(f.minimum) + " to " + std::to_string(f.maximum);
        if (!f.choices.empty()) range += ", or one of its names";
        return Wrong(a, a.name + " is " + range + ", not \"" + a.value + "\"");
      }
      std::fprintf(stderr, "  %s = %s\n", dialog.fields[i].name.c_str(), a.value.c_str());
    }
    // The fields must be set before SayLevel, which measures with the values they hold.
    for (size_t i = 0; i < values.size(); ++i) dialog.fields[i].value = values[i];
    SayLevel(dialog);
    return true;
  }
  bool AskPath(const std::string& defaultName, std::string* path) {
    auto it = answers_.find(host::FoldCase(kSaveFile));
    if (it == answers_.end()) return false;
    *path = defaultName;
    for (const Answer& a : it->second) {
      if (host::FoldCase(a.name) != "file") return Wrong(a, std::string(kSaveFile) + " has one field, file, not \"" + a.name + "\"");
      // An empty value keeps the default name, like Enter on the terminal.
      if (!a.value.empty()) *path = a.value;
    }
    std::fprintf(stderr, "%s (from %s)\n  file = %s\n", kSaveFile, file_.c_str(), path->c_str());
    return true;
  }
  bool failed() const { return failed_; }

 private:
  static std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
  }
  static bool ValueOf(const kelvora::capture::DialogField& f, const std::string& text, int64_t* value) {
    // Names of choices are tried before numbers. With minimum 1, the first choice gives 1 and the
    // second 2.
    for (size_t i = 0; i < f.choices.size(); ++i)
      if (host::FoldCase(f.choices[i]) == host::FoldCase(text)) {
        *value = f.minimum + int64_t(i);
        return true;
      }
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Empty text needs its own test, since strtoll stops at once on the ending zero and would seem
    // to have read it all. errno, cleared above, catches numbers too large for the type.
    if (text.empty() || *end != '\0' || errno != 0 || v < f.minimum || v > f.maximum) return false;
    *value = v;
    return true;
  }
  // Returns false so that Load can report and give up in one statement, at the first bad line.
  bool Fail(int line, const std::string& message, std::string* why) const {
    *why = "--answers " + file_ + ": line " + std::to_string(line) + ": " + message;
    return false;
  }
  bool Wrong(const Answer& a, const std::string& message) {
    std::fprintf(stderr, "kelvora: --answers %s: line %d: %s; the dialog is cancelled\n", file_.c_str(), a.line,
                 message.c_str());
    // Stays set for the life of this object, so AnswersFailed still knows of it after later
    // dialogs succeed.
    failed_ = true;
    return false;
  }

  std::string file_;
  std::map<std::string, std::vector<Answer>> answers_;  // by folded dialog title
  bool failed_ = false;
};

// Holds the named answers in use, for AnswersFailed; it is empty with plain replies or the
// terminal.
std::shared_ptr<NamedReplies>& Named() {
  static std::shared_ptr<NamedReplies> named;
  return named;
}

}  // namespace

bool InstallSettingsDialog(const std::string& answersFile, std::string* why) {
  // Forgets an earlier file first, so that its failures are not reported for this one.
  Named().reset();
  if (!answersFile.empty() && NamedReplies::Named(answersFile)) {
    auto named = std::make_shared<NamedReplies>();
    // A file that does not parse returns before any handler is set, with the reason in why.
    if (!named->Load(answersFile, why)) return false;
    Named() = named;
    kelvora::capture::SetSettingsDialogHandler([named](kelvora::capture::SettingsDialog& d) { return named->Ask(d); });
    kelvora::capture::SetSaveFileDialogHandler([named](const std::string&, const std::string& name, std::string* path) {
      return named->AskPath(name, path);
    });
    return true;
  }
  // Asked on the terminal while a stage window is open, what the stage
  // was given meanwhile is dropped, as for the dialog windows.
  auto replies = std::make_shared<Replies>(answersFile);
  // Both handlers share one reading position, so a plain file must hold its lines in the order the
  // dialogs open, whichever kind they are.
  kelvora::capture::SetSettingsDialogHandler([replies](kelvora::capture::SettingsDialog& d) {
    const bool ok = Ask(*replies, d);
    StageWindow::DropInput();
    return ok;
  });
  kelvora::capture::SetSaveFileDialogHandler([replies](const std::string& prompt, const std::string& name, std::string* path) {
    const bool chosen = AskPath(*replies, prompt, name, path);
    StageWindow::DropInput();
    return chosen;
  });
  return true;
}

bool AnswersFailed() { return Named() && Named()->failed(); }

}  // namespace kelvora::player
