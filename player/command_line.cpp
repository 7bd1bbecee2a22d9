/*
 * Turns the program's arguments into a CommandLine and checks the paths they name. The rows from
 * Options() drive the parsing: ParseCommandLine looks an option up there, gathers as many words as
 * WordsOf asks for, has Read turn them into a Parsed, and hands that to the row's store function,
 * which writes into the CommandLine. RangeOf and Wanted put the same row into words for errors,
 * and PrintOptions for the help. CheckPaths works apart from the rows, on finished RunOptions, so
 * it belongs after a successful parse.
 */
#include "player/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>

#include "platform/gdi/replacing_file.h"
#include "player/host/memory_budget.h"
#include "player/host/symbols.h"

namespace kelvora::player {

namespace {

// A whole number written in full: digits only, no sign, no overflow.
bool ParseWhole(const std::string& text, int64_t most, int64_t* out) {
  // Eighteen digits stay below the int64_t maximum of about 9.2e18, so std::stoll cannot overflow
  // and throw. Leading zeros count towards the eighteen.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int64_t v = std::stoll(text);
  // Only the upper end is checked here; callers test the lower one themselves. *out keeps its old
  // value whenever the answer is false.
  if (v > most) return false;
  *out = v;
  return true;
}

bool ParseSize(const std::string& text, int* w, int* h) {
  const size_t x = text.find('x');
  int64_t width = 0, height = 0;
  // Splits at the first x: 640x480 gives 640 and 480, while 640x480x2 leaves "480x2" for the
  // height, which is not all digits and fails. *w and *h are written only once both numbers have
  // passed.
  if (x == std::string::npos || !ParseWhole(text.substr(0, x), 8192, &width) ||
      !ParseWhole(text.substr(x + 1), 8192, &height) || width == 0 || height == 0)
    return false;
  *w = int(width);
  *h = int(height);
  return true;
}


// Frames per second: a number, or a fraction such as 30000/1001.
bool ParseRate(const std::string& text, double* rate) {
  // A plain number leaves bottom at 1, so one division serves both forms.
  double top = 0, bottom = 1;
  char end = 0;
  // sscanf counts what it converted: 2 for 30000/1001, 3 when something follows the fraction.
  // "30/" converts one number but holds a slash, so the test below refuses it.
  const int n = std::sscanf(text.c_str(), "%lf/%lf%c", &top, &bottom, &end);
  if (!((n == 1 && text.find('/') == std::string::npos) || n == 2) || bottom <= 0) return false;
  *rate = top / bottom;
  // NaN fails here too, as its comparisons are false. *rate is already written by now, even when
  // the range refuses it.
  return *rate > 0 && *rate <= 1000;
}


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
  // Read fills only the fields of the option's kind: count for kCount, count and text for
  // kCountAndFolder, text alone for kText and kChoice. The rest keep these defaults, and a flag
  // fills none.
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
  // For kChoice this is also the list Read matches against, so editing it changes what is
  // accepted.
  const char* values;  // the words as the help shows them, e.g. "N DIR"
  int64_t least, most;  // a count's range
  // Only printed, never applied: the value in force without the option is set elsewhere, as
  // sceneWidth = 640 and sceneHeight = 480 are for --size. Change both together.
  const char* fallback;  // the default, "" when none goes without saying
  const char* help;
  std::vector<std::string> commands;
  // Runs only after Read has accepted the words, so it can narrow without checking: the INT32_MAX
  // limit in the --display row keeps that row's cast to int exact.
  std::function<void(CommandLine&, const Parsed&)> store;
  bool emptyText = true;  // kText: whether "" is a value
};

// Stands for "no upper limit": RangeOf leaves the top out of the text, though Read still enforces
// it. At 922337203685477580 it has 18 digits, the most ParseWhole accepts.
constexpr int64_t kAnyCount = std::numeric_limits<int64_t>::max() / 10;

// The range an option's value must be in, in words; "" for none.
std::string RangeOf(const Option& o) {
  switch (o.kind) {
    case Kind::kCount:
    case Kind::kCountAndFolder:
      // --jobs gives "N from 1 to 1024"; --frames, whose most is kAnyCount, gives just "N from 0".
      return "N from " + std::to_string(o.least) + (o.most < kAnyCount ? " to " + std::to_string(o.most) : "");
    // The limits in this text and the two below are written out by hand; the ones enforced are in
    // ParseSize, ParseRate and Read, and must be kept in step.
    case Kind::kSize: return "each 1 to 8192";
    case Kind::kRate: return "above 0 and to 1000, or a fraction such as 30000/1001";
    case Kind::kBytes: return "a size such as 512M or 2G, at least 16M";
    case Kind::kChoice: {
      std::string words;
      // Each bar becomes a comma and a space: "auto|window|terminal" reads "auto, window,
      // terminal".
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
  // Needs exactly WordsOf(o) words, since the cases index words without looking at its size.
  // ParseCommandLine compares the sizes before it calls.
  switch (o.kind) {
    case Kind::kFlag: return true;
    // The order matters: count holds the number only once ParseWhole has succeeded, and the row's
    // least is tested after that.
    case Kind::kCount: return ParseWhole(words[0], o.most, &p->count) && p->count >= o.least;
    case Kind::kCountAndFolder:
      p->text = words[1];
      return ParseWhole(words[0], o.most, &p->count) && p->count >= o.least;
    case Kind::kSize: return ParseSize(words[0], &p->width, &p->height);
    case Kind::kRate: return ParseRate(words[0], &p->rate);
    // Qualified because the plain name ParseSize here is the WxH reader above. The floor is 16 <<
    // 20, or 16777216 bytes.
    case Kind::kBytes: return kelvora::host::memory::ParseSize(words[0], &p->bytes) && p->bytes >= (size_t(16) << 20);
    case Kind::kText:
      p->text = words[0];
      return o.emptyText || !words[0].empty();
    case Kind::kChoice: {
      p->text = words[0];
      if (words[0].empty() || words[0].find('|') != std::string::npos) return false;
      // One of the words between the bars of `values`.
      const std::string_view choices = o.values;
      // For "auto|window|terminal", 20 characters long, the pieces start at 0, 5 and 12. After the
      // last one end is 20 and start becomes 21, which ends the loop. The whole piece must match,
      // so "win" is refused.
      for (size_t start = 0; start <= choices.size();) {
        const size_t end = std::min(choices.find('|', start), choices.size());
        if (choices.substr(start, end - start) == words[0]) return true;
        start = end + 1;
      }
      return false;
    }
  }
  return false;
}

// Both passes of ParseCommandLine step by this number, and Read indexes that many words, so a new
// kind taking more than one word needs a case here.
size_t WordsOf(const Option& o) {
  switch (o.kind) {
    case Kind::kFlag: return 0;
    case Kind::kCountAndFolder: return 2;
    default: return 1;
  }
}

// Copied into the rows when Options() first runs, so it has to be initialised before that call.
const std::vector<std::string> kMovieCommands = {"run", "repl"};

const std::vector<Option>& Options() {
  using K = Kind;
  // Built once, on the first call. The order of the rows is the order of the help. Most rows
  // overwrite a field, so the last use wins, as between --window and --headless; --xtras and
  // --script append. --source does both: options.source holds the last one, sources all of them.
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
         // Read has let through only the three words of the row, so the last branch means "auto".
         // A word added to the row lands there too until it gets a branch of its own.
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

// With an empty command only the rows open to every command match, such as --xtras.
bool Takes(const Option& o, const std::string& command) {
  return o.commands.empty() || std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end();
}

// "unknown option --frame for run; did you mean --frames?"
std::string Unknown(const std::string& option, const std::string& command) {
  // Only names this command takes are offered, so the suggestion is never an option that would be
  // refused in turn.
  std::vector<std::string> names;
  for (const Option& o : Options())
    if (Takes(o, command)) names.push_back(o.name);
  const std::string best = kelvora::host::Nearest(option, names);
  // With a command the text is "no option --frame for run", whether another command takes --frame
  // or none does. "unknown option" is said only when no command was found.
  std::string text = command.empty() ? "unknown option " + option : "no option " + option + " for " + command;
  if (!best.empty()) text += "; did you mean " + best + "?";
  return text;
}


}  // namespace

// Two passes, because options may stand before the command, yet whether one is allowed depends on
// it. The first only finds the command; the second reads everything. *line should come in fresh: a
// command already set skips the first pass, and lists are appended to.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* problem) {
  // The command is the first word that is no option's value.
  for (size_t i = 0; i < args.size() && line->command.empty(); ++i) {
    if (args[i].rfind("--", 0) != 0) {
      line->command = args[i];
      break;
    }
    for (const Option& o : Options())
      if (args[i] == o.name) {
        // Steps over the values, and the loop's ++i over the option itself: in "--frames 10 run",
        // i goes from 0 to 1 to 2, at run. Missing values can carry i past the end, which the loop
        // condition catches.
        i += WordsOf(o);
        break;
      }
  }
  const std::string& command = line->command;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Parsing goes on after this, so a bad option later in the line is still reported.
    if (a == "--help" || a == "-h") {
      line->help = true;
      continue;
    }
    // Unlike --help, this ends the parse at once: later words are neither read nor checked.
    if (a == "--version") {
      line->version = true;
      return true;
    }
    // A lone "-" and an empty argument count as words. The command lands here as well: "run movie
    // --loop" gives the words run and movie.
    if (a.size() < 2 || a[0] != '-') {
      line->words.push_back(a);
      continue;
    }
    const Option* option = nullptr;
    for (const Option& o : Options())
      if (a == o.name) option = &o;
    // Without a command any known option passes, as there is nothing to check it against.
    if (option == nullptr || (!command.empty() && !Takes(*option, command))) {
      *problem = Unknown(a, command);
      return false;
    }
    // Values are the words that follow, never another option.
    std::vector<std::string> values;
    for (size_t k = 0; k < WordsOf(*option); ++k) {
      // Only a leading "--" stops the gathering, so "-5" is taken as a value and left for Read to
      // refuse. A path that starts with two dashes has to be written as ./--name.
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) break;
      values.push_back(args[++i]);
    }
    Parsed parsed;
    // The size is compared first, which keeps Read from indexing words that are not there. "--jobs
    // 0" is answered with "--jobs needs N (N from 1 to 1024)".
    if (values.size() != WordsOf(*option) || !Read(*option, values, &parsed)) {
      *problem = std::string(option->name) + " needs " + Wanted(*option);
      return false;
    }
    // Stored at once, so when a later option fails, *line already holds the earlier ones.
    option->store(*line, parsed);
  }
  // An empty argument list also ends here, with command still empty.
  return true;
}

void PrintOptions(const std::string& command) {
  for (const Option& o : Options()) {
    if (!Takes(o, command)) continue;
    std::string left = o.name;
    if (*o.values) left += std::string(" ") + o.values;
    // The range and the default share one pair of brackets: --jobs ends in "(N from 1 to 1024;
    // default: one per core)".
    std::string said = RangeOf(o);
    if (*o.fallback) {
      said += said.empty() ? "default: " : "; default: ";
      said += o.fallback;
    }
    std::string help = o.help;
    if (!said.empty()) help.append(" (").append(said).append(")");
    // The left column pads to 24 characters but does not cut: "--dialogs auto|window|terminal"
    // takes 30 and pushes its help to the right.
    std::printf("  %-24s %s\n", left.c_str(), help.c_str());
  }
  // Printed by hand because the parser handles --help itself and it has no row.
  std::printf("  %-24s %s\n", "--help", "show this text");
}

// The files and folders the options name, checked before anything runs.
std::string CheckPaths(const RunOptions& o) {
  namespace fs = std::filesystem;
  // Passing ec makes the filesystem calls answer false instead of throwing. Its value is not read,
  // so a folder that cannot be examined is reported like a missing one.
  std::error_code ec;
  if (!o.castFolder.empty() && !fs::is_directory(o.castFolder, ec))
    return "--cast " + o.castFolder + ": no such folder";
  // The two devices are let through by name, since they need not be regular files: standard input
  // may be a pipe or a terminal.
  if (!o.answers.empty() && !fs::is_regular_file(o.answers, ec) && o.answers != "/dev/stdin" && o.answers != "/dev/null")
    return "--answers " + o.answers + ": no such file";
  // The parent of a bare name such as shot.png is the empty path, which stands for the current
  // folder.
  auto writableFolder = [&](const fs::path& folder) {
    const fs::path f = folder.empty() ? fs::path(".") : folder;
    return fs::is_directory(f, ec) && access(f.c_str(), W_OK) == 0;
  };
  if (!o.snapshot.empty() && !writableFolder(fs::path(o.snapshot).parent_path()))
    return "--snapshot " + o.snapshot + ": its folder does not exist or cannot be written";
  if (!o.snapshot.empty()) {
    std::string ext = fs::path(o.snapshot).extension().string();
    // Lowers a copy of the extension only, so shot.PNG passes and keeps its spelling.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext != ".png") return "--snapshot " + o.snapshot + ": a snapshot is a PNG file; name it .png";
    std::string why;
    if (!kelvora::gdi::ReplacingFile::Replaceable(o.snapshot, &why)) return "--snapshot " + o.snapshot + ": " + why;
  }
  // A folder that does not exist yet passes when its parent can be written: for shots/run1, shots
  // must be there already.
  if (!o.snapshotFolder.empty() && !fs::is_directory(o.snapshotFolder, ec) &&
      !writableFolder(fs::path(o.snapshotFolder).lexically_normal().parent_path()))
    return "--snapshot-every: the folder " + o.snapshotFolder + " does not exist and cannot be made there";
  return "";
}

}  // namespace kelvora::player
