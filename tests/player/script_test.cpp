// Lingo scripts as tests: each tests/lingo/*.ls file and each example movie
// of examples/ is played by the real player, in a working folder of its
// own, and what `put` prints must match its `-- expect:` lines, in order.
// Other comment lines of the file say how it is run:
//   -- args: ...            options for `kelvora run` (default below)
//   -- expect-status: N     the exit status (default 0)
//   -- expect-error: TEXT   a line of standard error contains TEXT
//   -- expect-movie: FILE FRAMES SECONDS
//                           the run left the movie FILE (in its working
//                           folder) with FRAMES video frames lasting SECONDS
//   -- expect-osc: PORT ADDRESS COUNT
//                           COUNT OSC messages to ADDRESS arrived on the
//                           loopback address's UDP port PORT; a PORT of
//                           pref:NAME is a free port the test takes, given
//                           to the movie as its preference NAME
//   -- expect-osc-last: ADDRESS ARGS
//                           the last message to ADDRESS had these arguments
//                           (integers, floats as %g, strings), spaced
#include <gtest/gtest.h>
#include <fcntl.h>
#include <lo/lo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <memory>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/shell.h"
#include "tests/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

const char kDefaultArgs[] = "--headless --step --source scene --frames 1";

std::vector<std::string> ScriptFiles() {
  std::vector<std::string> files;
  for (const fs::path& folder : {fs::path(KELVORA_TEST_DATA) / ".." / "lingo", fs::path(KELVORA_EXAMPLES)})
    for (const auto& item : fs::directory_iterator(folder))
      if (item.path().extension() == ".ls") files.push_back(fs::canonical(item.path()).string());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string After(const std::string& line, const std::string& marker) {
  const auto at = line.find(marker);
  if (at == std::string::npos) return {};
  std::string rest = line.substr(at + marker.size());
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
  return rest;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The video frames of a movie file and its duration, from ffprobe.
struct MovieProbe {
  int frames = -1;
  double seconds = -1;
};
MovieProbe ProbeMovie(const fs::path& file) {
  const std::string out = kelvora::testing::RunShell("ffprobe -v error -select_streams v -count_frames -show_entries "
                                                     "stream=nb_read_frames,duration -of csv=p=0 '" +
                                                     file.string() + "' 2>/dev/null")
                              .out;
  MovieProbe p;
  if (std::sscanf(out.c_str(), "%lf,%d", &p.seconds, &p.frames) != 2) return {};
  return p;
}

// Counts the OSC messages to each address that arrive on a UDP port of
// the loopback address while it lives.
class OscCounter {
 public:
  // A null port: a free one, which port() tells.
  explicit OscCounter(const char* port) : server_(lo_server_new_with_proto(port, LO_UDP, nullptr)) {
    if (server_) lo_server_add_method(server_, nullptr, nullptr, Count, this);
  }
  ~OscCounter() {
    if (server_) lo_server_free(server_);
  }
  bool listening() const { return server_ != nullptr; }
  int port() const { return server_ ? lo_server_get_port(server_) : 0; }
  // What has arrived by now, every message the kernel holds read.
  int Received(const std::string& address) {
    while (server_ && lo_server_recv_noblock(server_, 0) > 0) {
    }
    return counts_[address];
  }
  // The arguments of the last message to the address, spaced.
  std::string Last(const std::string& address) {
    Received(address);
    return last_[address];
  }

 private:
  static int Count(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self) {
    auto* counter = static_cast<OscCounter*>(self);
    ++counter->counts_[path];
    std::ostringstream args;
    for (int i = 0; i < argc; ++i) {
      if (i) args << ' ';
      // liblo's arguments need not be aligned for their type: read as bytes.
      switch (types[i]) {
        case 'i': {
          int32_t v;
          std::memcpy(&v, argv[i], sizeof v);
          args << v;
          break;
        }
        case 'f': {
          float v;
          std::memcpy(&v, argv[i], sizeof v);
          args << v;
          break;
        }
        case 's': args << reinterpret_cast<const char*>(argv[i]); break;
        default: args << '?' << types[i];
      }
    }
    counter->last_[path] = args.str();
    return 0;
  }
  lo_server server_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::string> last_;
};

class ScriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptTest, PrintsWhatItExpects) {
  const std::string file = GetParam();
  std::string args = kDefaultArgs;
  int expectedStatus = 0;
  std::vector<std::string> expected, expectedErrors, expectedMovies, expectedOsc, expectedLast;
  for (const std::string& line : Lines(ReadAll(file))) {
    if (line.find("-- expect-movie: ") != std::string::npos) expectedMovies.push_back(After(line, "-- expect-movie: "));
    if (line.find("-- expect-osc: ") != std::string::npos) expectedOsc.push_back(After(line, "-- expect-osc: "));
    if (line.find("-- expect-osc-last: ") != std::string::npos) expectedLast.push_back(After(line, "-- expect-osc-last: "));
    if (line.find("-- args: ") != std::string::npos) args = After(line, "-- args: ");
    if (line.find("-- expect-status: ") != std::string::npos) expectedStatus = std::stoi(After(line, "-- expect-status: "));
    if (line.find("-- expect-error: ") != std::string::npos) expectedErrors.push_back(After(line, "-- expect-error: "));
    if (line.find("-- expect: ") != std::string::npos) expected.push_back(After(line, "-- expect: "));
  }

  const kelvora::testing::TemporaryFolder temporary;
  const fs::path workdir = temporary.path();

  // Listening before the movie runs, so no message is missed.
  std::vector<std::tuple<std::string, int, std::unique_ptr<OscCounter>>> osc;
  for (const std::string& e : expectedOsc) {
    std::istringstream words(e);
    std::string port, address;
    int count = -1;
    words >> port >> address >> count;
    const bool free = port.rfind("pref:", 0) == 0;
    osc.emplace_back(address, count, std::make_unique<OscCounter>(free ? nullptr : port.c_str()));
    const OscCounter& counter = *std::get<2>(osc.back());
    ASSERT_TRUE(counter.listening()) << "UDP port " << port << " is taken";
    if (free) {
      fs::create_directories(workdir / "config" / "kelvora" / "prefs");
      std::ofstream(workdir / "config" / "kelvora" / "prefs" / port.substr(5)) << counter.port();
    }
  }

  const std::string errors = (workdir / "stderr.txt").string();
  const std::string command =
      "cd '" + workdir.string() + "' && XDG_CONFIG_HOME='" + (workdir / "config").string() + "' " +
      std::string(KELVORA_PLAYER) + " run " + file + " " + args + " 2>" + errors;
  const kelvora::testing::ShellRun run = kelvora::testing::RunShell(command);
  const std::string& out = run.out;
  const std::string err = ReadAll(errors);

  std::vector<std::string> printed;
  for (const std::string& line : Lines(out))
    if (line.rfind("-- ", 0) == 0) printed.push_back(line.substr(3));
  EXPECT_EQ(printed, expected) << "standard error:\n" << err;
  ASSERT_NE(run.status, -1) << command;
  EXPECT_EQ(run.status, expectedStatus) << "standard error:\n" << err;
  for (const std::string& e : expectedErrors) EXPECT_NE(err.find(e), std::string::npos) << "missing: " << e << "\nin:\n" << err;
  for (const std::string& e : expectedMovies) {
    std::istringstream words(e);
    std::string name;
    int frames = -1;
    double seconds = -1;
    words >> name >> frames >> seconds;
    const MovieProbe p = ProbeMovie(workdir / name);
    EXPECT_EQ(p.frames, frames) << name;
    EXPECT_NEAR(p.seconds, seconds, 0.01) << name;
  }
  // Sent over the loopback before the player ended, so all are in the
  // socket's queue by now.
  for (auto& [address, count, counter] : osc) EXPECT_EQ(counter->Received(address), count) << address;
  for (const std::string& e : expectedLast) {
    const std::string address = e.substr(0, e.find(' ')), args = e.find(' ') == std::string::npos ? "" : e.substr(e.find(' ') + 1);
    const auto heard = std::find_if(osc.begin(), osc.end(), [&](const auto& o) { return std::get<0>(o) == address; });
    ASSERT_NE(heard, osc.end()) << "expect-osc-last needs an expect-osc line for " << address;
    EXPECT_EQ(std::get<2>(*heard)->Last(address), args) << address;
  }
}

std::string Name(const ::testing::TestParamInfo<std::string>& info) {
  const bool example = fs::path(info.param).parent_path().filename() == "examples";
  std::string name = (example ? "example_" : "") + fs::path(info.param).stem().string();
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Lingo, ScriptTest, ::testing::ValuesIn(ScriptFiles()), Name);

// Preferences live in $XDG_CONFIG_HOME/kelvora/prefs/, or in
// ~/.config/kelvora/prefs/ when it is not set, and are read back there.
TEST(ScriptPrefsTest, PreferencesGoToTheConfigFolderWithOrWithoutXdgConfigHome) {
  kelvora::testing::TemporaryFolder folder;
  const fs::path movie = folder.path() / "prefs.ls";
  std::ofstream(movie) << "on startMovie\n  put getPref(\"where\")\n  setPref(\"where\", \"here\")\nend\n";
  const fs::path home = folder.path() / "home", xdg = folder.path() / "xdg";
  const std::string run = std::string(KELVORA_PLAYER) + " run " + movie.string() + " --headless --frames 1 2>&1";
  const auto withXdg = kelvora::testing::RunShell("HOME='" + home.string() + "' XDG_CONFIG_HOME='" + xdg.string() +
                                                  "' " + run);
  EXPECT_EQ(withXdg.status, 0) << withXdg.out;
  EXPECT_EQ(ReadAll((xdg / "kelvora" / "prefs" / "where").string()), "here");
  EXPECT_FALSE(fs::exists(home / ".config")) << withXdg.out;
  const auto withoutXdg = kelvora::testing::RunShell("env -u XDG_CONFIG_HOME HOME='" + home.string() + "' " + run);
  EXPECT_EQ(withoutXdg.status, 0) << withoutXdg.out;
  EXPECT_EQ(ReadAll((home / ".config" / "kelvora" / "prefs" / "where").string()), "here");
  // Read back from where it was kept.
  const auto again = kelvora::testing::RunShell("env -u XDG_CONFIG_HOME HOME='" + home.string() + "' " + run);
  EXPECT_EQ(again.out.substr(0, again.out.find('\n')), "-- \"here\"") << again.out;
}

// What a script error says: a missing closer names what it closes and
// where that opened; a wrong value names the operator or the built-in and
// the argument. Each movie is played as a file of its own.
TEST(ScriptErrorTest, MessagesNameWhatIsOpenAndWhichValueIsWrong) {
  struct Case {
    const char* movie;
    const char* said;
  } cases[] = {
      {"on startMovie\n  if 1 then\n    put 1\nend\n", "m.ls:4:4: expected 'end if' for the 'if' at 2:3"},
      {"on startMovie\n  repeat with i = 1 to 2\n    put i\n", "expected 'end repeat' for the 'repeat' at 2:3"},
      {"on startMovie\n  put 1\n", "expected 'end' for the handler 'startMovie' at 1:1"},
      {"on startMovie\n  case 1 of\n    1: put 1\nend\n", "expected 'end case' for the 'case' at 2:3"},
      {"on startMovie\n  put (1 + 2\nend\n", "m.ls:2:13: expected ')' for the '(' at 2:7"},
      {"on startMovie\n  put [1, 2\nend\n", "expected ']' for the '[' at 2:7"},
      {"on startMovie\n  put max(1, 2\nend\n", "expected ',' or ')' for the '(' at 2:10"},
      {"on startMovie\n  put \"abc\" + 1\nend\n", "m.ls:2:13: cannot work out \"abc\" + 1: \"abc\" is not a number"},
      {"on startMovie\n  put 2 * [1, \"x\"]\nend\n", "cannot work out 2 * \"x\": \"x\" is not a number"},
      {"on startMovie\n  put #a < 1\nend\n", "cannot compare #a < 1: #a is neither a number nor a text"},
      {"on startMovie\n  oscSend(\"127.0.0.1\", \"9000\", \"/x\")\nend\n",
       "oscSend's argument 2 must be an integer, not \"9000\""},
      {"on startMovie\n  put point(1, \"a\")\nend\n", "point's argument 2 must be an integer, not \"a\""},
      {"on startMovie\n  put [1].getAt(\"x\")\nend\n", "getAt's argument 2 must be an integer, not \"x\""},
      {"on startMovie\n  put sqrt(#four)\nend\n", "sqrt's argument 1 must be a number, not #four"},
      {"on startMovie\n  the itemDelimiter = EMPTY\nend\n", "the itemDelimiter cannot be empty"},
  };
  kelvora::testing::TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie);
    std::ofstream(folder.path() / "m.ls") << c.movie;
    const auto run = kelvora::testing::RunShell("cd " + folder.path().string() + " && " + KELVORA_PLAYER +
                                                " run m.ls --headless --step --frames 1 2>&1");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
  }
}


// The README's and docs/'s code blocks, as a reader sees them.
struct DocBlock {
  std::string where;  // file:line of the block's fence
  std::string info;   // what follows the fence: lingo, output, sh, ...
  std::string text;
  std::string args;   // from an <!-- args: ... --> line just before it
};

std::vector<DocBlock> DocBlocks() {
  std::vector<fs::path> pages = {fs::path(KELVORA_SOURCE) / "README.md"};
  for (const auto& item : fs::directory_iterator(fs::path(KELVORA_SOURCE) / "docs"))
    if (item.path().extension() == ".md") pages.push_back(item.path());
  std::sort(pages.begin(), pages.end());
  std::vector<DocBlock> blocks;
  for (const fs::path& page : pages) {
    const std::vector<std::string> lines = Lines(ReadAll(page.string()));
    std::string args;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("```", 0) != 0) {
        if (!lines[i].empty()) args = After(lines[i], "<!-- args: ");
        if (!args.empty() && args.size() >= 3 && args.compare(args.size() - 3, 3, "-->") == 0) args.resize(args.size() - 3);
        while (!args.empty() && args.back() == ' ') args.pop_back();
        continue;
      }
      DocBlock b{page.filename().string() + ":" + std::to_string(i + 1), lines[i].substr(3), "", args};
      for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) b.text += lines[i] + "\n";
      blocks.push_back(b);
      args.clear();
    }
  }
  return blocks;
}

// Every Lingo block of the docs plays as written and prints what the
// output block after it shows, every line: a block with handlers as a
// movie, one without as the body of startMovie, headless on the stepped
// test scene unless an args comment says otherwise.
TEST(DocsTest, EveryLingoBlockPrintsWhatItsOutputBlockShows) {
  const std::vector<DocBlock> blocks = DocBlocks();
  int played = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const DocBlock& b = blocks[i];
    if (b.info != "lingo") continue;
    SCOPED_TRACE(b.where);
    ++played;
    bool handlers = false;
    for (const std::string& line : Lines(b.text)) {
      const size_t word = line.find_first_not_of(' ');
      handlers = handlers || (word != std::string::npos && line.compare(word, 3, "on ") == 0);
    }
    const kelvora::testing::TemporaryFolder temporary;
    const fs::path movie = temporary.path() / "block.ls";
    std::ofstream(movie) << (handlers ? b.text : "on startMovie\n" + b.text + "end\n");
    const std::string errors = (temporary.path() / "stderr.txt").string();
    const std::string args = b.args.empty() ? "--headless --step --source scene --frames 30" : b.args;
    const kelvora::testing::ShellRun run = kelvora::testing::RunShell(
        "cd '" + temporary.path().string() + "' && XDG_CONFIG_HOME='" + (temporary.path() / "config").string() + "' " +
        std::string(KELVORA_PLAYER) + " run " + movie.string() + " " + args + " 2>" + errors);
    EXPECT_EQ(run.status, 0) << ReadAll(errors);
    const bool shown = i + 1 < blocks.size() && blocks[i + 1].info == "output";
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    std::string expected = shown ? blocks[i + 1].text : "";
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(out, expected) << (shown ? "" : "(the block has no output block after it)\n") << ReadAll(errors);
  }
  EXPECT_GT(played, 10);
}

// Every option a kelvora command line of a shell block uses is one that
// command's --help lists (a renamed or misspelt option fails here).
TEST(DocsTest, EveryOptionOfAKelvoraCommandInTheDocsIsOneItTakes) {
  const std::regex command(R"((^|[\s/])kelvora\s+(run|repl|methods|sources|codecs|scene)\b(.*))");
  std::map<std::string, std::string> helps;
  int checked = 0;
  for (const DocBlock& b : DocBlocks()) {
    if (b.info != "sh") continue;
    std::string joined;  // continued lines as one
    for (const std::string& line : Lines(b.text))
      joined += !line.empty() && line.back() == '\\' ? line.substr(0, line.size() - 1) : line + "\n";
    for (const std::string& line : Lines(joined)) {
      std::smatch m;
      const std::string code = line.substr(0, line.find(" #"));
      if (!std::regex_search(code, m, command)) continue;
      const std::string name = m[2];
      if (!helps.count(name))
        helps[name] = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " " + name + " --help 2>&1").out;
      std::istringstream words(m[3].str());
      for (std::string word; words >> word;) {
        if (word.rfind("--", 0) != 0) continue;
        word = word.substr(0, word.find('='));
        ++checked;
        EXPECT_NE(helps[name].find("  " + word + " "), std::string::npos)
            << b.where << ": kelvora " << name << " has no option " << word << "\n" << line;
      }
    }
  }
  EXPECT_GT(checked, 10);
}

}  // namespace

namespace {

// Texts read from outside keep the cap of texts built inside (64 MB): a
// preference or the rest of a file longer than that is a script error
// naming the cap, and a longer line is read 64 MB at a time.
TEST(ScriptLimitsTest, TextsReadFromOutsideHoldTheTextCap) {
  kelvora::testing::TemporaryFolder folder;
  const fs::path prefs = folder.path() / "config" / "kelvora" / "prefs";
  fs::create_directories(prefs);
  const uintmax_t size = uintmax_t(65) << 20;  // 1 MB past the cap, sparse
  std::ofstream(prefs / "big").close();
  fs::resize_file(prefs / "big", size);
  std::ofstream(folder.path() / "big.dat").close();
  fs::resize_file(folder.path() / "big.dat", size);
  struct Case {
    const char* body;
    int status;
    const char* said;
  } cases[] = {
      {"put length(getPref(\"big\"))", 2, "holds 68157440 bytes, more than a text may (64 MB)"},
      {"f = new(xtra \"FileIO\")\n  f.openFile(\"big.dat\", 1)\n  put length(f.readFile())", 2,
       "readFile: big.dat holds more from here than a text may (64 MB)"},
      {"f = new(xtra \"FileIO\")\n  f.openFile(\"big.dat\", 1)\n  put length(f.readLine()) && length(f.readLine())", 0,
       "-- \"67108864 1048576\""},
  };
  for (const Case& c : cases) {
    std::ofstream(folder.path() / "m.ls") << "on startMovie\n  " << c.body << "\nend\n";
    const auto run = kelvora::testing::RunShell("cd '" + folder.path().string() + "' && XDG_CONFIG_HOME='" +
                                                (folder.path() / "config").string() + "' " + KELVORA_PLAYER +
                                                " run m.ls --headless --frames 1 2>&1");
    EXPECT_EQ(run.status, c.status) << c.body << "\n" << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << c.body << "\n" << run.out;
  }
}

// Under AddressSanitizer a program holds more than it asked for (each
// block's guard zones, freed blocks kept in quarantine), so what the kernel
// counts as resident is not what the budget counts.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A run of the player with its output in a file, and the most memory it
// held at once (kilobytes of resident memory, as the kernel counted them).
struct MeasuredRun {
  int status = -1;
  long peakKb = 0;
  std::string out;
};
MeasuredRun RunMeasured(const fs::path& folder, const std::vector<std::string>& args, const std::string& input = "") {
  const fs::path out = folder / "out.txt", in = folder / "in.txt";
  std::ofstream(in) << input;
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    const int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(i, 0), dup2(o, 1), dup2(o, 2);
    std::vector<char*> argv{const_cast<char*>(KELVORA_PLAYER)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KELVORA_PLAYER, argv.data());
    _exit(127);
  }
  MeasuredRun run;
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKb = usage.ru_maxrss;
  run.out = ReadAll(out);
  return run;
}

// However a movie grows (a list an item at a time, one statement that
// pads a list or doubles a text, many small lists, a property list of
// texts), passing its memory budget is a script error naming the budget,
// at the statement that passed it (or, for small blocks, the next), and the player never holds much more
// than the budget on top of what it holds to play an empty movie.
TEST(ScriptLimitsTest, AMovieThatPassesItsMemoryBudgetGetsAScriptError) {
  kelvora::testing::TemporaryFolder folder;
  std::ofstream(folder.path() / "empty.ls") << "on startMovie\n  put 1\nend\n";
  const MeasuredRun empty = RunMeasured(folder.path(), {"run", "empty.ls", "--headless", "--frames", "1"});
  ASSERT_EQ(empty.status, 0) << empty.out;
  // Where small blocks pass the budget, it is seen at the next statement:
  // the loop's own line, or its body's.
  struct Case {
    const char* budget;
    const char* body;
    int line, orLine;
  } cases[] = {
      {"64M", "repeat with i = 1 to 100000000\n    g.append(i)\n  end repeat", 5, 5},
      {"64M", "g[9000000] = 1", 4, 4},
      {"32M", "s = \"x\"\n  repeat with i = 1 to 40\n    s = s & s\n  end repeat", 6, 6},
      {"64M", "repeat while TRUE\n    g.add([1, 2, 3])\n  end repeat", 4, 5},
      {"64M", "g = [:]\n  repeat with i = 1 to 100000000\n    g.addProp(\"key\" & i, string(i))\n  end repeat", 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::ofstream(folder.path() / "m.ls") << "on startMovie\n  global g\n  g = []\n  " << c.body
                                          << "\n  put \"never\"\nend\n";
    const MeasuredRun run =
        RunMeasured(folder.path(), {"run", "m.ls", "--headless", "--frames", "1", "--memory-limit", c.budget});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_TRUE(run.out.find("m.ls:" + std::to_string(c.line) + ":") != std::string::npos ||
                run.out.find("m.ls:" + std::to_string(c.orLine) + ":") != std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("went past its memory budget of " + std::string(c.budget).substr(0, 2) + " MB"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("never"), std::string::npos) << run.out;
    const long budgetKb = std::stol(c.budget) * 1024;
    if (!kAddressSanitizer) {
      EXPECT_LT(run.peakKb, empty.peakKb + budgetKb + 16 * 1024) << "held at most, in KB";
    }
  }
  // The message window goes on after the error: letting go of what the
  // movie held is possible, and the budget holds again afterwards.
  const MeasuredRun repl = RunMeasured(folder.path(), {"repl", "--headless", "--memory-limit", "64M"},
                                       "g = []\n"
                                       "repeat while TRUE\n  g.append(1)\nend repeat\n"
                                       "put count(g) > 1000000\n"
                                       "g = 0\n"
                                       "put \"let go\"\n"
                                       "h = []\n"
                                       "repeat while TRUE\n  h.append(1)\nend repeat\n"
                                       "put \"still here\"\n");
  EXPECT_EQ(repl.status, 0) << repl.out;
  const std::string error = "went past its memory budget of 64 MB";
  const size_t first = repl.out.find(error);
  ASSERT_NE(first, std::string::npos) << repl.out;
  const size_t letGo = repl.out.find("-- \"let go\"");
  EXPECT_NE(repl.out.find("-- 1\n", first), std::string::npos) << repl.out;
  ASSERT_NE(letGo, std::string::npos) << repl.out;
  EXPECT_NE(repl.out.find(error, letGo), std::string::npos) << repl.out;
  EXPECT_NE(repl.out.find("-- \"still here\"", letGo), std::string::npos) << repl.out;
}

// A memory control group of its own, under the one this test runs in,
// with a limit: the version 1 memory controller or a version 2 group.
// Empty where none can be made (no right to, or no controller), with why.
class MemoryGroup {
 public:
  MemoryGroup(size_t limit, std::string* why) {
    std::ifstream self("/proc/self/cgroup");
    std::string line, v1, v2;
    while (std::getline(self, line)) {
      if (line.rfind("0::", 0) == 0) v2 = line.substr(3);
      if (const size_t at = line.find(":memory:"); at != std::string::npos) v1 = line.substr(at + 8);
    }
    const std::string name = "kelvora-test-" + std::to_string(getpid());
    std::error_code ec;
    if (!v1.empty() && fs::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
      const fs::path group = fs::path("/sys/fs/cgroup/memory" + (v1 == "/" ? "" : v1)) / name;
      if (fs::create_directory(group, ec) && Write(group / "memory.limit_in_bytes", std::to_string(limit))) path_ = group;
    } else if (!v2.empty() && fs::exists("/sys/fs/cgroup/cgroup.controllers")) {
      const fs::path group = fs::path("/sys/fs/cgroup" + (v2 == "/" ? "" : v2)) / name;
      if (fs::create_directory(group, ec) && Write(group / "memory.max", std::to_string(limit))) path_ = group;
    }
    if (path_.empty()) {
      if (fs::exists(fs::path("/sys/fs/cgroup/memory") / name)) fs::remove(fs::path("/sys/fs/cgroup/memory") / name, ec);
      *why = "no memory control group can be made here (it needs the right to write under /sys/fs/cgroup)";
    }
  }
  ~MemoryGroup() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);  // empty once its processes ended
  }
  const fs::path& path() const { return path_; }

 private:
  static bool Write(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return bool(out);
  }
  fs::path path_;
};

// With no --memory-limit the budget fits what the player may take: in a
// control group limited to 400 MB, a movie that grows for ever gets the
// budget's script error (a budget of at most 3/4 of the limit), where
// before the kernel killed it with nothing said.
TEST(ScriptLimitsTest, TheDefaultBudgetFitsTheControlGroupsLimit) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's own memory (guard zones, quarantine) counts against the group";
  std::string why;
  const MemoryGroup group(size_t(400) << 20, &why);
  if (group.path().empty()) GTEST_SKIP() << why;
  kelvora::testing::TemporaryFolder folder;
  std::ofstream(folder.path() / "m.ls") << "on startMovie\n  g = []\n  repeat while TRUE\n    g.add([1])\n"
                                           "  end repeat\nend\n";
  const auto run = kelvora::testing::RunShell("cd '" + folder.path().string() + "' && sh -c 'echo $$ > " +
                                              (group.path() / "cgroup.procs").string() + " && exec " + KELVORA_PLAYER +
                                              " run m.ls --headless --frames 1' 2>&1");
  EXPECT_EQ(run.status, 2) << run.out;
  const std::regex budget("went past its memory budget of ([0-9]+) MB");
  std::smatch said;
  ASSERT_TRUE(std::regex_search(run.out, said, budget)) << run.out;
  EXPECT_LE(std::stoi(said[1]), 300) << run.out;
  EXPECT_GE(std::stoi(said[1]), 100) << run.out;
}

}  // namespace
