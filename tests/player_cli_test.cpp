// The kelvora command line, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/shell.h"

namespace {

using Outcome = kelvora::testing::ShellRun;

// The shell splits args into words, so one string can carry several options or, when empty, none.
// Standard error is discarded, so error messages never reach the comparisons below.
Outcome Kelvora(const std::string& args) {
  return kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " " + args + " 2>/dev/null");
}

TEST(PlayerCliTest, MethodsPrintsTheRegisteredTableOfTheXtraBesideThePlayer) {
  std::ifstream expected(std::string(KELVORA_TEST_DATA) + "/method_table.txt");
  std::stringstream text;
  text << expected.rdbuf();
  const Outcome run = Kelvora("methods");
  EXPECT_EQ(run.status, 0);
  // Byte for byte, so the order of lines, spacing and the last newline count too.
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
  // Searching back from position 0 can match only at the very start, which makes this a prefix
  // test.
  EXPECT_EQ(Kelvora("--version").out.rfind("kelvora ", 0), 0u);
}

}  // namespace
