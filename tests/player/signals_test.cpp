// The message window and the signals: a pipe and a terminal as input,
// Ctrl-C stopping a loop or an entry, SIGTERM and SIGHUP wherever the
// player waits, and a batch's runs ended by a signal.
#include "tests/player/player_fixture.h"

namespace kelvora::testing {
namespace {

TEST_F(PlayerMovieTest, TheMessageWindowReadsAPipe) {
  const std::string input = Write("input.txt",
                                  "x = 20\n"
                                  "put x + 1\n"
                                  "on twice a\n"
                                  "  return a * 2\n"
                                  "end\n"
                                  "put twice(x)\n"
                                  "k = new(xtra \"Kelvora\")\n"
                                  "put k.InitVideo(0, rect(0, 0, 8, 8), 0)\n"
                                  "put noSuch(1)\n"
                                  "put \"still here\"\n");
  const Outcome run = Shell(Player() + " repl < " + input + " 2>/dev/null");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "-- 21\n-- 40\n-- 0\n-- \"still here\"\n");
}

TEST_F(PlayerMovieTest, CtrlCStopsARunawayLoopAndStopMovieStillRuns) {
  const std::string movie = Write("runaway.ls", R"(
on exitFrame
  put "looping"
  repeat while TRUE
  end repeat
end
on stopMovie
  put "stopped"
end
)");
  const std::string out = (folder / "out").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    freopen(out.c_str(), "w", stdout);
    execl(KELVORA_PLAYER, "kelvora", "run", movie.c_str(), "--headless", nullptr);
    _exit(127);
  }
  // Wait until the loop runs, then interrupt it.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::stringstream s;
    s << std::ifstream(out).rdbuf();
    if (s.str().find("looping") != std::string::npos) break;
  }
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  std::stringstream s;
  s << std::ifstream(out).rdbuf();
  EXPECT_EQ(s.str(), "-- \"looping\"\n-- \"stopped\"\n");
}

// Ctrl-C, SIGTERM and SIGHUP (a closed terminal or SSH session) end the
// xtra's own long loops and movies without an exitFrame handler within
// moments, stopMovie runs, and a timed recording so stopped is a complete
// movie; a hang-up ends with its own status, 129.
TEST_F(PlayerMovieTest, InterruptsEndLongLoopsOfTheXtraAndMoviesWithoutExitFrame) {
  auto recording = [](const std::string& file) {
    return "global k\non startMovie\n  k = new(xtra \"Kelvora\")\n  k.InitVideo(1, rect(0, 0, 64, 48), 0)\n"
           "  put \"ready\"\n  k.Record(\"" + file + "\", 20, 1, 1)\n  put \"recorded\"\nend\n"
           "on stopMovie\n  put \"stopped\"\n  k.CleanUp()\nend\n";  // the timed loop is under way 0.5 s after "ready"
  };
  const std::string interrupted = (folder / "stopped.mov").string(), hungUp = (folder / "hung up.mov").string();
  struct Case {
    const char* name;
    std::string text;
    int signal, status;
    std::string file;  // a recording that must be whole
  } cases[] = {
      {"a timed recording", recording(interrupted), SIGINT, 130, interrupted},
      {"a timed recording, hung up", recording(hungUp), SIGHUP, 129, hungUp},
      {"averaging frames", "on startMovie\n  k = new(xtra \"Kelvora\")\n  k.InitVideo(1, rect(0, 0, 640, 480), 0)\n"
                           "  put \"ready\"\n  k.GrabSomeFrames(1, 2147483647)\n  k.CleanUp()\nend\n", SIGTERM, 130, ""},
      {"no exitFrame", "on startMovie\n  put \"ready\"\nend\non keyDown\n  put \"key\"\nend\n", SIGINT, 130, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = Write("long.ls", c.text);
    const Signalled run = SignalWhenReady(Player() + " run " + movie + " --headless --source scene", c.signal, 3.0);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_TRUE(run.inTime) << run.out;
    EXPECT_EQ(run.out.find("recorded"), std::string::npos) << run.out;  // the handler was stopped too
    if (c.file.empty()) continue;
    EXPECT_NE(run.out.find("stopped"), std::string::npos) << run.out;
    const Outcome probe =
        Shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + c.file + "'");
    EXPECT_EQ(probe.status, 0) << probe.out;
    EXPECT_GT(std::atoi(probe.out.c_str()), 0) << probe.out;
  }
}

// In the message window Ctrl-C stops the running entry and the window
// reads on; at the prompt it ends nothing.
TEST_F(PlayerMovieTest, CtrlCInTheMessageWindowStopsTheEntryNotTheWindow) {
  const Signalled running = SignalWhenReady(Player() + " repl --headless", SIGINT, 3.0,
                                            "put \"ready\"\nrepeat while TRUE\nend repeat\nput \"after\"\n");
  // The window went on to the next entry, then ended at the end of its input.
  EXPECT_EQ(running.status, 0) << running.out;
  EXPECT_NE(running.out.find("-- \"after\""), std::string::npos) << running.out;
  const Signalled waiting = SignalWhenReady(Player() + " repl --headless", SIGINT, 3.0, "put \"ready\"\n",
                                            "put \"after\"\n");
  EXPECT_EQ(waiting.status, 0) << waiting.out;
  EXPECT_NE(waiting.out.find("-- \"after\""), std::string::npos) << waiting.out;
}

// A service manager's stop always stops the player: SIGTERM ends the
// message window at its prompt; a stopMovie that never returns is ended
// after a short while; a player waiting on a pipe that nothing writes to
// yet (the movie's own script, read from a pipe) ends on Ctrl-C too, even
// started in the background, where shells ignore Ctrl-C for it. A pipe as
// the movie's video source is refused at once, never waited on.
TEST_F(PlayerMovieTest, SignalsEndThePlayerWhereverItWaits) {
  const Signalled prompt = SignalWhenReady(Player() + " repl --headless", SIGTERM, 3.0, "put \"ready\"\n");
  EXPECT_EQ(prompt.status, 143) << prompt.out;
  EXPECT_TRUE(prompt.inTime) << prompt.out;
  // The message window fed from a pipe (as under a supervisor) ends on
  // SIGTERM or SIGHUP at once, not by the two-second deadline, and its
  // open recording is finished.
  for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    const std::string take = (folder / ("window " + std::to_string(signal) + ".mov")).string();
    const Signalled piped = SignalWhenReady(
        Player() + " repl --headless --source scene", signal, 1.5,
        "k = new(xtra \"Kelvora\")\nk.InitVideo(1, rect(0, 0, 64, 48), 0)\nk.Record(\"" + take +
            "\", 0, 0, 1)\nrepeat with i = 1 to 10\n  k.GrabOneFrame()\nend repeat\nput \"ready\"\n",
        "", true);
    EXPECT_EQ(piped.status, status) << piped.out;
    EXPECT_TRUE(piped.inTime) << piped.out;
    EXPECT_EQ(piped.out.find("did not close down in time"), std::string::npos) << piped.out;
    const Outcome probe =
        Shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + take + "'");
    EXPECT_EQ(probe.status, 0) << signal << ": " << probe.out;
    EXPECT_GT(std::atoi(probe.out.c_str()), 0) << signal << ": " << probe.out;
  }

  const std::string stuck = Write("stuck.ls", "on startMovie\n  put \"ready\"\nend\non exitFrame\nend\n"
                                              "on stopMovie\n  repeat while TRUE\n  end repeat\nend\n");
  const Signalled closing = SignalWhenReady(Player() + " run " + stuck + " --headless", SIGTERM, 10.0);
  EXPECT_EQ(closing.status, 143) << closing.out;
  EXPECT_NE(closing.out.find("did not close down in time after the signal"), std::string::npos) << closing.out;

  const std::string pipe = (folder / "source.mov").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const Outcome refused = Shell("timeout 60 " + Player() + " run " + stuck + " --headless --source " + pipe + " 2>&1");
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find(pipe + ": it is a pipe"), std::string::npos) << refused.out;
  FILE* shell = popen(("sh -c '" + Player() + " run " + pipe + " --headless >/dev/null 2>&1 & echo $!; wait $!; " +
                       "echo status $?'")
                          .c_str(),
                      "r");
  ASSERT_NE(shell, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, shell), nullptr);
  const pid_t player = pid_t(std::atoi(line));
  // Signalled once it waits in the pipe's open for a writer.
  for (std::string wchan; wchan != "wait_for_partner";) {
    std::ifstream in("/proc/" + std::to_string(player) + "/wchan");
    if (!in) break;  // it ended before that: the status below says how
    std::getline(in, wchan);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(player, SIGINT);
  ASSERT_NE(fgets(line, sizeof line, shell), nullptr);
  pclose(shell);
  EXPECT_EQ(std::string(line), "status 130\n");
}

// The movie of the batch tests below: says it started (a file in its run's
// folder), then holds until the test says go (a file "go" there).
const char kHoldMovie[] = R"(
on startMovie
  f = new(xtra "FileIO")
  f.createFile("started")
  repeat with i = 1 to 100000000
    g = new(xtra "FileIO")
    g.openFile("go", 1)
    if g.status() = 0 then exit repeat
  end repeat
end
)";

// At its end a batch test lets every run of kHoldMovie go, so a failed
// test leaves no run holding.
struct ReleaseRuns {
  fs::path out;
  ~ReleaseRuns() {
    for (const char* run : {"scene", "scene-2", "scene-3"}) {
      std::error_code ec;
      fs::create_directories(out / run, ec);
      std::ofstream(out / run / "go");
    }
  }
};

bool WaitForFile(const fs::path& file) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(file))
    if (std::chrono::steady_clock::now() > until) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return true;
}

// A batch runs no more than --jobs at once; a run ended by a signal is a
// failure, and the batch's status says so.
TEST_F(PlayerMovieTest, ABatchRunsJobsAtATimeAndARunEndedByASignalFails) {
  const std::string movie = Write("hold.ls", kHoldMovie);
  const fs::path out = folder / "out", log = folder / "batch.txt";
  const ReleaseRuns release{out};
  Shell("(cd " + folder.string() + " && " + Player() + " run hold.ls --headless --frames 1 --jobs 2 --results " +
        out.string() + " --source scene --source scene --source scene > " + log.string() + " 2>&1; echo status $? >> " +
        log.string() + ") >/dev/null 2>&1 &");
  ASSERT_TRUE(WaitForFile(out / "scene" / "started"));
  ASSERT_TRUE(WaitForFile(out / "scene-2" / "started"));
  EXPECT_FALSE(fs::exists(out / "scene-3" / "started")) << "a third run started beside --jobs 2";
  // The first run killed; the third starts in its place.
  Shell("pkill -KILL -f -- '--workdir " + (out / "scene").string() + "$'");
  ASSERT_TRUE(WaitForFile(out / "scene-3" / "started"));
  std::ofstream(out / "scene-2" / "go");
  std::ofstream(out / "scene-3" / "go");
  ASSERT_TRUE(WaitForText(log.string(), "\nstatus "));  // the shell's line, after the batch's own
  const std::string said = Shell("cat " + log.string()).out;
  EXPECT_NE(said.find("kelvora: scene: failed (ended by signal Killed), see " + (out / "scene").string()),
            std::string::npos) << said;
  EXPECT_NE(said.find("kelvora: 3 files: 2 done, 1 failed\n"), std::string::npos) << said;
  EXPECT_NE(said.find("status 1\n"), std::string::npos) << said;
}

// A pipe among a batch's files fails that run at once, with its reason,
// and the others are played: the batch ends.
TEST_F(PlayerMovieTest, APipeAmongABatchsFilesFailsAloneAndTheBatchEnds) {
  const std::string clip = (folder / "clip.mov").string(), pipe = (folder / "pipe.mov").string();
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=10 -frames:v 3 -c:v png " + clip).status, 0);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Write("grab.ls", "on exitFrame\n  global k\n  if voidp(k) then\n    k = new(xtra \"Kelvora\")\n"
                   "    k.InitVideo(1, rect(0, 0, 32, 24), 0)\n  end if\n  k.GrabOneFrame()\nend\n");
  const Outcome run = Shell("cd " + folder.string() + " && timeout 120 " + Player() + " run grab.ls --headless --step "
                            "--results out --source " + clip + " --source " + pipe + " --source " + clip + " 2>&1");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("kelvora: 3 files: 2 done, 1 failed\n"), std::string::npos) << run.out;
  EXPECT_NE(Shell("cat " + (folder / "out" / "pipe.mov" / "output.txt").string()).out.find("it is a pipe"),
            std::string::npos);
}

// SIGTERM (or SIGHUP) stops a batch: the run going is told, no further
// run starts, and the batch ends with the signal's status, 143 (or 129).
TEST_F(PlayerMovieTest, SigtermStopsABatchWithItsStatus) {
  for (const auto& [signal, status] : {std::pair{"TERM", "143"}, std::pair{"HUP", "129"}}) {
    SCOPED_TRACE(signal);
    const std::string movie = Write("hold.ls", kHoldMovie);
    const fs::path out = folder / ("out-" + std::string(signal)), log = folder / "batch.txt", pid = folder / "batch.pid";
    fs::remove(log), fs::remove(pid);
    const ReleaseRuns release{out};
    Shell("(cd " + folder.string() + " && { " + Player() + " run hold.ls --headless --frames 1 --jobs 1 --results " +
          out.string() + " --source scene --source scene > " + log.string() + " 2>&1 & echo $! > " + pid.string() +
          "; wait $!; echo status $? >> " + log.string() + "; }) >/dev/null 2>&1 &");
    ASSERT_TRUE(WaitForFile(out / "scene" / "started"));
    ASSERT_TRUE(WaitForText(pid.string(), "\n"));
    Shell("kill -" + std::string(signal) + " $(cat " + pid.string() + ")");
    ASSERT_TRUE(WaitForText(log.string(), "\nstatus "));  // the shell's line, after the batch's own
    const std::string said = Shell("cat " + log.string()).out;
    EXPECT_NE(said.find("kelvora: 2 files: 0 done, 1 failed, 1 not run\n"), std::string::npos) << said;
    EXPECT_NE(said.find("status " + std::string(status) + "\n"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(out / "scene-2" / "started")) << said;
  }
}

// On a terminal the message window edits lines and keeps their history
// (here: the arrow key brings back an earlier entry), and Ctrl-C stops a
// running entry; a terminal run under tmux, as a person types.
TEST_F(PlayerMovieTest, OnATerminalTheMessageWindowEditsLinesAndKeepsHistory) {
  ASSERT_EQ(Shell("command -v tmux >/dev/null && echo yes").out, "yes\n") << "tmux comes with scripts/install-deps.sh";
  const std::string session = "kelvora-test-" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + session + " ";
  ASSERT_EQ(Shell(tmux + "new-session -d -x 100 -y 20 '" + Player() + " repl --headless'").status, 0);
  auto keys = [&](const std::string& k) {
    Shell(tmux + "send-keys " + k);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  keys("'put 20 + 22' Enter");
  keys("'x = 1' Enter");
  keys("Up Up Enter");  // the entry before the last, again
  keys("'repeat while TRUE' Enter 'end repeat' Enter");
  keys("C-c");
  keys("'put \"alive\"' Enter");
  // A slow build may still be at work: wait for the last answer.
  std::string screen;
  for (int i = 0; i < 100; ++i) {
    screen = Shell(tmux + "capture-pane -p").out;
    if (screen.find("-- \"alive\"") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Shell(tmux + "kill-server");
  EXPECT_NE(screen.find("-- 42\n> x = 1\n> put 20 + 22\n-- 42"), std::string::npos) << screen;
  EXPECT_NE(screen.find(". end repeat"), std::string::npos) << screen;  // the prompt of an unfinished entry
  EXPECT_NE(screen.find("interrupted"), std::string::npos) << screen;
  EXPECT_NE(screen.find("-- \"alive\""), std::string::npos) << screen;
}

}  // namespace
}  // namespace kelvora::testing
