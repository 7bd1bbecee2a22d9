// oscSend through the real player to a receiver on the loopback address:
// every kind of value arrives with its OSC type, in order.
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/shell.h"
#include "tests/temporary_folder.h"

namespace {

using kelvora::testing::TemporaryFolder;

// What arrived: "/address typetags value value ...".
std::vector<std::string>& Received() {
  static std::vector<std::string> got;
  return got;
}

int Collect(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void*) {
  std::string line = std::string(path) + " " + types;
  for (int i = 0; i < argc; ++i) {
    // liblo's arguments lie in the message as sent, not always aligned.
    int32_t integer;
    float real;
    switch (types[i]) {
      case 'i': std::memcpy(&integer, argv[i], 4), line += " " + std::to_string(integer); break;
      case 'f': {
        std::memcpy(&real, argv[i], 4);
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", double(real));
        line += std::string(" ") + text;
        break;
      }
      case 's': line += std::string(" ") + reinterpret_cast<const char*>(argv[i]); break;
      case 'N': line += " nil"; break;
      default: line += " ?";
    }
  }
  Received().push_back(line);
  return 0;
}

TEST(OscTest, ValuesOfEveryKindArriveOnTheLoopbackAddress) {
  lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);  // a free port of this machine's choosing
  ASSERT_NE(server, nullptr);
  lo_server_add_method(server, nullptr, nullptr, Collect, nullptr);
  const int port = lo_server_get_port(server);
  const TemporaryFolder temporary;
  const std::string movie = temporary.File("osc.ls");
  std::ofstream(movie) << "on startMovie\n"
                          "  oscSend(\"127.0.0.1\", " << port << ", \"/blob\", 3, 2.5, \"red\", #big, VOID)\n"
                          "  oscSend \"127.0.0.1\", " << port << ", \"/where\", point(10, 20), rect(1, 2, 3, 4)\n"
                          "  oscSend(\"127.0.0.1\", " << port << ", \"/list\", [1, [2, \"x\"], [#a: 7]])\n"
                          "end\n"
                          // A host name: its messages go once it has an address,
                          // which a loaded machine may take a few frames to find.
                          "on exitFrame\n"
                          "  oscSend(\"localhost\", " << port << ", \"/named\", 1)\n"
                          "end\n";
  const auto run = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " run " + movie + " --headless --frames 90 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  Received().clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::find(Received().begin(), Received().end(), "/named i 1") == Received().end() &&
         std::chrono::steady_clock::now() < until)
    lo_server_recv_noblock(server, 100);
  const std::vector<std::string> all = Received();
  ASSERT_GE(all.size(), 4u) << run.out;
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3),
            (std::vector<std::string>{"/blob ifssN 3 2.50 red big nil", "/where iiiiii 10 20 1 2 3 4",
                                      "/list iisi 1 2 x 7"}));
  EXPECT_EQ(all.back(), "/named i 1");

  // A peer that cannot be reached is said once; the movie goes on and
  // its other messages arrive.
  std::ofstream(movie) << "on startMovie\n"
                          "  repeat with i = 1 to 3\n"
                          "    oscSend(\"no-such-host.invalid\", 9000, \"/lost\", i)\n"
                          "  end repeat\n"
                          "  oscSend(\"127.0.0.1\", " << port << ", \"/after\", 1)\n"
                          "end\n";
  const auto unreachable =
      kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " run " + movie + " --headless --frames 0 2>&1");
  EXPECT_EQ(unreachable.status, 0) << unreachable.out;
  const size_t said = unreachable.out.find("oscSend to no-such-host.invalid:9000 failed");
  EXPECT_NE(said, std::string::npos) << unreachable.out;
  EXPECT_EQ(unreachable.out.find("oscSend to no-such-host", said + 1), std::string::npos) << unreachable.out;
  Received().clear();
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::find(Received().begin(), Received().end(), "/after i 1") == Received().end() &&
         std::chrono::steady_clock::now() < later)
    lo_server_recv_noblock(server, 100);
  std::vector<std::string> after = Received();  // the first movie's last /named messages may still come first
  after.erase(std::remove(after.begin(), after.end(), "/named i 1"), after.end());
  EXPECT_EQ(after, std::vector<std::string>{"/after i 1"});
  lo_server_free(server);

  // What cannot be sent is a script error naming the fault.
  struct Case {
    std::string call, said;
  } cases[] = {
      {"oscSend(\"127.0.0.1\", 70000, \"/x\")", "the port must be 1 to 65535"},
      {"oscSend(\"127.0.0.1\", 0, \"/x\")", "the port must be 1 to 65535"},
      {"l = 1\n  repeat with i = 1 to 101\n    l = [l]\n  end repeat\n  oscSend(\"127.0.0.1\", 9000, \"/x\", l)",
       "its lists nest too deeply"},
      {"oscSend(\"127.0.0.1\", 9000, \"x\")", "an OSC address starts with /"},
      {"oscSend(\"127.0.0.1\", 9000)", "oscSend needs a host, a port and an address"},
  };
  for (const Case& c : cases) {
    std::ofstream(movie) << "on startMovie\n  " << c.call << "\nend\n";
    const auto bad = kelvora::testing::RunShell(std::string(KELVORA_PLAYER) + " run " + movie + " --headless --frames 0 2>&1");
    EXPECT_EQ(bad.status, 2) << c.call;
    EXPECT_NE(bad.out.find(c.said), std::string::npos) << bad.out;
  }
}

}  // namespace

namespace {

// A name server that never answers never holds the frames up: 60 frames,
// each sending to a host name, play through while the lookup hangs, and
// the peer is said once. The test's own network namespace has loopback
// alone, and its /etc/resolv.conf (bound over the machine's in a mount
// namespace of its own) names a socket there that takes queries and never
// answers (five seconds a try, two tries: a lookup per send would take
// ten minutes).
// A name whose first address is IPv6, as localhost is on most machines
// (::1 and 127.0.0.1 both), is sent to its IPv4 address, which liblo can
// reach. The player runs with such a hosts file bound over /etc/hosts in
// a mount namespace of its own.
TEST(OscTest, ANameWithAnIpv6AddressFirstIsSentToItsIpv4One) {
  if (kelvora::testing::RunShell("unshare --mount true 2>&1").status != 0)
    GTEST_SKIP() << "making a mount namespace needs root";
  lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
  ASSERT_NE(server, nullptr);
  lo_server_add_method(server, nullptr, nullptr, Collect, nullptr);
  const int port = lo_server_get_port(server);
  const TemporaryFolder temporary;
  const std::string hosts = temporary.Write("hosts", "::1 localhost ip6-localhost\n127.0.0.1 localhost\n");
  const std::string movie = temporary.Write("osc.ls", "on exitFrame\n  oscSend(\"localhost\", " + std::to_string(port) +
                                                          ", \"/named\", 1)\nend\n");
  ASSERT_NE(kelvora::testing::RunShell("unshare --mount sh -c 'mount --bind " + hosts +
                                       " /etc/hosts && getent ahosts localhost'").out.find("::1"),
            std::string::npos);
  const auto run = kelvora::testing::RunShell("unshare --mount sh -c 'mount --bind " + hosts + " /etc/hosts && exec " +
                                              KELVORA_PLAYER + " run " + movie + " --headless --frames 60' 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;
  Received().clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::find(Received().begin(), Received().end(), "/named i 1") == Received().end() &&
         std::chrono::steady_clock::now() < until)
    lo_server_recv_noblock(server, 100);
  EXPECT_NE(std::find(Received().begin(), Received().end(), "/named i 1"), Received().end()) << run.out;
  lo_server_free(server);
}

TEST(OscTest, ANameServerThatNeverAnswersDoesNotHoldTheFramesUp) {
  if (kelvora::testing::RunShell("unshare -rmn true 2>&1").status != 0)
    GTEST_SKIP() << "no user, mount and network namespaces here (unshare -rmn), so no name server of the test's own";
  ASSERT_EQ(kelvora::testing::RunShell("command -v busybox >/dev/null && command -v python3 >/dev/null && echo yes").out,
            "yes\n");
  TemporaryFolder folder;
  const std::string resolv = folder.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
  const std::string movie = folder.Write("dns.ls", "on exitFrame\n"
                                                   "  oscSend(\"mixer.venue.example\", 9000, \"/frame\", the frame)\n"
                                                   "  if the frame = 60 then put \"played 60\"\n"
                                                   "end\n");
  const std::string silent = "import socket, subprocess, sys\n"
                             "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                             "s.bind(('127.0.0.1', 53))\n"
                             "sys.exit(subprocess.call(sys.argv[1:]))\n";
  const std::string script = folder.Write("silent_dns.py", silent);
  const auto run = kelvora::testing::RunShell(
      "unshare -rmn sh -c 'busybox ip link set lo up && mount --bind " + resolv + " /etc/resolv.conf && exec python3 " +
      script + " timeout 120 " + std::string(KELVORA_PLAYER) + " run " + movie + " --headless --step --frames 60' 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("-- \"played 60\""), std::string::npos) << run.out;
  const size_t said = run.out.find("oscSend to mixer.venue.example:9000 failed (looking up mixer.venue.example");
  EXPECT_NE(said, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("oscSend to mixer.venue.example", said + 1), std::string::npos) << run.out;
}

}  // namespace
