// One movie played over many files: `kelvora run MOVIE --source a.mp4
// --source b.mp4 ...` runs the player once per file, as many at a time as
// asked, each in a folder of its own under the results folder (where the
// movie's files land, with the run's output in output.txt), and says how
// each went and how they all went.
#pragma once

#include <string>
#include <vector>

namespace kelvora::player {

struct BatchJob {
  std::string source;  // the file, as given
  std::string folder;  // where its run works, under the results folder
};

// The jobs' folders: each file's name, made distinct where two share one.
std::vector<BatchJob> PlanBatch(const std::vector<std::string>& sources, const std::string& resultsFolder);

// Runs `player run ARGS --source S --workdir F` for each job, at most
// `jobs` at a time. Returns 0 when every run ended with 0, 1 when one did
// not, 130 or 143 when a signal stopped the batch (runs already going are
// stopped too and waited for).
int RunBatch(const std::string& player, const std::vector<std::string>& args, const std::vector<BatchJob>& plan,
             int jobs);

// The processors this process may run on: the default number of jobs.
int AvailableCores();

}  // namespace kelvora::player
