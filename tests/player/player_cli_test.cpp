// The kelvora command line, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/shell.h"
#include "tests/temporary_folder.h"

namespace {

using kelvora::testing::TemporaryFolder;

using Outcome = kelvora::testing::ShellRun;

Outcome Kelvora(const std::string& args) {
  return kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " " + args + " 2>/dev/null");
}

TEST(PlayerCliTest, MethodsPrintsTheRegisteredTableOfTheXtraBesideThePlayer) {
  std::ifstream expected(std::string(KELVORA_TEST_DATA) + "/method_table.txt");
  std::stringstream text;
  text << expected.rdbuf();
  const Outcome run = Kelvora("methods");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, text.str());
}

TEST(PlayerCliTest, UsageErrorsExitWithTwoAndHelpWithZero) {
  EXPECT_EQ(Kelvora("").status, 2);
  EXPECT_EQ(Kelvora("--no-such-option").status, 2);
  EXPECT_EQ(Kelvora("no-such-command").status, 2);
  EXPECT_EQ(Kelvora("--xtras").status, 2);
  const Outcome help = Kelvora("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: kelvora"), std::string::npos);
  EXPECT_EQ(Kelvora("--version").out.rfind("kelvora ", 0), 0u);
}

}  // namespace

namespace {

// Every option's value is checked before anything runs, and the problem is
// named: nothing is played, and no folder is made on the way.
TEST(PlayerCliTest, OptionValuesAreCheckedAtStartUp) {
  const TemporaryFolder temporary;
  const std::string folder = temporary.path().string();
  const std::string movie = folder + "/m.ls";
  std::ofstream(movie) << "on startMovie\n  put \"ran\"\nend\n";
  struct Case {
    std::string options;
    const char* said;
  } cases[] = {
      {"--stage 4294967297x10", "--stage needs WxH"},
      {"--stage 640x-480", "--stage needs WxH"},
      {"--stage 640x0", "--stage needs WxH"},
      {"--stage 8193x8", "--stage needs WxH"},
      {"--snapshot-every 0 " + folder + "/frames", "--snapshot-every needs N DIR"},
      {"--frames 99999999999999999999", "--frames needs N"},
      {"--frames 12abc", "--frames needs N"},
      {"--jobs 0", "--jobs needs N (N from 1 to 1024)"},
      {"--jobs 1025", "--jobs needs N (N from 1 to 1024)"},
      {"--framerate 0", "--framerate needs N"},
      {"--framerate 1000.5", "--framerate needs N"},
      {"--cast " + folder + "/none", "no such folder"},
      {"--answers " + folder + "/none.txt", "no such file"},
      {"--snapshot " + folder + "/none/x.png", "its folder does not exist"},
      {"--snapshot-every 1 " + folder + "/none/deeper", "does not exist and cannot be made there"},
      // Typos and values that are options.
      {"--frame 10", "no option --frame for run; did you mean --frames?"},
      {"--framse 10", "no option --framse for run; did you mean --frames?"},  // two edits away
      {"--snapshot-every 10 --headless", "--snapshot-every needs N DIR"},
      {"--size 10x10", "no option --size for run"},
      {"--xtras " + folder + "/none", "no such folder"},
      {"--memory-limit 15M", "--memory-limit needs SIZE (a size such as 512M or 2G, at least 16M)"},
      {"--memory-limit lots", "--memory-limit needs SIZE"},
      {"--memory-limit 2X", "--memory-limit needs SIZE"},
      {"--memory-limit 99999999999T", "--memory-limit needs SIZE"},
  };
  // Each run is bounded (--frames 1 before the option tried), so a value
  // wrongly taken fails at once instead of playing on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome run = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " run " + movie +
                                                   " --headless --frames 1 " + c.options + " 2>&1");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("-- \"ran\""), std::string::npos) << run.out;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/none"));
  EXPECT_FALSE(std::filesystem::exists("--headless"));
  // The ends of the ranges are taken.
  for (const std::string& options : {std::string("--stage 8192x8"), std::string("--stage 1x1"),
                                     "--snapshot-every 1 " + folder + "/frames", std::string("--jobs 1"),
                                     std::string("--jobs 1024"), std::string("--framerate 1000"),
                                     std::string("--memory-limit 16M"), std::string("--memory-limit 1.5G"),
                                     std::string("--framerate 30000/1001")}) {
    SCOPED_TRACE(options);
    const Outcome run = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " run " + movie +
                                                   " --headless --frames 1 " + options + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("-- \"ran\""), std::string::npos) << run.out;
  }
  const Outcome far = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " run " + movie + " --fxxxes 1 2>&1");
  EXPECT_EQ(far.out.find("did you mean"), std::string::npos) << far.out;  // three edits away: no guess
}

// --seed repeats a run's random numbers; another seed gives others.
TEST(PlayerCliTest, TheSeedRepeatsTheRandomNumbers) {
  const TemporaryFolder temporary;
  const std::string movie = temporary.File("random.ls");
  std::ofstream(movie) << "on startMovie\n  l = []\n  repeat with i = 1 to 20\n    append l, random(1000)\n"
                          "  end repeat\n  put l\nend\n";
  const Outcome first = Kelvora("run " + movie + " --headless --frames 0 --seed 7");
  const Outcome again = Kelvora("run " + movie + " --headless --frames 0 --seed 7");
  const Outcome other = Kelvora("run " + movie + " --headless --frames 0 --seed 8");
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.out.rfind("-- [", 0), 0u) << first.out;
  EXPECT_EQ(first.out, again.out);
  EXPECT_NE(first.out, other.out);
}

TEST(PlayerCliTest, LargeFloatsPrintEveryDigit) {
  const TemporaryFolder temporary;
  const std::string movie = temporary.File("float.ls");
  std::ofstream(movie) << "on startMovie\n  put 1e300\n  put -2.5e20\nend\n";
  const Outcome run = Kelvora("run " + movie + " --headless --frames 0");
  // The double nearest 1e300, all 301 digits of it, and back to itself.
  const size_t end = run.out.find('\n');
  ASSERT_NE(end, std::string::npos) << run.out;
  const std::string big = run.out.substr(3, end - 3);
  EXPECT_EQ(big.size(), 301u + 5u) << big;
  EXPECT_EQ(std::stod(big), 1e300);
  EXPECT_EQ(run.out.substr(end + 1), "-- -250000000000000000000.0000\n");
}

}  // namespace

namespace {

// An expression of 400 000 terms is refused as too deep, and its syntax
// tree goes without the player running out of stack.
TEST(PlayerCliTest, AnExpressionTooLongToEvaluateIsAScriptError) {
  const TemporaryFolder temporary;
  const std::string movie = temporary.File("long.ls");
  {
    std::ofstream out(movie);
    out << "on startMovie\n  x = 1";
    for (int i = 1; i < 400000; ++i) out << "+1";
    out << "\n  put x\nend\n";
  }
  const Outcome run = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " run " + movie + " --headless --frames 0 2>&1");
  EXPECT_EQ(run.status, 2) << run.out.substr(0, 300);
  EXPECT_NE(run.out.find("nests too deeply"), std::string::npos) << run.out.substr(0, 300);
}

}  // namespace

namespace {

// Each command has its own help, and a headless run ends with one line
// saying how many frames it played and how fast.
// A call of a name one or two edits from a known one says which was
// likely meant: the movie's handlers, the built-ins, the xtra's methods.
TEST(PlayerCliTest, MistypedNamesSuggestTheNearestKnownName) {
  const TemporaryFolder temporary;
  const struct {
    const char* call;
    const char* said;
  } cases[] = {
      {"trackTheBal()", "handler not defined: trackTheBal; did you mean trackTheBall?"},
      {"put cuont([1])", "handler not defined: cuont; did you mean count?"},
      {"k.trackColour(4, [])", "the xtra Kelvora has no method trackColour; did you mean TrackColors?"},
      {"k.Nothing()", "the xtra Kelvora has no method Nothing\n"},
      {"zzzz()", "handler not defined: zzzz\n"},
  };
  for (const auto& c : cases) {
    const std::string movie = temporary.File("typo.ls");
    std::ofstream(movie) << "on startMovie\n  k = new(xtra \"Kelvora\")\n  " << c.call
                         << "\nend\non trackTheBall\nend\n";
    const Outcome run = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " run " + movie +
                                                   " --headless --frames 0 2>&1");
    EXPECT_EQ(run.status, 2) << c.call;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
  }
}

// --warn names the place, the method, the argument and what it should
// be, once for each place, and changes no answer.
TEST(PlayerCliTest, WarnSaysOnceWhereACallIsAmissAndChangesNoAnswer) {
  const TemporaryFolder temporary;
  const std::string movie = temporary.File("warn.ls");
  std::ofstream(movie) << R"(on startMovie
  k = new(xtra "Kelvora")
  put k.GetColors([point(1, 1)])
  k.InitVideo(1, rect(0, 0, 64, 48), 0)
  repeat with i = 1 to 3
    put k.TrackColors(4, [[255, 0, 0]])
  end repeat
  put k.CountColorPixels([255, 0, 0, 90, rect(0, 0, 10, 10)])
  put k.ShowVideo([rect(0, 0, 64, 48)])
  put k.GrabSomeFrames(1)
  put k.Flip(1, 0, 5)
  put k.GetColors([point(1, 1), 7])
  put k.CountColorPixels([[255, 0, 0, 90.5, rect(0, 0, 10, 10)]])
  k.CleanUp()
  put k.GetColors([point(1, 1)])
end
)";
  const std::string run = std::string(KELVORA_PLAYER) + " run " + movie + " --headless --frames 0 --source scene";
  const Outcome plain = kelvora::testing::RunShell(run + " 2>" + temporary.File("plain.txt"));
  const Outcome warned = kelvora::testing::RunShell(run + " --warn 2>" + temporary.File("warned.txt"));
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.out, plain.out);
  std::ifstream said(temporary.File("warned.txt"));
  std::vector<std::string> warnings;
  for (std::string line; std::getline(said, line);)
    if (line.rfind("kelvora: warning: ", 0) == 0) warnings.push_back(line.substr(line.find("warn.ls:")));
  const std::vector<std::string> expected = {
      "warn.ls:3:8: GetColors is called before InitVideo: it has no video to work on and answers as it does without",
      "warn.ls:6:10: TrackColors: argument 2, item 1 (it has 3 items, not 4): expected a list of [R, G, B, searchRect] entries",
      "warn.ls:8:8: CountColorPixels: argument 1, item 1: expected a list of [R, G, B, similarity, searchRect] entries",
      "warn.ls:9:8: ShowVideo: argument 1, its items come in groups of 2: expected a list of rects in pairs: [sourceRect, targetRect, ...]",
      "warn.ls:10:8: GrabSomeFrames: argument 2 is missing: expected the number of frames",
      "warn.ls:11:8: Flip takes 2 arguments; the other 1 is not read",
      "warn.ls:12:8: GetColors: argument 1, item 2: expected a list of points",
      "warn.ls:15:8: GetColors is called before InitVideo: it has no video to work on and answers as it does without",
  };
  EXPECT_EQ(warnings, expected);
}

// Without a camera, `sources` says what to check rather than pointing at
// itself.
TEST(PlayerCliTest, SourcesWithoutACameraSaysWhatToCheck) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec))
    if (entry.path().filename().string().rfind("video", 0) == 0) GTEST_SKIP() << "this machine has " << entry.path();
  const Outcome sources = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " sources 2>&1");
  EXPECT_EQ(sources.status, 0);
  EXPECT_NE(sources.out.find("No camera found: the kernel has made no /dev/video* device."), std::string::npos)
      << sources.out;
  EXPECT_EQ(sources.out.find("kelvora sources"), std::string::npos) << sources.out;
}

TEST(PlayerCliTest, CommandsHaveTheirOwnHelpAndHeadlessRunsSayHowTheyWent) {
  const Outcome help = Kelvora("run --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--snapshot-every N DIR"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("--size"), std::string::npos) << help.out;  // the scene's, not run's
  EXPECT_NE(Kelvora("scene --help").out.find("--frame N"), std::string::npos);

  const TemporaryFolder temporary;
  const std::string movie = temporary.File("summary.ls");
  std::ofstream(movie) << "on exitFrame\nend\n";
  const Outcome run = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " run " + movie +
                                                 " --headless --step --frames 5 2>&1 >/dev/null");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("kelvora: 5 frames in ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(" frames per second\n"), std::string::npos) << run.out;
  // --window where no window can open is an error with the reason; with
  // no option the run goes on headless.
  const std::string noDisplay = "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:9999 ";
  // A placement asks for a window just as --window does: a piece meant
  // for a screen never plays unseen.
  for (const char* asking : {"--window", "--fullscreen", "--display 0", "--window-size 640x480"}) {
    const Outcome window = kelvora::testing::RunShell(noDisplay + KELVORA_PLAYER + " run " + movie + " " + asking +
                                                      " --frames 2 2>&1");
    EXPECT_EQ(window.status, 1) << asking << ": " << window.out;
    EXPECT_NE(window.out.find("cannot open a window: "), std::string::npos) << window.out;
  }
  const Outcome both = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " run " + movie +
                                                  " --headless --fullscreen --frames 2 2>&1");
  EXPECT_EQ(both.status, 1) << both.out;
  EXPECT_NE(both.out.find("--headless has none"), std::string::npos) << both.out;
  EXPECT_EQ(kelvora::testing::RunShell(noDisplay + KELVORA_PLAYER + " run " + movie + " --frames 2 2>&1").status, 0);
}

}  // namespace
