// kelvora: the Director-style player that hosts the Kelvora xtra.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "player/host/host.h"
#include "player/host/xtras.h"

namespace {

using kelvora::host::Host;
using kelvora::host::XtraLibrary;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintUsage(FILE* to) {
  std::fprintf(to,
               "usage: kelvora [--xtras DIR]... COMMAND\n"
               "\n"
               "commands:\n"
               "  methods      print the method table of every loaded xtra\n"
               "\n"
               "options:\n"
               "  --xtras DIR  also load the xtras in DIR (may be given more than once)\n"
               "  --help       show this text\n"
               "  --version    show the player's version\n"
               "\n"
               "Xtras are loaded from the --xtras folders, then from the folders in\n"
               "KELVORA_XTRAS (separated by ':'), then from xtras/ beside the player.\n");
}

std::string ExecutableFolder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

std::vector<std::string> XtraFolders(const std::vector<std::string>& fromOptions) {
  std::vector<std::string> folders = fromOptions;
  if (const char* path = std::getenv("KELVORA_XTRAS")) {
    std::string all = path;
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
  std::set<std::string> names;
  std::set<std::string> seenFolders;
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

int Methods(Host& host, const std::vector<std::string>& folders) {
  auto libraries = LoadAll(host, folders);
  if (libraries.empty()) {
    std::fprintf(stderr, "kelvora: no xtras found\n");
    return kExitFailure;
  }
  for (const auto& library : libraries) std::fputs(library->methodTable().c_str(), stdout);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> xtraOptions;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return kExitOk;
    }
    if (arg == "--version") {
      std::printf("kelvora %s\n", KELVORA_VERSION);
      return kExitOk;
    }
    if (arg == "--xtras") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kelvora: --xtras needs a folder\n");
        return kExitUsage;
      }
      xtraOptions.push_back(argv[++i]);
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kelvora: unknown option %s\n", arg.c_str());
      PrintUsage(stderr);
      return kExitUsage;
    }
    words.push_back(arg);
  }
  if (words.empty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }

  Host host;
  const std::string& command = words[0];
  if (command == "methods" && words.size() == 1) return Methods(host, XtraFolders(xtraOptions));
  std::fprintf(stderr, "kelvora: unknown command %s\n", command.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}
