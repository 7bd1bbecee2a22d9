// What the player's tests share: the player and a folder of the test's
// own, a shell, PNG snapshots read back, and a tiny BMP.
#pragma once

#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/capture/test_scene.h"
#include "player/movie/image_files.h"
#include "player/movie/imaging.h"
#include "player/movie/window_dialogs.h"
#include "tests/shell.h"
#include "tests/temporary_folder.h"
#include "tests/xvfb.h"

namespace kelvora::testing {

namespace fs = std::filesystem;
using kelvora::testing::TemporaryFolder;

using Outcome = kelvora::testing::ShellRun;
inline Outcome Shell(const std::string& command) { return kelvora::testing::RunShell(command); }

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> At(int x, int y) const {
    const unsigned char* p = rgb.data() + 3 * (size_t(y) * size_t(width) + size_t(x));
    return {p[0], p[1], p[2]};
  }
};

inline Picture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture pic;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pic;
  image.format = PNG_FORMAT_RGB;
  pic.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr)) {
    pic.width = int(image.width);
    pic.height = int(image.height);
  }
  return pic;
}

class PlayerMovieTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) { return temporary.Write(name, text); }
  std::string Player() const { return KELVORA_PLAYER; }
  TemporaryFolder temporary;
  const fs::path folder = temporary.path();
};

// A 2 x 2 24-bit BMP: red, green on the top row; blue, white below.
inline std::vector<unsigned char> TinyBmp() {
  std::vector<unsigned char> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0,
                                  0,   0,   1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0,   0,   0, 0, 0, 0};
  const unsigned char rows[] = {255, 0, 0, 255, 255, 255, 0, 0,   // bottom: blue, white
                                0,   0, 255, 0, 255, 0, 0, 0};  // top: red, green
  f.insert(f.end(), std::begin(rows), std::end(rows));
  return f;
}

// The player on a movie, signalled once the movie has printed `ready`:
// the exit status, whether it ended within `seconds` of the signal, and
// what it printed.
struct Signalled {
  int status = -1;
  bool inTime = false;
  std::string out;
};
// Its input is `before`, then, once signalled, `after`; then it ends, or
// (`inputStays`) stays open until the player has ended, as a supervisor's
// pipe does.
inline Signalled SignalWhenReady(const std::string& command, int signal, double seconds, const std::string& before = "",
                          const std::string& after = "", bool inputStays = false) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(toChild[0], 0), dup2(fromChild[1], 1), dup2(fromChild[1], 2);
    close(toChild[1]), close(fromChild[0]);
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
    _exit(127);
  }
  close(toChild[0]), close(fromChild[1]);
  if (!before.empty()) (void)!write(toChild[1], before.data(), before.size());
  Signalled r;
  char buffer[4096];
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (r.out.find("ready") == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
    const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
    if (n <= 0) break;
    r.out.append(buffer, size_t(n));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into whatever follows "ready"
  kill(child, signal);
  const auto sent = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!after.empty()) (void)!write(toChild[1], after.data(), after.size());
  if (!inputStays) close(toChild[1]);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - sent > std::chrono::duration<double>(seconds + 20)) kill(child, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (inputStays) close(toChild[1]);
  r.inTime = std::chrono::steady_clock::now() - sent <= std::chrono::duration<double>(seconds);
  for (ssize_t n; (n = read(fromChild[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, size_t(n));
  close(fromChild[0]);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Waits until the file holds `text`, or up to two minutes (a loaded machine
// only takes longer; a player that never says it fails the test there).
inline bool WaitForText(const std::string& path, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    std::ifstream in(path);
    const std::string seen((std::istreambuf_iterator<char>(in)), {});
    if (seen.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kelvora::testing
