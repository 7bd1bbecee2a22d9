// kelvora: the Director-style player that hosts the Kelvora xtra.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/capture/capture_platform.h"
#include "platform/capture/capture_host.h"
#include "platform/gdi/replacing_file.h"
#include "player/host/host.h"
#include "player/host/memory_budget.h"
#include "player/movie/batch.h"
#include "player/movie/commands.h"
#include "player/host/symbols.h"
#include "player/host/xtras.h"
#include "player/movie/movie_player.h"

namespace {

using kelvora::host::Host;
using kelvora::host::XtraLibrary;
using namespace kelvora::player;

const char kUsage[] =
    "usage: kelvora [--xtras DIR]... COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  run MOVIE [options]   play a movie (a Lingo script file)\n"
    "  repl [options]        a message window: type Lingo, see what `put` answers\n"
    "  methods               print the method table of every loaded xtra\n"
    "  sources               list the video digitizers, cameras with their modes\n"
    "  codecs                list the compressors recordings can use\n"
    "  scene [options]       print the test scene's ground truth for a frame\n"
    "\n"
    "kelvora COMMAND --help lists the options of a command.\n"
    "  --help                show this text\n"
    "  --version             show the player's version\n"
    "\n"
    "Xtras are loaded from the --xtras folders, then from the folders in\n"
    "KELVORA_XTRAS (separated by ':'), then from xtras/ beside the player (lib/kelvora/xtras/\n"
    "beside its bin/ once installed).\n"
    "Exit status: 0 done, 1 failed, 2 usage or script error, 130 interrupted.\n";

std::string ExecutableFolder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// The xtras that come with the player: xtras/ beside it in the build
// tree, lib/kelvora/xtras/ beside its bin/ once installed.
std::string OwnXtras() {
  const std::filesystem::path self = ExecutableFolder();
  const std::filesystem::path installed = self.parent_path() / "lib" / "kelvora" / "xtras";
  std::error_code ec;
  if (!std::filesystem::is_directory(self / "xtras", ec) && std::filesystem::is_directory(installed, ec))
    return installed.string();
  return (self / "xtras").string();
}

std::vector<std::string> XtraFolders(const std::vector<std::string>& fromOptions) {
  std::vector<std::string> folders = fromOptions;
  if (const char* path = std::getenv("KELVORA_XTRAS")) {
    const std::string all = path;
    for (size_t start = 0; start <= all.size();) {
      const size_t end = std::min(all.find(':', start), all.size());
      if (end > start) folders.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  folders.push_back(OwnXtras());
  return folders;
}

// Loads every xtra once; a second xtra of the same name is reported and
// left out, so a name always means one library.
std::vector<std::shared_ptr<XtraLibrary>> LoadAll(Host& host, const std::vector<std::string>& folders) {
  std::vector<std::string> problems;
  std::vector<std::shared_ptr<XtraLibrary>> kept;
  std::set<std::string> names, seenFolders;
  for (const std::string& folder : folders) {
    std::error_code ec;
    const std::string canonical = std::filesystem::weakly_canonical(folder, ec).string();
    if (!seenFolders.insert(ec ? folder : canonical).second) continue;
    for (auto& library : kelvora::host::LoadXtras(host, {folder}, &problems)) {
      if (!names.insert(kelvora::host::FoldCase(library->name())).second) {
        problems.push_back(library->path() + ": another xtra named \"" + library->name() + "\" was loaded first");
        continue;
      }
      kept.push_back(std::move(library));
    }
  }
  for (const std::string& p : problems) std::fprintf(stderr, "kelvora: skipped %s\n", p.c_str());
  return kept;
}

int Usage(const std::string& problem) {
  std::fprintf(stderr, "kelvora: %s\n(kelvora --help, or kelvora COMMAND --help, says more)\n", problem.c_str());
  return kExitUsage;
}

// A whole number written in full: digits only, no sign, no overflow.
bool ParseWhole(const std::string& text, int64_t most, int64_t* out) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int64_t v = std::stoll(text);
  if (v > most) return false;
  *out = v;
  return true;
}

bool ParseSize(const std::string& text, int* w, int* h) {
  const size_t x = text.find('x');
  int64_t width = 0, height = 0;
  if (x == std::string::npos || !ParseWhole(text.substr(0, x), 8192, &width) ||
      !ParseWhole(text.substr(x + 1), 8192, &height) || width == 0 || height == 0)
    return false;
  *w = int(width);
  *h = int(height);
  return true;
}


// The files and folders the options name, checked before anything runs.
std::string CheckPaths(const RunOptions& o) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!o.castFolder.empty() && !fs::is_directory(o.castFolder, ec))
    return "--cast " + o.castFolder + ": no such folder";
  if (!o.answers.empty() && !fs::is_regular_file(o.answers, ec) && o.answers != "/dev/stdin" && o.answers != "/dev/null")
    return "--answers " + o.answers + ": no such file";
  auto writableFolder = [&](const fs::path& folder) {
    const fs::path f = folder.empty() ? fs::path(".") : folder;
    return fs::is_directory(f, ec) && access(f.c_str(), W_OK) == 0;
  };
  if (!o.snapshot.empty() && !writableFolder(fs::path(o.snapshot).parent_path()))
    return "--snapshot " + o.snapshot + ": its folder does not exist or cannot be written";
  if (!o.snapshot.empty()) {
    std::string ext = fs::path(o.snapshot).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext != ".png") return "--snapshot " + o.snapshot + ": a snapshot is a PNG file; name it .png";
    std::string why;
    if (!kelvora::gdi::ReplacingFile::Replaceable(o.snapshot, &why)) return "--snapshot " + o.snapshot + ": " + why;
  }
  if (!o.snapshotFolder.empty() && !fs::is_directory(o.snapshotFolder, ec) &&
      !writableFolder(fs::path(o.snapshotFolder).lexically_normal().parent_path()))
    return "--snapshot-every: the folder " + o.snapshotFolder + " does not exist and cannot be made there";
  return "";
}

// Frames per second: a number, or a fraction such as 30000/1001.
bool ParseRate(const std::string& text, double* rate) {
  double top = 0, bottom = 1;
  char end = 0;
  const int n = std::sscanf(text.c_str(), "%lf/%lf%c", &top, &bottom, &end);
  if (!((n == 1 && text.find('/') == std::string::npos) || n == 2) || bottom <= 0) return false;
  *rate = top / bottom;
  return *rate > 0 && *rate <= 1000;
}

// Each digitizer, and for each camera what it offers.
// What the command line said: the words, and each option's values.
struct CommandLine {
  std::vector<std::string> xtraFolders, words;
  std::vector<std::string> sources;  // each --source; more than one plays the movie once for each
  int64_t jobs = 0;  // runs at a time over many sources; 0: one per core
  std::string results = "kelvora-results";  // where the runs over many sources keep their folders
  std::string workdir;  // the folder the movie runs in
  std::string monitor;  // --monitor's [HOST:]PORT
  RunOptions options;
  int64_t sceneFrame = 0;
  int sceneWidth = 640, sceneHeight = 480;
};

// What an option's words are read as, and the range a number must be in.
enum class Kind {
  kFlag,  // no value
  kCount,  // a whole number from least to most
  kSize,  // WxH, each 1 to 8192
  kRate,  // frames per second: a number or a fraction, above 0 and to 1000
  kText,  // a word (a path, a name); empty only where allowed
  kCountAndFolder,  // a count, then a folder
  kChoice,  // one of the words of `values`, between bars: "auto|window|terminal"
  kBytes,  // a size in bytes: 512M, 2G, 1.5G; at least 16M
};

// The value an option's words were read as.
struct Parsed {
  int64_t count = 0;
  int width = 0, height = 0;
  double rate = 0;
  size_t bytes = 0;
  std::string text;
};

// One option, one row: its name, what its words are read as and their
// range, its default (for the help), what it does, the commands that
// take it ("" for every command) and where its value goes. The one
// parser below reads every option from its row, and the help and the
// errors come from the rows.
struct Option {
  const char* name;
  Kind kind;
  const char* values;  // the words as the help shows them, e.g. "N DIR"
  int64_t least, most;  // a count's range
  const char* fallback;  // the default, "" when none goes without saying
  const char* help;
  std::vector<std::string> commands;
  std::function<void(CommandLine&, const Parsed&)> store;
  bool emptyText = true;  // kText: whether "" is a value
};

constexpr int64_t kAnyCount = std::numeric_limits<int64_t>::max() / 10;

// The range an option's value must be in, in words; "" for none.
std::string RangeOf(const Option& o) {
  switch (o.kind) {
    case Kind::kCount:
    case Kind::kCountAndFolder:
      return "N from " + std::to_string(o.least) + (o.most < kAnyCount ? " to " + std::to_string(o.most) : "");
    case Kind::kSize: return "each 1 to 8192";
    case Kind::kRate: return "above 0 and to 1000, or a fraction such as 30000/1001";
    case Kind::kBytes: return "a size such as 512M or 2G, at least 16M";
    case Kind::kChoice: {
      std::string words;
      for (const char* c = o.values; *c; ++c) words += *c == '|' ? std::string(", ") : std::string(1, *c);
      return "one of " + words;
    }
    default: return "";
  }
}

// The words wanted, with their range: "N DIR (N from 1)", "WxH (each 1 to 8192)".
std::string Wanted(const Option& o) {
  const std::string range = RangeOf(o);
  return std::string(o.values) + (range.empty() ? "" : " (" + range + ")");
}

// The option's words read by its row; false when they are not what it takes.
bool Read(const Option& o, const std::vector<std::string>& words, Parsed* p) {
  switch (o.kind) {
    case Kind::kFlag: return true;
    case Kind::kCount: return ParseWhole(words[0], o.most, &p->count) && p->count >= o.least;
    case Kind::kCountAndFolder:
      p->text = words[1];
      return ParseWhole(words[0], o.most, &p->count) && p->count >= o.least;
    case Kind::kSize: return ParseSize(words[0], &p->width, &p->height);
    case Kind::kRate: return ParseRate(words[0], &p->rate);
    case Kind::kBytes: return kelvora::host::memory::ParseSize(words[0], &p->bytes) && p->bytes >= (size_t(16) << 20);
    case Kind::kText:
      p->text = words[0];
      return o.emptyText || !words[0].empty();
    case Kind::kChoice:
      p->text = words[0];
      return !words[0].empty() && words[0].find('|') == std::string::npos &&
             ("|" + std::string(o.values) + "|").find("|" + words[0] + "|") != std::string::npos;
  }
  return false;
}

size_t WordsOf(const Option& o) {
  switch (o.kind) {
    case Kind::kFlag: return 0;
    case Kind::kCountAndFolder: return 2;
    default: return 1;
  }
}

const std::vector<std::string> kMovieCommands = {"run", "repl"};

const std::vector<Option>& Options() {
  using K = Kind;
  static const std::vector<Option> options = {
      {"--xtras", K::kText, "DIR", 0, 0, "", "load xtras from DIR too (before KELVORA_XTRAS)", {},
       [](CommandLine& c, const Parsed& p) { c.xtraFolders.push_back(p.text); }},
      {"--frames", K::kCount, "N", 0, kAnyCount, "until the movie stops", "stop after N frames", {"run", "repl"},
       [](CommandLine& c, const Parsed& p) { c.options.frames = p.count; }},
      {"--window", K::kFlag, "", 0, 0, "", "show the stage in a window (an error when none can open)", kMovieCommands,
       [](CommandLine& c, const Parsed&) { c.options.display = RunOptions::Display::kWindow; }},
      {"--headless", K::kFlag, "", 0, 0, "a window when DISPLAY is set", "no window", kMovieCommands,
       [](CommandLine& c, const Parsed&) { c.options.display = RunOptions::Display::kHeadless; }},
      {"--fullscreen", K::kFlag, "", 0, 0, "", "the window fills the screen, the stage scaled with its aspect kept", {"run"},
       [](CommandLine& c, const Parsed&) { c.options.placement.fullscreen = true; }},
      {"--display", K::kCount, "N", 0, INT32_MAX, "0", "open the window on screen N", {"run"},
       [](CommandLine& c, const Parsed& p) { c.options.placement.display = int(p.count); }},
      {"--window-size", K::kSize, "WxH", 0, 0, "", "the window's size; the stage is scaled into it, its aspect kept", {"run"},
       [](CommandLine& c, const Parsed& p) { c.options.placement.width = p.width, c.options.placement.height = p.height; }},
      {"--loop", K::kFlag, "", 0, 0, "", "a movie file as --source starts again from its beginning when it ends", {"run"},
       [](CommandLine& c, const Parsed&) { c.options.loop = true; }},
      {"--snapshot", K::kText, "FILE.png", 0, 0, "", "write the stage after the last frame", {"run"},
       [](CommandLine& c, const Parsed& p) { c.options.snapshot = p.text; }},
      {"--snapshot-every", K::kCountAndFolder, "N DIR", 1, kAnyCount, "", "write the stage every N frames into DIR", {"run"},
       [](CommandLine& c, const Parsed& p) { c.options.snapshotEvery = p.count, c.options.snapshotFolder = p.text; }},
      {"--cast", K::kText, "DIR", 0, 0, "cast/ beside the movie", "cast library 1", kMovieCommands,
       [](CommandLine& c, const Parsed& p) { c.options.castFolder = p.text; }},
      {"--save-cast", K::kFlag, "", 0, 0, "", "write the members the movie changed back into the cast folder", {"run"},
       [](CommandLine& c, const Parsed&) { c.options.saveCast = true; }},
      {"--source", K::kText, "SOURCE", 0, 0, "the first camera, else the scene",
       "scene, a camera (/dev/videoN) or a movie file; more than once: the movie once for each", kMovieCommands,
       [](CommandLine& c, const Parsed& p) { c.options.source = p.text, c.sources.push_back(p.text); }},
      {"--script", K::kText, "FILE", 0, 0, "", "a parent script (named after its file) besides those in scripts/ beside the movie",
       kMovieCommands, [](CommandLine& c, const Parsed& p) { c.options.scripts.push_back(p.text); }},
      {"--warn", K::kFlag, "", 0, 0, "", "say on stderr when a Kelvora method is called with arguments it cannot read, or before InitVideo",
       kMovieCommands, [](CommandLine& c, const Parsed&) { c.options.warn = true; }},
      {"--jobs", K::kCount, "N", 1, 1024, "one per core", "with more than one --source: runs at a time", {"run"},
       [](CommandLine& c, const Parsed& p) { c.jobs = p.count; }},
      {"--results", K::kText, "DIR", 0, 0, "kelvora-results", "with more than one --source: a folder for each run in DIR", {"run"},
       [](CommandLine& c, const Parsed& p) { c.results = p.text; }, false},
      {"--workdir", K::kText, "DIR", 0, 0, "", "run the movie in DIR (made if missing): where its own files and --snapshot land", {"run"},
       [](CommandLine& c, const Parsed& p) { c.workdir = p.text; }, false},
      {"--monitor", K::kText, "[HOST:]PORT", 0, 0, "",
       "serve a status page, the stage, metrics and health over HTTP while the movie plays (on 127.0.0.1 unless a "
       "host is given; port 0: a free one)",
       {"run"}, [](CommandLine& c, const Parsed& p) { c.monitor = p.text; }, false},
      {"--monitor-token", K::kText, "FILE", 0, 0, "",
       "the secret (the file's first line) every monitor request must carry; needed to serve beyond this machine",
       {"run"}, [](CommandLine& c, const Parsed& p) { c.options.monitor.tokenFile = p.text; }, false},
      {"--video-size", K::kSize, "WxH", 0, 0, "", "the camera's frame size (kelvora sources lists them)", kMovieCommands,
       [](CommandLine& c, const Parsed& p) { c.options.cameraMode.width = p.width, c.options.cameraMode.height = p.height; }},
      {"--framerate", K::kRate, "N", 0, 0, "", "the camera's frames per second", kMovieCommands,
       [](CommandLine& c, const Parsed& p) { c.options.cameraMode.rate = p.rate; }},
      {"--input-format", K::kText, "NAME", 0, 0, "", "the camera's pixel format: yuyv422, mjpeg, nv12, ...", kMovieCommands,
       [](CommandLine& c, const Parsed& p) { c.options.cameraMode.format = p.text; }, false},
      {"--step", K::kFlag, "", 0, 0, "", "one frame per grab, no waiting for the tempo", kMovieCommands,
       [](CommandLine& c, const Parsed&) { c.options.step = true; }},
      {"--stage", K::kSize, "WxH", 0, 0, "640x480", "the stage size", kMovieCommands,
       [](CommandLine& c, const Parsed& p) { c.options.stageWidth = p.width, c.options.stageHeight = p.height; }},
      {"--memory-limit", K::kBytes, "SIZE", 0, 0, "3/4 of the memory free at the start",
       "the most the movie may hold; past it, a script error", kMovieCommands,
       [](CommandLine& c, const Parsed& p) { c.options.memoryLimit = p.bytes; }},
      {"--seed", K::kCount, "N", 0, kAnyCount, "", "seed for random()", kMovieCommands,
       [](CommandLine& c, const Parsed& p) { c.options.seed = p.count; }},
      {"--answers", K::kText, "FILE", 0, 0, "", "replies to the dialogs: one line per field, or name = value under [Video settings]",
       kMovieCommands, [](CommandLine& c, const Parsed& p) { c.options.answers = p.text; }},
      {"--dialogs", K::kChoice, "auto|window|terminal", 0, 0, "auto: windows over a stage window",
       "the settings and save-file dialogs as windows, or asked on the terminal", kMovieCommands,
       [](CommandLine& c, const Parsed& p) {
         c.options.dialogs = p.text == "window"     ? RunOptions::Dialogs::kWindow
                             : p.text == "terminal" ? RunOptions::Dialogs::kTerminal
                                                    : RunOptions::Dialogs::kAutomatic;
       }},
      {"--frame", K::kCount, "N", 0, kAnyCount, "0", "the frame whose ground truth is printed", {"scene"},
       [](CommandLine& c, const Parsed& p) { c.sceneFrame = p.count; }},
      {"--size", K::kSize, "WxH", 0, 0, "640x480", "the frame size", {"scene"},
       [](CommandLine& c, const Parsed& p) { c.sceneWidth = p.width, c.sceneHeight = p.height; }},
  };
  return options;
}

bool Takes(const Option& o, const std::string& command) {
  return o.commands.empty() || std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end();
}

// "unknown option --frame for run; did you mean --frames?"
std::string Unknown(const std::string& option, const std::string& command) {
  std::vector<std::string> names;
  for (const Option& o : Options())
    if (Takes(o, command)) names.push_back(o.name);
  const std::string best = kelvora::host::Nearest(option, names);
  std::string text = command.empty() ? "unknown option " + option : "no option " + option + " for " + command;
  if (!best.empty()) text += "; did you mean " + best + "?";
  return text;
}

int CommandHelp(const std::string& command) {
  static const std::map<std::string, std::string> what = {
      {"run", "run MOVIE [options]: play a movie (a Lingo script file)"},
      {"repl", "repl [options]: a message window: type Lingo, see what `put` answers"},
      {"methods", "methods: print the method table of every loaded xtra"},
      {"sources", "sources: list the video digitizers, cameras with their inputs, formats, sizes and rates"},
      {"codecs", "codecs: list the compressors recordings can use"},
      {"scene", "scene [options]: print the test scene's ground truth for a frame"}};
  const auto it = what.find(command);
  if (it == what.end()) return Usage("unknown command " + command);
  std::printf("usage: kelvora %s\n\noptions:\n", it->second.c_str());
  for (const Option& o : Options()) {
    if (!Takes(o, command)) continue;
    std::string left = o.name;
    if (*o.values) left += std::string(" ") + o.values;
    std::string said = RangeOf(o);
    if (*o.fallback) said += (said.empty() ? "default: " : "; default: ") + std::string(o.fallback);
    const std::string help = std::string(o.help) + (said.empty() ? "" : " (" + said + ")");
    std::printf("  %-24s %s\n", left.c_str(), help.c_str());
  }
  std::printf("  %-24s %s\n", "--help", "show this text");
  return kExitOk;
}

const std::set<std::string> kCommands = {"run", "repl", "methods", "sources", "codecs", "scene"};

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line;
  // The command is the first word that is no option's value.
  std::string command;
  for (size_t i = 0; i < args.size() && command.empty(); ++i) {
    if (args[i].rfind("--", 0) != 0) {
      command = args[i];
      break;
    }
    for (const Option& o : Options())
      if (args[i] == o.name) {
        i += WordsOf(o);
        break;
      }
  }
  bool help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      help = true;
      continue;
    }
    if (a == "--version") {
      std::printf("kelvora %s\n", KELVORA_VERSION);
      return kExitOk;
    }
    if (a.size() < 2 || a[0] != '-') {
      line.words.push_back(a);
      continue;
    }
    const Option* option = nullptr;
    for (const Option& o : Options())
      if (a == o.name) option = &o;
    if (option == nullptr || (!command.empty() && !Takes(*option, command))) return Usage(Unknown(a, command));
    // Values are the words that follow, never another option.
    std::vector<std::string> values;
    for (size_t k = 0; k < WordsOf(*option); ++k) {
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) break;
      values.push_back(args[++i]);
    }
    Parsed parsed;
    if (values.size() != WordsOf(*option) || !Read(*option, values, &parsed))
      return Usage(std::string(option->name) + " needs " + Wanted(*option));
    option->store(line, parsed);
  }
  if (help) {
    if (command.empty()) return std::fputs(kUsage, stdout), kExitOk;
    return CommandHelp(command);
  }
  if (line.words.empty()) return Usage("no command given");
  for (const std::string& folder : line.xtraFolders) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return Usage("--xtras " + folder + ": no such folder");
  }
  if (!kCommands.count(command)) return Usage("unknown command " + command);
  RunOptions& options = line.options;

  Host host;
  SetSysBeepHandler([](int16_t) { std::fputc('\a', stderr); });
  SetMessageBeepHandler([](unsigned) { std::fputc('\a', stderr); });
  const bool alone = line.words.size() == 1;
  if (command != "run" && !alone) return Usage(command + " takes no arguments");
  if (command == "sources") return kelvora::player::ListSources();
  if (command == "scene") return kelvora::player::PrintSceneTruth(line.sceneFrame, line.sceneWidth, line.sceneHeight);
  if (command == "codecs") return kelvora::player::ListCodecs();

  auto xtras = LoadAll(host, XtraFolders(line.xtraFolders));
  if (command == "methods") {
    if (xtras.empty()) {
      std::fprintf(stderr, "kelvora: no xtras found\n");
      return kExitFailure;
    }
    for (const auto& library : xtras) std::fputs(library->methodTable().c_str(), stdout);
    return kExitOk;
  }
  if (command == "run" && line.words.size() != 2) return Usage("run needs one movie file");
  if (!line.monitor.empty()) {
    std::string why;
    if (!ParseMonitorAddress(line.monitor, &options.monitor, &why)) return Usage("--monitor " + line.monitor + ": " + why);
  }
  if (!options.monitor.tokenFile.empty() && !options.monitor.Asked()) return Usage("--monitor-token goes with --monitor");
  if (command == "run" && line.sources.size() > 1) {
    if (!line.workdir.empty()) return Usage("--workdir is for one --source; over many, --results DIR keeps a folder for each");
    if (options.monitor.Asked()) return Usage("--monitor watches one run; a batch over many --source has several");
    if (!std::filesystem::is_regular_file(line.words[1])) return Usage(line.words[1] + ": no such movie file");
    std::vector<std::string> rest;  // the run's own arguments, for each run
    bool commandSeen = false;
    for (size_t i = 0; i < args.size(); ++i) {
      if (!commandSeen && args[i] == "run") {
        commandSeen = true;
        continue;
      }
      if (args[i] == "--source" || args[i] == "--jobs" || args[i] == "--results") {
        ++i;
        continue;
      }
      rest.push_back(args[i]);
    }
    const int jobs = line.jobs > 0 ? int(line.jobs) : AvailableCores();
    // The runs at a time share the machine's memory: each is given its part
    // unless a budget was asked for.
    if (options.memoryLimit == 0) {
      const int atOnce = std::max(1, std::min(jobs, int(line.sources.size())));
      rest.insert(rest.end(), {"--memory-limit", std::to_string(std::max(size_t(16) << 20, kelvora::host::memory::DefaultBudget(atOnce)))});
    }
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    return RunBatch(ec ? std::string(argv[0]) : self, rest, PlanBatch(line.sources, line.results), jobs);
  }
  if (command == "run" && !line.workdir.empty()) {
    // Files the options read are found from where the player was started;
    // what the movie writes lands in the folder it runs in.
    namespace fs = std::filesystem;
    auto fromHere = [](std::string* path) {
      if (!path->empty() && fs::path(*path).is_relative()) *path = fs::absolute(*path).string();
    };
    fromHere(&line.words[1]);
    fromHere(&options.castFolder);
    fromHere(&options.answers);
    fromHere(&options.monitor.tokenFile);
    if (options.source != "scene" && fs::exists(options.source)) fromHere(&options.source);
    std::error_code ec;
    fs::create_directories(line.workdir, ec);
    if (ec || chdir(line.workdir.c_str()) != 0)
      return Usage("--workdir " + line.workdir + ": cannot make or enter it" + (ec ? ": " + ec.message() : ""));
  }
  if (const std::string problem = CheckPaths(options); !problem.empty()) return Usage(problem);
  kelvora::host::memory::SetBudget(options.memoryLimit ? options.memoryLimit : kelvora::host::memory::DefaultBudget());
  if (command == "run") {
    options.movie = line.words[1];
    // One folder level is made for the snapshots, never a whole path.
    std::error_code ec;
    if (!options.snapshotFolder.empty()) std::filesystem::create_directory(options.snapshotFolder, ec);
    const int status = RunMovie(host, xtras, options);
    kelvora::host::BreakListRings();  // the movie's lists that held one another
    return status;
  }
  const int status = RunRepl(host, xtras, std::cin, options);
  kelvora::host::BreakListRings();
  return status;
}

}  // namespace

namespace {

void EndNow(int signal) { _exit(128 + signal); }

void EndAtOnceOnSignals() {
  struct sigaction action {};
  action.sa_handler = EndNow;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // Until a movie runs there is nothing to close down: Ctrl-C and SIGTERM
  // end the player at once, also while it waits on a source that blocks
  // (a pipe nothing writes to yet).
  EndAtOnceOnSignals();
  // Memory that runs out anywhere (a huge movie script, a cast file) ends
  // the player with a message, not an abort.
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kelvora: out of memory\n");
    return kExitFailure;
  }
}
