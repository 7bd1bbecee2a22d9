// Lingo scripts as tests: each tests/lingo/*.ls file and each example movie
// of examples/ is played by the real player, in a working folder of its
// own, and what `put` prints must match its `-- expect:` lines, in order.
// Other comment lines of the file say how it is run:
//   -- args: ...            options for `kelvora run` (default below)
//   -- expect-status: N     the exit status (default 0)
//   -- expect-error: TEXT   a line of standard error contains TEXT
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/shell.h"
#include "tests/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// Used only when a script has no args line. Such a line replaces this string whole, so it must
// repeat any of these options it still wants.
const char kDefaultArgs[] = "--headless --step --source scene --frames 1";

std::vector<std::string> ScriptFiles() {
  std::vector<std::string> files;
  // The canonical path is absolute, so it still holds after the command changes to the working
  // folder, and it has no "..", so Name sees the real parent folder.
  for (const fs::path& folder : {fs::path(KELVORA_TEST_DATA) / ".." / "lingo", fs::path(KELVORA_EXAMPLES)})
    for (const auto& item : fs::directory_iterator(folder))
      if (item.path().extension() == ".ls") files.push_back(fs::canonical(item.path()).string());
  // Directory iteration has no specified order; sorting keeps the order of the tests stable.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text after the first marker in the line, without trailing spaces or carriage returns, or
// empty if the marker is absent: "put 3 -- expect: 3 " gives "3".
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

class ScriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptTest, PrintsWhatItExpects) {
  const std::string file = GetParam();
  std::string args = kDefaultArgs;
  int expectedStatus = 0;
  std::vector<std::string> expected, expectedErrors;
  for (const std::string& line : Lines(ReadAll(file))) {
    // Markers count anywhere in a line, so they may follow a statement. The last args or status
    // line wins, while expected output and errors add up in file order.
    if (line.find("-- args: ") != std::string::npos) args = After(line, "-- args: ");
    if (line.find("-- expect-status: ") != std::string::npos) expectedStatus = std::stoi(After(line, "-- expect-status: "));
    if (line.find("-- expect-error: ") != std::string::npos) expectedErrors.push_back(After(line, "-- expect-error: "));
    if (line.find("-- expect: ") != std::string::npos) expected.push_back(After(line, "-- expect: "));
  }

  const kelvora::testing::TemporaryFolder temporary;
  const fs::path workdir = temporary.path();
  const std::string errors = (workdir / "stderr.txt").string();
  // The arguments stay unquoted so that the shell splits them into separate options. Standard
  // error goes to a file because RunShell collects only standard output.
  const std::string command =
      "cd '" + workdir.string() + "' && " + std::string(KELVORA_PLAYER) + " run " + file + " " + args + " 2>" + errors;
  const kelvora::testing::ShellRun run = kelvora::testing::RunShell(command);
  const std::string& out = run.out;
  const std::string err = ReadAll(errors);

  // Only lines that begin with "-- " count, so "-- 5" is compared as "5" and other output is
  // ignored.
  std::vector<std::string> printed;
  for (const std::string& line : Lines(out))
    if (line.rfind("-- ", 0) == 0) printed.push_back(line.substr(3));
  EXPECT_EQ(printed, expected) << "standard error:\n" << err;
  // A status of -1 means the player's shell did not start or exit normally, so there is no exit
  // status to compare.
  ASSERT_NE(run.status, -1) << command;
  EXPECT_EQ(run.status, expectedStatus) << "standard error:\n" << err;
  for (const std::string& e : expectedErrors) EXPECT_NE(err.find(e), std::string::npos) << "missing: " << e << "\nin:\n" << err;
}

// GoogleTest needs unique names of letters, digits and underscores. The prefix separates an
// example from a test script with the same stem: my-movie.ls in examples becomes example_my_movie.
std::string Name(const ::testing::TestParamInfo<std::string>& info) {
  const bool example = fs::path(info.param).parent_path().filename() == "examples";
  std::string name = (example ? "example_" : "") + fs::path(info.param).stem().string();
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Lingo, ScriptTest, ::testing::ValuesIn(ScriptFiles()), Name);

}  // namespace
