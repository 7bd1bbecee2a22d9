// kelvora: the Director-style player that hosts the Kelvora xtra.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/capture/capture_platform.h"
#include "player/host/host.h"
#include "player/host/memory_budget.h"
#include "player/host/symbols.h"
#include "player/movie/batch.h"
#include "player/movie/commands.h"
#include "player/host/xtras.h"
#include "player/command_line.h"
#include "player/movie/movie_player.h"

namespace {

using kelvora::host::Host;
using kelvora::host::XtraLibrary;
using namespace kelvora::player;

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


// Each digitizer, and for each camera what it offers.
// What a command is given: the host, the command line read, and the
// arguments as they came (a batch hands them on to each of its runs).
struct Invocation {
  Host& host;
  CommandLine& line;
  const std::vector<std::string>& args;
  const char* argv0;
};

int ListSourcesCommand(Invocation&) { return ListSources(); }
int ListCodecsCommand(Invocation&) { return ListCodecs(); }
int SceneCommand(Invocation& in) { return PrintSceneTruth(in.line.sceneFrame, in.line.sceneWidth, in.line.sceneHeight); }

int MethodsCommand(Invocation& in) {
  const auto xtras = LoadAll(in.host, XtraFolders(in.line.xtraFolders));
  if (xtras.empty()) {
    std::fprintf(stderr, "kelvora: no xtras found\n");
    return kExitFailure;
  }
  for (const auto& library : xtras) std::fputs(library->methodTable().c_str(), stdout);
  return kExitOk;
}

// A run over many sources: the player again for each, with the run's own
// arguments, a few at a time.
int RunBatchCommand(Invocation& in) {
  CommandLine& line = in.line;
  if (!line.workdir.empty()) return Usage("--workdir is for one --source; over many, --results DIR keeps a folder for each");
  if (line.options.monitor.Asked()) return Usage("--monitor watches one run; a batch over many --source has several");
  if (!std::filesystem::is_regular_file(line.words[1])) return Usage(line.words[1] + ": no such movie file");
  std::vector<std::string> rest;  // the run's own arguments, for each run
  bool commandSeen = false;
  for (size_t i = 0; i < in.args.size(); ++i) {
    if (!commandSeen && in.args[i] == "run") {
      commandSeen = true;
      continue;
    }
    if (in.args[i] == "--source" || in.args[i] == "--jobs" || in.args[i] == "--results") {
      ++i;
      continue;
    }
    rest.push_back(in.args[i]);
  }
  const int jobs = line.jobs > 0 ? int(line.jobs) : AvailableCores();
  // The runs at a time share the machine's memory: each is given its part
  // unless a budget was asked for.
  if (line.options.memoryLimit == 0) {
    const int atOnce = std::max(1, std::min(jobs, int(line.sources.size())));
    rest.insert(rest.end(),
                {"--memory-limit", std::to_string(std::max(size_t(16) << 20, kelvora::host::memory::DefaultBudget(atOnce)))});
  }
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  return RunBatch(ec ? std::string(in.argv0) : self, rest, PlanBatch(line.sources, line.results), jobs);
}

// What run and repl check last: the paths the options name; then the
// memory budget is set. False with the usage error's status.
bool Prepare(Invocation& in, int* status) {
  if (const std::string problem = CheckPaths(in.line.options); !problem.empty()) {
    *status = Usage(problem);
    return false;
  }
  kelvora::host::memory::SetBudget(in.line.options.memoryLimit ? in.line.options.memoryLimit
                                                                : kelvora::host::memory::DefaultBudget());
  return true;
}

int RunCommand(Invocation& in) {
  CommandLine& line = in.line;
  RunOptions& options = line.options;
  if (line.words.size() != 2) return Usage("run needs one movie file");
  if (!line.monitor.empty()) {
    std::string why;
    if (!ParseMonitorAddress(line.monitor, &options.monitor, &why)) return Usage("--monitor " + line.monitor + ": " + why);
  }
  if (!options.monitor.tokenFile.empty() && !options.monitor.Asked()) return Usage("--monitor-token goes with --monitor");
  if (line.sources.size() > 1) return RunBatchCommand(in);
  // Loaded before the movie's folder is entered: --xtras folders are
  // found from where the player was started.
  const auto xtras = LoadAll(in.host, XtraFolders(line.xtraFolders));
  if (!line.workdir.empty()) {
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
  int status = kExitOk;
  if (!Prepare(in, &status)) return status;
  options.movie = line.words[1];
  // One folder level is made for the snapshots, never a whole path.
  std::error_code ec;
  if (!options.snapshotFolder.empty()) std::filesystem::create_directory(options.snapshotFolder, ec);
  status = RunMovie(in.host, xtras, options);
  kelvora::host::BreakListRings();  // the movie's lists that held one another
  return status;
}

int ReplCommand(Invocation& in) {
  const auto xtras = LoadAll(in.host, XtraFolders(in.line.xtraFolders));
  int status = kExitOk;
  if (!Prepare(in, &status)) return status;
  status = RunRepl(in.host, xtras, std::cin, in.line.options);
  kelvora::host::BreakListRings();
  return status;
}

// The commands, one row each: the usage, each command's help and the
// dispatch come from these rows.
struct Command {
  const char* name;
  const char* arguments;  // what follows the name in a usage line
  const char* summary;
  int (*run)(Invocation&);
};
const Command kCommandTable[] = {
    {"run", "MOVIE [options]", "play a movie (a Lingo script file)", RunCommand},
    {"repl", "[options]", "a message window: type Lingo, see what `put` answers", ReplCommand},
    {"methods", "", "print the method table of every loaded xtra", MethodsCommand},
    {"sources", "", "list the video digitizers, cameras with their inputs, formats, sizes and rates", ListSourcesCommand},
    {"codecs", "", "list the compressors recordings can use", ListCodecsCommand},
    {"scene", "[options]", "print the test scene's ground truth for a frame", SceneCommand},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommandTable)
    if (name == c.name) return &c;
  return nullptr;
}

void PrintUsage() {
  std::printf("usage: kelvora [--xtras DIR]... COMMAND [ARGUMENTS]\n\ncommands:\n");
  for (const Command& c : kCommandTable) {
    const std::string left = std::string(c.name) + (*c.arguments ? std::string(" ") + c.arguments : "");
    std::printf("  %-21s %s\n", left.c_str(), c.summary);
  }
  std::fputs("\n"
             "kelvora COMMAND --help lists the options of a command.\n"
             "  --help                show this text\n"
             "  --version             show the player's version\n"
             "\n"
             "Xtras are loaded from the --xtras folders, then from the folders in\n"
             "KELVORA_XTRAS (separated by ':'), then from xtras/ beside the player (lib/kelvora/xtras/\n"
             "beside its bin/ once installed).\n"
             "Exit status: 0 done, 1 failed, 2 usage or script error, 130 interrupted.\n",
             stdout);
}

int CommandHelp(const std::string& name) {
  const Command* c = FindCommand(name);
  if (c == nullptr) return Usage("unknown command " + name);
  std::printf("usage: kelvora %s%s: %s\n\noptions:\n", c->name, *c->arguments ? (std::string(" ") + c->arguments).c_str() : "",
              c->summary);
  PrintOptions(name);
  return kExitOk;
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line;
  std::string problem;
  if (!ParseCommandLine(args, &line, &problem)) return Usage(problem);
  if (line.version) {
    std::printf("kelvora %s\n", KELVORA_VERSION);
    return kExitOk;
  }
  if (line.help) {
    if (line.command.empty()) return PrintUsage(), kExitOk;
    return CommandHelp(line.command);
  }
  if (line.words.empty()) return Usage("no command given");
  for (const std::string& folder : line.xtraFolders) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return Usage("--xtras " + folder + ": no such folder");
  }
  const Command* command = FindCommand(line.command);
  if (command == nullptr) return Usage("unknown command " + line.command);
  if (command->run != RunCommand && line.words.size() != 1) return Usage(line.command + " takes no arguments");

  Host host;
  SetSysBeepHandler([](int16_t) { std::fputc('\a', stderr); });
  SetMessageBeepHandler([](unsigned) { std::fputc('\a', stderr); });
  Invocation in{host, line, args, argv[0]};
  return command->run(in);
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
