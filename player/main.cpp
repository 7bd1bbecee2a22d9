// kelvora: the Director-style player that hosts the Kelvora xtra.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/capture/capture.h"
#include "platform/capture/capture_host.h"
#include "platform/capture/codecs.h"
#include "platform/capture/test_scene.h"
#include "player/host/host.h"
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
    "  sources               list the video digitizers and their numbers\n"
    "  codecs                list the compressors recordings can use\n"
    "  scene [--frame N] [--size WxH]\n"
    "                        print the test scene's ground truth for a frame\n"
    "\n"
    "run and repl options:\n"
    "  --frames N            stop after N frames\n"
    "  --window, --headless  show the stage in a window, or not (default: a\n"
    "                        window when DISPLAY is set)\n"
    "  --snapshot FILE.png   write the stage after the last frame\n"
    "  --snapshot-every N DIR  write the stage every N frames into DIR\n"
    "  --cast DIR            cast library 1 (default: cast/ beside the movie)\n"
    "  --save-cast           write members the movie changed back as BMP\n"
    "  --source SOURCE       scene, a camera (/dev/videoN) or a movie file\n"
    "  --video-size WxH      the camera's frame size (kelvora sources lists them)\n"
    "  --framerate N         the camera's frames per second\n"
    "  --input-format NAME   the camera's pixel format: yuyv422, mjpeg, nv12, ...\n"
    "  --step                one frame per grab, no waiting for the tempo\n"
    "  --stage WxH           the stage size (default 640x480)\n"
    "  --seed N              seed for random()\n"
    "  --answers FILE        replies to the settings dialogs, one line per field\n"
    "\n"
    "  --help                show this text\n"
    "  --version             show the player's version\n"
    "\n"
    "Xtras are loaded from the --xtras folders, then from the folders in\n"
    "KELVORA_XTRAS (separated by ':'), then from xtras/ beside the player.\n"
    "Exit status: 0 done, 1 failed, 2 usage or script error, 130 interrupted.\n";

std::string ExecutableFolder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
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
  folders.push_back(ExecutableFolder() + "/xtras");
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
  std::fprintf(stderr, "kelvora: %s\n%s", problem.c_str(), kUsage);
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
int Sources() {
  const auto digitizers = kvcapture::Digitizers();
  for (size_t i = 0; i < digitizers.size(); ++i) {
    std::printf("%zu  %s\n", i + 1, digitizers[i].name.c_str());
    if (digitizers[i].path.rfind("/dev/", 0) != 0) continue;
    kvcapture::camera::Description camera;
    std::string problem;
    if (kvcapture::camera::Describe(digitizers[i].path, &camera, &problem))
      std::printf("    %s\n%s", camera.card.c_str(), kvcapture::camera::Listing(camera).c_str());
    else
      std::printf("    (%s)\n", problem.c_str());
  }
  std::printf("videoSource 0 or 1 takes the grabber's own choice: %s\n",
              digitizers[size_t(kvcapture::OwnChoice()) - 1].name.c_str());
  return kExitOk;
}

int Codecs() {
  CodecNameSpecListPtr list = nullptr;
  GetCodecNameList(&list, 1);
  for (int i = 0; list && i < list->count; ++i) {
    const unsigned char* name = list->list[size_t(i)].typeName;
    const auto* c = kvcapture::FindCompressor(list->list[size_t(i)].codec);
    std::printf("%d  %.*s (%s)\n", i + 1, int(name[0]), reinterpret_cast<const char*>(name + 1),
                c ? c->encoder.c_str() : "?");
  }
  DisposeCodecNameList(list);
  return kExitOk;
}

int Scene(int64_t frame, int width, int height) {
  const auto truth = kvcapture::scene::TruthOf(frame, width, height);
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

}  // namespace

int Main(int argc, char** argv);

// Memory that runs out anywhere (a huge movie script, a cast file) ends
// the player with a message, not an abort.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kelvora: out of memory\n");
    return kExitFailure;
  }
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> xtraFolders, words;
  RunOptions options;
  int64_t sceneFrame = 0;
  int sceneWidth = 640, sceneHeight = 480;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (a == "--version") {
      std::printf("kelvora %s\n", KELVORA_VERSION);
      return kExitOk;
    } else if (a == "--xtras") {
      if (!value(&v)) return Usage("--xtras needs a folder");
      xtraFolders.push_back(v);
    } else if (a == "--frames") {
      if (!value(&v) || !ParseCount(v, &options.frames)) return Usage("--frames needs a count");
    } else if (a == "--frame") {
      if (!value(&v) || !ParseCount(v, &sceneFrame)) return Usage("--frame needs a frame number");
    } else if (a == "--size") {
      if (!value(&v) || !ParseSize(v, &sceneWidth, &sceneHeight)) return Usage("--size needs WxH");
    } else if (a == "--stage") {
      if (!value(&v) || !ParseSize(v, &options.stageWidth, &options.stageHeight)) return Usage("--stage needs WxH");
    } else if (a == "--window") {
      options.display = RunOptions::Display::kWindow;
    } else if (a == "--headless") {
      options.display = RunOptions::Display::kHeadless;
    } else if (a == "--snapshot") {
      if (!value(&options.snapshot)) return Usage("--snapshot needs a file");
    } else if (a == "--snapshot-every") {
      if (!value(&v) || !ParseCount(v, &options.snapshotEvery) || options.snapshotEvery == 0 ||
          !value(&options.snapshotFolder))
        return Usage("--snapshot-every needs a count and a folder");
    } else if (a == "--cast") {
      if (!value(&options.castFolder)) return Usage("--cast needs a folder");
    } else if (a == "--save-cast") {
      options.saveCast = true;
    } else if (a == "--source") {
      if (!value(&options.source)) return Usage("--source needs scene, a camera or a movie file");
    } else if (a == "--video-size") {
      if (!value(&v) || !ParseSize(v, &options.cameraMode.width, &options.cameraMode.height))
        return Usage("--video-size needs WxH");
    } else if (a == "--framerate") {
      if (!value(&v) || !ParseRate(v, &options.cameraMode.rate)) return Usage("--framerate needs frames per second");
    } else if (a == "--input-format") {
      if (!value(&options.cameraMode.format) || options.cameraMode.format.empty())
        return Usage("--input-format needs a pixel format name");
    } else if (a == "--step") {
      options.step = true;
    } else if (a == "--answers") {
      if (!value(&options.answers)) return Usage("--answers needs a file");
    } else if (a == "--seed") {
      if (!value(&v) || !ParseCount(v, &options.seed)) return Usage("--seed needs a number");
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) return Usage("no command given");

  Host host;
  SetSysBeepHandler([](int16_t) { std::fputc('\a', stderr); });
  SetMessageBeepHandler([](unsigned) { std::fputc('\a', stderr); });
  const std::string& command = words[0];
  if (command == "sources" && words.size() == 1) return Sources();
  if (command == "scene" && words.size() == 1) return Scene(sceneFrame, sceneWidth, sceneHeight);
  if (command == "codecs" && words.size() == 1) return Codecs();

  auto xtras = LoadAll(host, XtraFolders(xtraFolders));
  if (command == "methods" && words.size() == 1) {
    if (xtras.empty()) {
      std::fprintf(stderr, "kelvora: no xtras found\n");
      return kExitFailure;
    }
    for (const auto& library : xtras) std::fputs(library->methodTable().c_str(), stdout);
    return kExitOk;
  }
  if (command == "run") {
    if (words.size() != 2) return Usage("run needs one movie file");
    options.movie = words[1];
    if (const std::string problem = CheckPaths(options); !problem.empty()) return Usage(problem);
    // One folder level is made for the snapshots, never a whole path.
    std::error_code ec;
    if (!options.snapshotFolder.empty()) std::filesystem::create_directory(options.snapshotFolder, ec);
    return RunMovie(host, xtras, options);
  }
  if (command == "repl" && words.size() == 1) {
    if (const std::string problem = CheckPaths(options); !problem.empty()) return Usage(problem);
    return RunRepl(host, xtras, std::cin, options);
  }
  return Usage("unknown command " + command);
}
