/*
 * Runs the player again as a child process, one child per source, and tells how the runs ended.
 * PlanBatch gives the sources distinct folders. RunBatch works through that plan: it starts
 * children through Start while there is room, waits for one to end, then fills the freed place.
 * The signal handler and the loop share gStopSignal: the handler sets it, and the loop reads it to
 * stop starting runs and to choose the exit status.
 */
#include "player/movie/batch.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

extern char** environ;

namespace kelvora::player {

namespace {

namespace fs = std::filesystem;

// A signal can arrive in the middle of a library call, so the handler does no more than store its
// number, in a type that may be written there.
volatile sig_atomic_t gStopSignal = 0;
void NoteStop(int signal) { gStopSignal = signal; }

// Ctrl-C, SIGTERM and SIGHUP stop the batch: no further run starts, and
// the runs going are told (Ctrl-C from a terminal reaches them by itself).
void CatchStops() {
  // These replace the handlers main set, which end the process at once. The flags stay zero:
  // without SA_RESTART a signal makes a blocked waitpid return EINTR, which is how RunBatch wakes
  // to see the stop.
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

// The run's output, both streams, in the job's folder; never through a
// final symbolic link.
pid_t Start(const std::string& player, const std::vector<std::string>& args, const BatchJob& job, std::string* why) {
  std::error_code ec;
  fs::create_directories(job.folder, ec);
  if (ec) {
    *why = "cannot make " + job.folder + ": " + ec.message();
    return -1;
  }
  const std::string output = (fs::path(job.folder) / "output.txt").string();
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = output + ": " + std::strerror(errno);
    return -1;
  }
  std::vector<std::string> words = {player, "run"};
  words.insert(words.end(), args.begin(), args.end());
  // A file is found from where the batch started; `scene` and devices stand as they are.
  std::error_code missing;
  const std::string source = fs::exists(job.source, missing) ? fs::absolute(job.source).string() : job.source;
  // With a single --source the child takes RunCommand's one-movie path and starts no batch of its
  // own.
  words.insert(words.end(), {"--source", source, "--workdir", job.folder});
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so words must stay unchanged until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  // Both streams share one open file and its write position, so neither overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  // Without a terminal on stdin, a dialog that has no answers file is cancelled instead of waiting
  // for a key.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, player.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (error != 0) {
    *why = "cannot start " + player + ": " + std::strerror(error);
    return -1;
  }
  return pid;
}

}  // namespace

int AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

std::vector<BatchJob> PlanBatch(const std::vector<std::string>& sources, const std::string& resultsFolder) {
  std::vector<BatchJob> plan;
  std::set<std::string> taken;
  for (const std::string& s : sources) {
    std::string name = fs::path(s).filename().string();
    if (name.empty() || name == "." || name == "..") name = "source";
    std::string folder = name;
    // Sources a/clip.mp4 and b/clip.mp4 get the folders clip.mp4 and clip.mp4-2; a third would get
    // clip.mp4-3.
    for (int k = 2; !taken.insert(folder).second; ++k) folder = name + "-" + std::to_string(k);
    plan.push_back({s, (fs::path(resultsFolder) / folder).string()});
  }
  return plan;
}

int RunBatch(const std::string& player, const std::vector<std::string>& args, const std::vector<BatchJob>& plan,
             int jobs) {
  CatchStops();
  std::map<pid_t, const BatchJob*> running;
  size_t next = 0, done = 0, failed = 0;
  auto report = [&](const BatchJob& job, int status, const std::string& problem) {
    if (status == 0) {
      ++done;
      std::fprintf(stderr, "kelvora: %s: done, in %s\n", job.source.c_str(), job.folder.c_str());
    } else {
      ++failed;
      std::fprintf(stderr, "kelvora: %s: failed (%s), see %s/output.txt\n", job.source.c_str(), problem.c_str(),
                   job.folder.c_str());
    }
  };
  while (next < plan.size() || !running.empty()) {
    // A jobs value of 0 or less counts as 1; with a limit of 0 nothing would start.
    while (!gStopSignal && next < plan.size() && running.size() < size_t(std::max(1, jobs))) {
      const BatchJob& job = plan[next++];
      std::string why;
      const pid_t pid = Start(player, args, job, &why);
      if (pid < 0) report(job, 1, why);
      else running[pid] = &job;
    }
    if (running.empty()) break;
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno != EINTR) break;
      if (gStopSignal == SIGTERM || gStopSignal == SIGHUP)  // a terminal's Ctrl-C reaches the runs by itself
        for (const auto& [child, job] : running) kill(child, gStopSignal);
      continue;
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    // The reference is to the plan's element, not the map's entry, so it outlives the erase.
    const BatchJob& job = *it->second;
    running.erase(it);
    if (WIFEXITED(status)) report(job, WEXITSTATUS(status), "status " + std::to_string(WEXITSTATUS(status)));
    else report(job, 1, std::string("ended by signal ") + strsignal(WTERMSIG(status)));
  }
  const size_t notRun = plan.size() - done - failed;
  const std::string rest = notRun ? ", " + std::to_string(notRun) + " not run" : "";
  std::fprintf(stderr, "kelvora: %zu files: %zu done, %zu failed%s\n", plan.size(), done, failed, rest.c_str());
  // A stop outranks the results: SIGINT (2) gives 130, SIGTERM (15) gives 143.
  if (gStopSignal) return 128 + gStopSignal;
  return failed ? 1 : 0;
}

}  // namespace kelvora::player
