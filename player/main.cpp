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
#include "platform/capture/codecs.h"
#include "platform/capture/test_scene.h"
#include "platform/gdi/replacing_file.h"
#include "player/host/host.h"
#include "player/movie/batch.h"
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

bool ParseCount(const std::string& text, int64_t* out) {
  return ParseWhole(text, std::numeric_limits<int64_t>::max() / 10, out);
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
// What to check when no camera shows: whether the kernel made a device
// for it, and whether this user may open the ones there are.
std::string NoCameraAdvice() {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec))
    if (entry.path().filename().string().rfind("video", 0) == 0) nodes.push_back(entry.path().string());
  std::sort(nodes.begin(), nodes.end());
  if (nodes.empty())
    return "No camera found: the kernel has made no /dev/video* device. Check that the camera is plugged in\n"
           "(lsusb), that its driver is loaded (dmesg | grep -i video), or, in a virtual machine or container,\n"
           "that the device is passed through.\n";
  std::string advice = "No camera could be used:\n";
  bool denied = false;
  for (const std::string& node : nodes) {
    if (access(node.c_str(), R_OK | W_OK) == 0) {
      advice += "  " + node + ": not a capture device (a metadata or output node)\n";
    } else {
      advice += "  " + node + ": " + std::strerror(errno) + "\n";
      denied = denied || errno == EACCES;
    }
  }
  if (denied)
    advice += "Cameras belong to the video group: join it (sudo usermod -aG video $USER) and log in again;\n"
              "`groups` then lists video.\n";
  return advice;
}

int Sources() {
  const auto digitizers = kelvora::capture::Digitizers();
  for (size_t i = 0; i < digitizers.size(); ++i) {
    std::printf("%zu  %s\n", i + 1, digitizers[i].name.c_str());
    if (digitizers[i].path.rfind("/dev/", 0) != 0) continue;
    kelvora::capture::camera::Description camera;
    std::string problem;
    if (kelvora::capture::camera::Describe(digitizers[i].path, &camera, &problem))
      std::printf("    %s\n%s", camera.card.c_str(), kelvora::capture::camera::Listing(camera).c_str());
    else
      std::printf("    (%s)\n", problem.c_str());
  }
  const bool camera = std::any_of(digitizers.begin(), digitizers.end(),
                                  [](const auto& d) { return d.path.rfind("/dev/", 0) == 0; });
  if (!camera) {
    // The test scene stands in; asking the grabber would say so again.
    const auto scene = std::find_if(digitizers.begin(), digitizers.end(), [](const auto& d) { return d.path.empty(); });
    std::printf("videoSource 0 or 1 takes the grabber's own choice: %s\n%s", scene == digitizers.end() ? "the test scene" : scene->name.c_str(), NoCameraAdvice().c_str());
    return kExitOk;
  }
  std::printf("videoSource 0 or 1 takes the grabber's own choice: %s\n",
              digitizers[size_t(kelvora::capture::OwnChoice()) - 1].name.c_str());
  return kExitOk;
}

int Codecs() {
  CodecNameSpecListPtr list = nullptr;
  GetCodecNameList(&list, 1);
  for (int i = 0; list && i < list->count; ++i) {
    const unsigned char* name = list->list[size_t(i)].typeName;
    const auto* c = kelvora::capture::FindCompressor(list->list[size_t(i)].codec);
    std::printf("%d  %.*s (%s)\n", i + 1, int(name[0]), reinterpret_cast<const char*>(name + 1),
                c ? c->encoder.c_str() : "?");
  }
  DisposeCodecNameList(list);
  return kExitOk;
}

int Scene(int64_t frame, int width, int height) {
  const auto truth = kelvora::capture::scene::TruthOf(frame, width, height);
  std::printf("frame %lld at %dx%d\n", static_cast<long long>(frame), width, height);
  for (const auto& d : truth.discs)
    std::printf("disc %s rgb(%d, %d, %d) centre point(%d, %d) radius %d\n", d.name.c_str(), d.colour.r, d.colour.g,
                d.colour.b, d.x, d.y, d.radius);
  const auto& s = truth.square;
  std::printf("square rgb(%d, %d, %d) rect(%d, %d, %d, %d)\n", truth.squareColour.r, truth.squareColour.g,
              truth.squareColour.b, s.left, s.top, s.right, s.bottom);
  std::printf("still rect(%d, %d, %d, %d)\n", truth.still.left, truth.still.top, truth.still.right, truth.still.bottom);
  return kExitOk;
}

// What the command line said: the words, and each option's values.
struct CommandLine {
  std::vector<std::string> xtraFolders, words;
  std::vector<std::string> sources;  // each --source; more than one plays the movie once for each
  int64_t jobs = 0;  // runs at a time over many sources; 0: one per core
  std::string results = "kelvora-results";  // where the runs over many sources keep their folders
  std::string workdir;  // the folder the movie runs in
  RunOptions options;
  int64_t sceneFrame = 0;
  int sceneWidth = 640, sceneHeight = 480;
};

// One option: its name, what it takes, what it does, the commands that
// take it ("" for every command), and how its values are read (false: the
// values are wrong, said as "NAME needs VALUES").
struct Option {
  const char* name;
  std::vector<const char*> values;
  const char* help;
  std::vector<std::string> commands;
  std::function<bool(CommandLine&, const std::vector<std::string>&)> read;
};

const std::vector<std::string> kMovieCommands = {"run", "repl"};

const std::vector<Option>& Options() {
  static const std::vector<Option> options = {
      {"--xtras", {"DIR"}, "load xtras from DIR too (before KELVORA_XTRAS)", {},
       [](CommandLine& c, const auto& v) { c.xtraFolders.push_back(v[0]); return true; }},
      {"--frames", {"N"}, "stop after N frames", {"run", "repl"},
       [](CommandLine& c, const auto& v) { return ParseCount(v[0], &c.options.frames); }},
      {"--window", {}, "show the stage in a window (an error when none can open)", kMovieCommands,
       [](CommandLine& c, const auto&) { c.options.display = RunOptions::Display::kWindow; return true; }},
      {"--headless", {}, "no window (default: a window when DISPLAY is set)", kMovieCommands,
       [](CommandLine& c, const auto&) { c.options.display = RunOptions::Display::kHeadless; return true; }},
      {"--fullscreen", {}, "the window fills the screen, the stage scaled with its aspect kept", {"run"},
       [](CommandLine& c, const auto&) { return c.options.placement.fullscreen = true; }},
      {"--display", {"N"}, "open the window on screen N (from 0)", {"run"},
       [](CommandLine& c, const auto& v) {
         int64_t n = 0;
         if (!ParseCount(v[0], &n) || n > INT32_MAX) return false;
         c.options.placement.display = int(n);
         return true;
       }},
      {"--window-size", {"WxH"}, "the window's size; the stage is scaled into it, its aspect kept", {"run"},
       [](CommandLine& c, const auto& v) {
         return ParseSize(v[0], &c.options.placement.width, &c.options.placement.height);
       }},
      {"--loop", {}, "a movie file as --source starts again from its beginning when it ends", {"run"},
       [](CommandLine& c, const auto&) { return c.options.loop = true; }},
      {"--snapshot", {"FILE.png"}, "write the stage after the last frame", {"run"},
       [](CommandLine& c, const auto& v) { c.options.snapshot = v[0]; return true; }},
      {"--snapshot-every", {"N", "DIR"}, "write the stage every N frames into DIR", {"run"},
       [](CommandLine& c, const auto& v) {
         c.options.snapshotFolder = v[1];
         return ParseCount(v[0], &c.options.snapshotEvery) && c.options.snapshotEvery > 0;
       }},
      {"--cast", {"DIR"}, "cast library 1 (default: cast/ beside the movie)", kMovieCommands,
       [](CommandLine& c, const auto& v) { c.options.castFolder = v[0]; return true; }},
      {"--save-cast", {}, "write the members the movie changed back into the cast folder", {"run"},
       [](CommandLine& c, const auto&) { return c.options.saveCast = true; }},
      {"--source", {"SOURCE"}, "scene, a camera (/dev/videoN) or a movie file", kMovieCommands,
       [](CommandLine& c, const auto& v) {
         c.options.source = v[0];
         c.sources.push_back(v[0]);
         return true;
       }},
      {"--script", {"FILE"}, "a parent script (named after its file) besides those in scripts/ beside the movie", kMovieCommands,
       [](CommandLine& c, const auto& v) { c.options.scripts.push_back(v[0]); return true; }},
      {"--warn", {}, "say on stderr when a Kelvora method is called with arguments it cannot read, or before InitVideo",
       kMovieCommands, [](CommandLine& c, const auto&) { return c.options.warn = true; }},
      {"--jobs", {"N"}, "with more than one --source: runs at a time (default: one per core)", {"run"},
       [](CommandLine& c, const auto& v) { return ParseCount(v[0], &c.jobs) && c.jobs >= 1 && c.jobs <= 1024; }},
      {"--results", {"DIR"}, "with more than one --source: a folder for each run in DIR (default kelvora-results)", {"run"},
       [](CommandLine& c, const auto& v) { c.results = v[0]; return !v[0].empty(); }},
      {"--workdir", {"DIR"}, "run the movie in DIR (made if missing): where its own files and --snapshot land", {"run"},
       [](CommandLine& c, const auto& v) { c.workdir = v[0]; return !v[0].empty(); }},
      {"--video-size", {"WxH"}, "the camera's frame size (kelvora sources lists them)", kMovieCommands,
       [](CommandLine& c, const auto& v) {
         return ParseSize(v[0], &c.options.cameraMode.width, &c.options.cameraMode.height);
       }},
      {"--framerate", {"N"}, "the camera's frames per second", kMovieCommands,
       [](CommandLine& c, const auto& v) { return ParseRate(v[0], &c.options.cameraMode.rate); }},
      {"--input-format", {"NAME"}, "the camera's pixel format: yuyv422, mjpeg, nv12, ...", kMovieCommands,
       [](CommandLine& c, const auto& v) { return c.options.cameraMode.format = v[0], !v[0].empty(); }},
      {"--step", {}, "one frame per grab, no waiting for the tempo", kMovieCommands,
       [](CommandLine& c, const auto&) { return c.options.step = true; }},
      {"--stage", {"WxH"}, "the stage size (default 640x480)", kMovieCommands,
       [](CommandLine& c, const auto& v) { return ParseSize(v[0], &c.options.stageWidth, &c.options.stageHeight); }},
      {"--seed", {"N"}, "seed for random()", kMovieCommands,
       [](CommandLine& c, const auto& v) { return ParseCount(v[0], &c.options.seed); }},
      {"--answers", {"FILE"}, "replies to the dialogs: one line per field, or name = value under [Video settings]", kMovieCommands,
       [](CommandLine& c, const auto& v) { c.options.answers = v[0]; return true; }},
      {"--frame", {"N"}, "the frame whose ground truth is printed (default 0)", {"scene"},
       [](CommandLine& c, const auto& v) { return ParseCount(v[0], &c.sceneFrame); }},
      {"--size", {"WxH"}, "the frame size (default 640x480)", {"scene"},
       [](CommandLine& c, const auto& v) { return ParseSize(v[0], &c.sceneWidth, &c.sceneHeight); }},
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
    for (const char* v : o.values) left += std::string(" ") + v;
    std::printf("  %-24s %s\n", left.c_str(), o.help);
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
        i += o.values.size();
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
    for (size_t k = 0; k < option->values.size(); ++k) {
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) break;
      values.push_back(args[++i]);
    }
    std::string wanted;
    for (const char* v : option->values) wanted += std::string(wanted.empty() ? "" : " ") + v;
    if (values.size() != option->values.size() || !option->read(line, values))
      return Usage(std::string(option->name) + " needs " + wanted);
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
  if (command == "sources") return Sources();
  if (command == "scene") return Scene(line.sceneFrame, line.sceneWidth, line.sceneHeight);
  if (command == "codecs") return Codecs();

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
  if (command == "run" && line.sources.size() > 1) {
    if (!line.workdir.empty()) return Usage("--workdir is for one --source; over many, --results DIR keeps a folder for each");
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
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    return RunBatch(ec ? std::string(argv[0]) : self, rest, PlanBatch(line.sources, line.results),
                    line.jobs > 0 ? int(line.jobs) : AvailableCores());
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
    if (options.source != "scene" && fs::exists(options.source)) fromHere(&options.source);
    std::error_code ec;
    fs::create_directories(line.workdir, ec);
    if (ec || chdir(line.workdir.c_str()) != 0)
      return Usage("--workdir " + line.workdir + ": cannot make or enter it" + (ec ? ": " + ec.message() : ""));
  }
  if (const std::string problem = CheckPaths(options); !problem.empty()) return Usage(problem);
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
