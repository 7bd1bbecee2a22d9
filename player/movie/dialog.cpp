#include "player/movie/dialog.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "platform/capture/capture_host.h"

namespace kelvora::player {

namespace {

// Where replies come from: a file's lines, or the terminal.
class Replies {
 public:
  explicit Replies(const std::string& file) {
    if (!file.empty()) file_ = std::make_unique<std::ifstream>(file);
  }
  bool Available() const { return file_ ? bool(*file_) : isatty(STDIN_FILENO); }
  bool Next(std::string* line) {
    std::istream& in = file_ ? *file_ : std::cin;
    return bool(std::getline(in, *line));
  }
  bool Echo() const { return file_ != nullptr; }

 private:
  std::unique_ptr<std::ifstream> file_;
};

bool Ask(Replies& replies, kelvora::capture::SettingsDialog& dialog) {
  if (!replies.Available()) return false;
  std::fprintf(stderr, "%s (Enter keeps a value, Escape or \"cancel\" cancels)\n", dialog.title.c_str());
  for (kelvora::capture::DialogField& f : dialog.fields) {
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
      if (line.find('\x1b') != std::string::npos || line == "cancel") return false;
      if (line.empty()) break;
      char* end = nullptr;
      const long long v = std::strtoll(line.c_str(), &end, 10);
      if (end != line.c_str() && *end == '\0' && v >= f.minimum && v <= f.maximum) {
        f.value = v;
        break;
      }
      std::fprintf(stderr, "  (a number from %lld to %lld, please)\n", static_cast<long long>(f.minimum),
                   static_cast<long long>(f.maximum));
    }
  }
  return true;
}

// The save-file dialog: one reply, the path; Enter takes the default name.
bool AskPath(Replies& replies, const std::string& prompt, const std::string& defaultName, std::string* path) {
  if (!replies.Available()) return false;
  std::fprintf(stderr, "%s [%s]: ", prompt.c_str(), defaultName.c_str());
  std::string line;
  if (!replies.Next(&line)) return false;
  if (replies.Echo()) std::fprintf(stderr, "%s\n", line.c_str());
  if (line.find('\x1b') != std::string::npos || line == "cancel") return false;
  *path = line.empty() ? defaultName : line;
  return true;
}

}  // namespace

void InstallSettingsDialog(const std::string& answersFile) {
  auto replies = std::make_shared<Replies>(answersFile);
  kelvora::capture::SetSettingsDialogHandler([replies](kelvora::capture::SettingsDialog& d) { return Ask(*replies, d); });
  kelvora::capture::SetSaveFileDialogHandler([replies](const std::string& prompt, const std::string& name, std::string* path) {
    return AskPath(*replies, prompt, name, path);
  });
}

}  // namespace kelvora::player
