// A fresh Xvfb screen: Xvfb picks a free display itself and tells its
// number on a pipe once it takes clients, so a test starts its programs
// only on a screen that is there, and tests running side by side never
// share one. The screen ends (and is waited for) with the object. Empty
// `display` when Xvfb is missing or did not start.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kelvora::testing {

struct Xvfb {
  explicit Xvfb(const char* screen = "800x600x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      freopen("/dev/null", "w", stderr);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~Xvfb() {
    if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  pid_t pid = -1;
  std::string display;
};

}  // namespace kelvora::testing
