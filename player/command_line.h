// The player's command line. Each option is one row: its words, their
// range, its default, its help, the commands that take it and where its
// value goes; one parser reads every option from its row, and the help
// and the errors come from the rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/movie/movie_player.h"

namespace kelvora::player {

// What the command line said: the command, the other words, and each
// option's values.
struct CommandLine {
  std::string command;  // the first word that is no option's value
  bool help = false, version = false;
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

// Reads the arguments (without the program's name) into *line; false with
// the problem, said as a usage error, when an option is unknown to the
// command or its values are not what it takes.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* problem);

// The options the command takes, a line each, as its --help lists them.
void PrintOptions(const std::string& command);

// The files and folders the options name, checked before anything runs;
// "" when all are there, else the problem.
std::string CheckPaths(const RunOptions& o);

}  // namespace kelvora::player
