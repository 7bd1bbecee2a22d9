// The player on a real V4L2 camera: the kernel's vivid driver, inside the
// virtual machine tests/camera/vm.sh boots. vivid's webcam input shows 75 %
// colour bars (white, yellow, cyan, green, magenta, red, blue, black) under
// a line of moving text at the top.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell.h"
#include "tests/temporary_folder.h"
#include "tests/xvfb.h"

namespace kelvora::testing {
namespace {

namespace fs = std::filesystem;

const char kDevice[] = "/dev/video0";
const char kUnbind[] = "/sys/bus/platform/drivers/vivid/unbind";
const char kBind[] = "/sys/bus/platform/drivers/vivid/bind";

// Plays a movie headless while `watch` sees each line the player prints
// (its output and errors) and may act on the camera; the player's output
// and status.
ShellRun RunWatching(const std::string& movie, const std::string& options,
                     const std::function<void(const std::string&)>& watch) {
  const std::string command =
      "timeout 120 " + std::string(KELVORA_PLAYER) + " run " + movie + " --headless " + options + " 2>&1";
  FILE* player = popen(command.c_str(), "r");
  if (player == nullptr) return {-1, ""};
  std::string out;
  char line[1 << 16];
  while (fgets(line, sizeof line, player)) {
    out += line;
    watch(line);
  }
  const int status = pclose(player);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kDevice)) << "no vivid camera: these tests run inside tests/camera/vm.sh";
    // Every test starts from the driver's defaults on the webcam input.
    V4l2Ctl("--set-input 0");
    V4l2Ctl("-c brightness=128,contrast=128,saturation=128,hue=0,test_pattern=0,horizontal_flip=0,"
            "horizontal_movement=3,vertical_movement=3,osd_text_mode=0,quantization=0,"
            "percentage_of_dropped_buffers=0,gain_automatic=1,wrap_timestamp=0");
  }



  // Binds vivid again where it is unbound, and waits for its node.
  static void PlugIn() {
    if (!fs::exists(kDevice)) std::ofstream(kBind) << "vivid.0";
    for (int i = 0; i < 500 && !fs::exists(kDevice); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The camera is plugged back in as a test ends, whatever it did.
  struct PluggedInAtEnd {
    ~PluggedInAtEnd() { PlugIn(); }
  };

  static ShellRun V4l2Ctl(const std::string& args) {
    return RunShell(std::string("v4l2-ctl -d ") + kDevice + " " + args + " 2>&1");
  }
  static int64_t Control(const std::string& name) {
    const std::string out = V4l2Ctl("-C " + name).out;
    const size_t colon = out.find(':');
    return colon == std::string::npos ? -999999 : std::stoll(out.substr(colon + 1));
  }

  std::string Movie(const std::string& name, const std::string& text) { return temporary_.Write(name, text); }
  // The player's output and errors together, and its status.
  ShellRun Play(const std::string& movie, const std::string& options) {
    return RunShell("timeout 120 " + std::string(KELVORA_PLAYER) + " run " + movie + " --headless " + options +
                    " 2>&1");
  }

  TemporaryFolder temporary_;
  const fs::path folder_ = temporary_.path();
};

// What `put` printed: the lines of the output that start with "--".
std::string Printed(const std::string& out) {
  std::string kept;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("-- ", 0) == 0) kept += line + "\n";
  return kept;
}

// The bars' colours across a row near the bottom, from GetColors.
const char kBarsMovie[] = R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  put k.InitVideo(1, rect(0, 0, 320, 240), 0)
end
on exitFrame
  k.GrabOneFrame()
  pts = []
  repeat with i = 0 to 7
    append pts, point(i * 40 + 20, 200)
  end repeat
  if the frame = 10 then put k.GetColors(pts)
end
on stopMovie
  k.CleanUp()
end
)";

// One grab of object k, then the bars' colours across a row near the
// bottom of a 320x240 capture, as kBarsMovie answers them.
const char kPutTheBars[] = R"(  k.GrabOneFrame()
  pts = []
  repeat with i = 0 to 7
    append pts, point(i * 40 + 20, 200)
  end repeat
  put k.GetColors(pts)
  k.CleanUp())";

// Starts the capture again until the camera can be had (the tests give it
// back when they see the alert), then answers the bars' colour once it
// shows.
const char kReopen[] = R"(
on reopen k
  repeat with attempt = 1 to 300
    k.CleanUp()
    if k.InitVideo(1, rect(0, 0, 320, 240), 0) = 0 then exit repeat
    t = the milliseconds + 100
    repeat while the milliseconds < t
    end repeat
  end repeat
  repeat with attempt = 1 to 100
    k.GrabOneFrame()
    c = k.GetColors([point(20, 200)])
    if c[1] > 100 then exit repeat
    t = the milliseconds + 50
    repeat while the milliseconds < t
    end repeat
  end repeat
  return c
end
)";

// 75 % bars through the limited-range conversion: 75 % is near 188.
// FFmpeg's EBU bars (pal75bars) have a white of 100 % and their colours
// at 75 % of the full range, 191.
void ExpectColourBars(const std::string& printed, int white = 188, int level = 188) {
  std::smatch m;
  ASSERT_TRUE(std::regex_search(printed, m, std::regex(R"(-- \[([0-9, ]+)\])"))) << printed;
  std::vector<int> v;
  std::stringstream list(m[1].str());
  for (std::string item; std::getline(list, item, ',');) v.push_back(std::stoi(item));
  ASSERT_EQ(v.size(), 24u) << printed;
  const int bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  for (int b = 0; b < 8; ++b)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(v[size_t(b * 3 + c)], bars[b][c] * (b == 0 ? white : level), 8)
          << "bar " << b << " channel " << c << ": " << printed;
}

TEST_F(CameraTest, SourcesListsTheCameraWithItsInputsFormatsSizesAndRates) {
  const ShellRun run = RunShell(std::string(KELVORA_PLAYER) + " sources 2>&1");
  EXPECT_EQ(run.status, 0);
  for (const char* expected :
       {"2  Camera /dev/video0", "input 0: Webcam 0", "input 1: TV 0, standards NTSC PAL SECAM", "yuyv422 (YUYV)",
        "nv12 (NV12)", "--video-size 640x480 --framerate 25 15", "--video-size 320x180 --framerate 60",
        "own choice: Camera /dev/video0"})
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << " in\n" << run.out;
}

// Each pixel format the camera offers gives the same bars, scaled to the
// capture rect, in real time and one frame per grab alike.
TEST_F(CameraTest, GrabsShowTheDriversColourBarsInEveryFormat) {
  const std::string movie = Movie("bars.ls", kBarsMovie);
  for (const char* options :
       {"--frames 10", "--frames 10 --step", "--frames 10 --step --input-format yuv420p",
        "--frames 10 --step --input-format nv12", "--frames 10 --step --input-format rgb24 --video-size 1280x720",
        "--frames 10 --step --input-format UYVY --video-size 320x180 --framerate 60"}) {
    SCOPED_TRACE(options);
    const ShellRun run = Play(movie, std::string("--source ") + kDevice + " " + options);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.rfind("-- 0\n", 0), 0u) << run.out;
    ExpectColourBars(run.out);
  }
}

// With the driver's bars moving, successive grabs differ: the live frame
// follows the camera's motion.
TEST_F(CameraTest, GrabsFollowTheDriversMotion) {
  V4l2Ctl("-c horizontal_movement=0");  // "Move Left Fast"
  const std::string movie = Movie("motion.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  t = the milliseconds + 300
  repeat while the milliseconds < t
  end repeat
  k.GrabOneFrame()
  k.Remember(0)
  t = the milliseconds + 300
  repeat while the milliseconds < t
  end repeat
  k.GrabOneFrame()
  put k.CountChangePixels([[30, rect(0, 120, 320, 240)]])
  k.CleanUp()
end
)");
  const ShellRun run = Play(movie, "--frames 0 --source /dev/video0");
  EXPECT_EQ(run.status, 0) << run.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex(R"(-- \[(\d+)\])"))) << run.out;
  EXPECT_GT(std::stoi(m[1]), 1000) << run.out;  // bar edges moved across the lower half
}

// A camera at one frame a second: were a grab to wait for the next frame,
// 30 grabs would take half a minute; the player's timeout is 20 seconds.
TEST_F(CameraTest, AGrabTakesWhatHasArrivedWithoutWaiting) {
  const std::string movie = Movie("fast.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  repeat with i = 1 to 30
    k.GrabOneFrame()
  end repeat
  put "grabbed"
  k.CleanUp()
end
)");
  const ShellRun run = RunShell("timeout 20 " + std::string(KELVORA_PLAYER) + " run " + movie +
                                " --headless --frames 0 --source /dev/video0 --video-size 640x360 --framerate 1 2>/dev/null");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "-- \"grabbed\"\n");
}

// The movie brightens the camera, pauses for several frame intervals while
// the driver queues frames, and grabs once: the frame is the newest, made
// after the change, not the oldest queued one from before it.
TEST_F(CameraTest, AfterAPauseTheNextGrabDeliversTheNewestFrame) {
  const std::string movie = Movie("newest.ls", R"(
on pause ms
  t = the milliseconds + ms
  repeat while the milliseconds < t
  end repeat
end
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  pause(600)
  k.GrabOneFrame()
  put k.GetGrays([point(20, 200)])
  pause(600)
  k.SetParams(-1, -1, -1, 65535, -1, -1, -1)
  pause(600)
  k.GrabOneFrame()
  put k.GetGrays([point(20, 200)])
  k.CleanUp()
end
)");
  const ShellRun run = Play(movie, "--frames 0 --source /dev/video0 --video-size 640x360 --framerate 25");
  EXPECT_EQ(run.status, 0) << run.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex(R"(-- \[(\d+)\]\n-- \[(\d+)\]\n)"))) << run.out;
  EXPECT_NEAR(std::stoi(m[1]), 188, 8) << run.out;
  EXPECT_GT(std::stoi(m[2]), 240) << run.out;
}

// SetParams sets the driver's controls mapped over their whole range, and
// GetParams reads back exactly what was set; -1 keeps a value.
TEST_F(CameraTest, PictureControlsAreTheDriversOwnAndReadBackAsSet) {
  const std::string movie = Movie("params.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  put k.GetParams()
  k.SetParams(-1, 0, 65535, 40000, 12345, -1, -1)
  put k.GetParams()
  k.SetParams(-1, -1, -1, 65535, -1, -1, -1)
  put k.GetParams()
  k.CleanUp()
end
)");
  const ShellRun run = Play(movie, "--frames 0 --source /dev/video0");
  EXPECT_EQ(run.status, 0) << run.out;
  // vivid: hue -128..128 at 0, the others 0..255 at 128.
  EXPECT_EQ(Printed(run.out),
            "-- [0, 32768, 32896, 32896, 32896, 32768]\n"
            "-- [0, 0, 65535, 40000, 12345, 32768]\n"
            "-- [0, 0, 65535, 65535, 12345, 32768]\n");
  EXPECT_EQ(Control("hue"), -128);
  EXPECT_EQ(Control("saturation"), 255);
  EXPECT_EQ(Control("brightness"), 255);
  EXPECT_EQ(Control("contrast"), 48);  // 12345 of 65535 is 48.03 of 255
}

// Input 1 is vivid's TV input, which has standards; switching it while
// the camera streams restarts the stream on the new input.
TEST_F(CameraTest, InputAndStandardSwitchTheDriver) {
  const std::string movie = Movie("input.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  k.GrabOneFrame()
  k.SetParams(1, -1, -1, -1, -1, -1, 1)
  t = the milliseconds + 1500
  repeat while the milliseconds < t
    k.GrabOneFrame()
  end repeat
  put k.GetParams()
  put "colors" && k.GetColors([point(20, 200), point(300, 200)])
  k.CleanUp()
end
)");
  const ShellRun run = Play(movie, "--frames 0 --source /dev/video0");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("-- [1, "), std::string::npos) << run.out;
  EXPECT_NE(V4l2Ctl("--get-input").out.find("Video input : 1"), std::string::npos);
  EXPECT_NE(V4l2Ctl("--get-standard").out.find("PAL"), std::string::npos) << V4l2Ctl("--get-standard").out;
  // The TV input shows bars too: white on the left, black on the right.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex(R"(colors \[(\d+), (\d+), (\d+), (\d+), (\d+), (\d+)\])")))
      << run.out;
  EXPECT_GT(std::stoi(m[1]), 150);
  EXPECT_LT(std::stoi(m[4]), 40);
}

// A settings list keeps every control the camera offers, not only the
// five picture controls, and puts them all back in a later run.
TEST_F(CameraTest, ASettingsListRestoresEveryControlOfTheCamera) {
  V4l2Ctl("-c test_pattern=3,horizontal_flip=1,brightness=200,gain_automatic=0");
  V4l2Ctl("-c gain=50");  // volatile: kept with its auto control
  const std::string save = Movie("save.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  put k.GetVideoSettings()
  k.CleanUp()
end
)");
  // The list keeps the capture mode too, here one the capture size would
  // not choose.
  const ShellRun saved = Play(save, "--frames 0 --source /dev/video0 --video-size 640x480 --framerate 10");
  ASSERT_EQ(saved.out.rfind("-- [", 0), 0u) << saved.out;
  V4l2Ctl("-c gain=10");
  V4l2Ctl("-c test_pattern=0,horizontal_flip=0,brightness=10,gain_automatic=1");
  const std::string restore =
      Movie("restore.ls", "on startMovie\n  k = new(xtra \"Kelvora\")\n  k.InitVideo(1, rect(0, 0, 160, 120), 0)\n"
                          "  k.SetVideoSettings(" +
                              saved.out.substr(3, saved.out.find('\n') - 3) + ")\n  put k.GetParams()\n  k.CleanUp()\nend\n");
  const ShellRun restored = Play(restore, "--frames 0 --source /dev/video0");
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(Control("test_pattern"), 3);
  EXPECT_EQ(Control("horizontal_flip"), 1);
  EXPECT_EQ(Control("brightness"), 200);
  EXPECT_EQ(Control("gain_automatic"), 0);
  EXPECT_EQ(Control("gain"), 50);
  const std::string mode = V4l2Ctl("--get-fmt-video --get-parm").out;
  EXPECT_NE(mode.find("640/480"), std::string::npos) << mode;
  EXPECT_NE(mode.find("Frames per second: 10.000"), std::string::npos) << mode;
}

// The dialog offers the camera's own controls by their names.
TEST_F(CameraTest, TheSettingsDialogSetsTheCamerasOwnControls) {
  const std::string movie = Movie("dialog.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  k.VideoSettings()
  k.CleanUp()
end
)");
  // Enter keeps every field; the prompts show where "Horizontal Flip" is.
  std::ofstream(folder_ / "keep.txt") << std::string(300, '\n');
  const ShellRun dialog = Play(movie, "--frames 0 --source /dev/video0 --answers " + (folder_ / "keep.txt").string());
  const size_t at = dialog.out.find("  Horizontal Flip [0, 0 to 1]: ");
  ASSERT_NE(at, std::string::npos) << dialog.out;
  size_t before = 0;
  for (size_t p = dialog.out.find("]: "); p < at; p = dialog.out.find("]: ", p + 1)) ++before;
  std::ofstream(folder_ / "answers.txt") << std::string(before, '\n') << "1\n" << std::string(300, '\n');
  const ShellRun run = Play(movie, "--frames 0 --source /dev/video0 --answers " + (folder_ / "answers.txt").string());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Control("horizontal_flip"), 1) << run.out;
}

// The letter a settings window underlines for each of its labels: the
// first letter of the label no label before it has taken (O and C are the
// OK and Cancel buttons'), in the order the window lays them out: the
// Source page's tab and fields, then the Image page's.
std::string MnemonicOf(const std::vector<std::string>& labels, const std::string& wanted) {
  std::string taken = "oc";
  for (const std::string& label : labels)
    for (char c : label) {
      const char lower = char(std::tolower(static_cast<unsigned char>(c)));
      if (!std::isalnum(static_cast<unsigned char>(c)) || taken.find(lower) != std::string::npos) continue;
      taken += lower;
      if (label == wanted) return std::string(1, lower);
      break;
    }
  return "";
}

// The settings dialog as a window on the camera, under an X server inside
// the machine, driven by real keys: a switch of the camera's own turned
// and OK sets the driver's control; the brightness moved in the live
// preview and Escape puts the driver's value back. The capture mode's menu
// (after the standard, on the source page) chooses the mode the driver
// streams in; Escape puts back the one it streamed in before.
TEST_F(CameraTest, TheSettingsWindowSetsTheCamerasControlsAndCancelPutsThemBack) {
  ASSERT_EQ(RunShell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && echo yes").out, "yes\n");
  const std::string movie = Movie("window.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  k.VideoSettings()
  put "closed"
  k.CleanUp()
end
)");
  // The labels in the window's order, from the prompts of the terminal
  // dialog, which has the same fields before the window's own.
  std::ofstream(folder_ / "keep.txt") << std::string(300, '\n');
  const ShellRun terminal = Play(movie, "--frames 0 --source /dev/video0 --answers " + (folder_ / "keep.txt").string());
  std::vector<std::string> labels;
  const std::regex prompt(R"(^  (.+) \[-?\d+, -?\d+ to -?\d+\]: )");
  std::istringstream lines(terminal.out);
  for (std::string line; std::getline(lines, line);)
    for (std::sregex_iterator it(line.begin(), line.end(), prompt), end; it != end; ++it) {
      std::string name = (*it)[1];
      name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
      if (labels.empty()) labels.push_back("Source");  // the page's tab
      if (name == "Hue") labels.push_back("Image");
      labels.push_back(name);
      if (name == "Standard") labels.push_back("Capture mode");  // the window's own
    }
  const std::string flip = MnemonicOf(labels, "Horizontal Flip");
  ASSERT_FALSE(flip.empty()) << terminal.out;
  ASSERT_EQ(MnemonicOf(labels, "Image"), "m");
  ASSERT_EQ(MnemonicOf(labels, "Brightness"), "b");
  const std::string mode = MnemonicOf(labels, "Capture mode");
  ASSERT_FALSE(mode.empty());

  const Xvfb screen("1280x1024x24");
  ASSERT_FALSE(screen.display.empty()) << "Xvfb did not start";
  const std::string x = "env DISPLAY=" + screen.display + " ";
  // The keys go in from the background once this player's window is
  // shown (by its process: the window of the player before may still be
  // on the screen until the X server has seen that player end). The search
  // is made again until it finds the window: a search ends at an X error
  // when a window it walks past is gone meanwhile (seen with a window of
  // the starting player's own, no keys sent). The player's end is what
  // the test waits for (for at most 300 s); a player still running then
  // has what the sender saw, the X focus and its threads' stacks printed
  // before it is ended, and the status says so.
  auto window = [&](const std::string& keys) {
    const std::string play = x + "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 " + KELVORA_PLAYER + " run " + movie +
                             " --window --frames 0 --source /dev/video0 2>&1 & pid=$!; ";
    const std::string keyLog = (folder_ / "keys.log").string();
    const std::string send = "(until id=$(timeout 300 " + x +
                             "xdotool search --sync --all --onlyvisible --pid $pid --name '^Video settings$' | head -n1) "
                             "&& [ -n \"$id\" ]; do kill -0 $pid 2>/dev/null || exit; done; "
                             "echo \"window $id\"; " + x + "xdotool windowfocus --sync \"$id\" " + keys +
                             "; echo \"keys sent: $?\") >" + keyLog + " 2>&1 & ";
    const std::string end = "timeout 300 tail --pid=$pid -f /dev/null; "
                            "if kill -0 $pid 2>/dev/null; then echo still running; "
                            "cat " + keyLog + "; " + x + "xdotool getwindowfocus getwindowname 2>&1; " + x +
                            "xdotool search --name . 2>&1 | while read w; do echo \"$w $(" + x +
                            "xdotool getwindowname $w 2>&1)\"; done; "
                            "gdb -p $pid -batch -ex 'thread apply all bt' 2>&1 | grep -E '^(#|Thread)'; kill $pid; fi; "
                            "wait $pid; echo status $?";
    return RunShell(play + send + end).out;
  };
  EXPECT_EQ(window("key alt+m alt+" + flip + " space alt+o"), "-- \"closed\"\nstatus 0\n");
  std::string all;
  for (const std::string& label : labels) all += label + ", ";
  EXPECT_EQ(Control("horizontal_flip"), 1) << "Alt+" << flip << " among " << all;
  EXPECT_EQ(window("key alt+m alt+b End Escape"), "-- \"closed\"\nstatus 0\n");
  EXPECT_EQ(Control("brightness"), 128);
  EXPECT_EQ(Control("horizontal_flip"), 1);

  // The driver keeps the format and rate it last streamed in.
  auto streamed = [] { return V4l2Ctl("--get-fmt-video --get-parm").out; };
  EXPECT_EQ(window("key alt+" + mode + " Escape"), "-- \"closed\"\nstatus 0\n");
  const std::string chosenBySize = streamed();
  EXPECT_EQ(window("key alt+" + mode + " Down alt+o"), "-- \"closed\"\nstatus 0\n");
  EXPECT_NE(streamed(), chosenBySize);
  EXPECT_EQ(window("key alt+" + mode + " Down Escape"), "-- \"closed\"\nstatus 0\n");
  EXPECT_EQ(streamed(), chosenBySize);
}

TEST_F(CameraTest, ARecordingFromTheCameraIsARealMovieOfTheCaptureSize) {
  const std::string file = (folder_ / "camera.mov").string();
  const std::string movie = Movie("record.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  k.Record(")" + file + R"(", 1, 1, 1)
  k.CleanUp()
end
)");
  const ShellRun run = Play(movie, "--frames 0 --source /dev/video0");
  EXPECT_EQ(run.status, 0) << run.out;
  // No sound card here: one line of ours, none of ALSA's.
  EXPECT_EQ(run.out.find("ALSA"), std::string::npos) << run.out;
  const size_t said = run.out.find("recordings have no sound");
  EXPECT_NE(said, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("recordings have no sound", said + 1), std::string::npos) << run.out;
  const ShellRun probe = RunShell("ffprobe -v error -select_streams v -count_frames -show_entries "
                                  "stream=width,height,nb_read_frames -of csv=p=0 " + file);
  EXPECT_EQ(probe.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(probe.out, m, std::regex(R"(320,240,(\d+))"))) << probe.out;
  EXPECT_GE(std::stoi(m[1]), 10) << probe.out;
}

// With a sound card (the kernel's loopback card, plugged in for this test
// only) the sound settings list its capture devices; the one chosen, at the
// rate and channels chosen, is the recording's sound: a tone played into
// the loopback's other end comes out of the camera's recording, and the
// dialog says its level.
TEST_F(CameraTest, TheSoundSettingsChooseTheCaptureDeviceAndItsSoundIsRecorded) {
  ASSERT_EQ(RunShell("insmod /tmp/kelvora-vm-modules/snd-aloop.ko 2>&1").status, 0);
  const std::string player = (folder_ / "tone.pid").string();
  struct Unplug {
    std::string pid;
    ~Unplug() {
      // The card goes once the tone's player has ended and let it go.
      RunShell("kill $(cat " + pid + "); tail --pid=$(cat " + pid + ") -f /dev/null; rmmod snd_aloop");
    }
  } unplug{player};
  // What is played into device 0 is captured from device 1.
  RunShell("ffmpeg -v error -re -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 300 -f alsa "
           "hw:CARD=Loopback,DEV=0 >/dev/null 2>&1 </dev/null & echo $! > " + player);
  const std::string file = (folder_ / "sound.mov").string();
  const std::string movie = Movie("sound.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  k.SoundSettings()
  k.Record(")" + file + R"(", 2, 1, 1)
  k.CleanUp()
end
)");
  const std::string answers = temporary_.Write("answers.txt", "[Sound settings]\n"
                                                              "device = plughw:CARD=Loopback,DEV=1\n"
                                                              "rate = 22050\nchannels = stereo\n");
  const ShellRun run = Play(movie, "--frames 0 --source /dev/video0 --answers " + answers);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("  device = plughw:CARD=Loopback,DEV=1"), std::string::npos) << run.out;
  std::smatch level;
  ASSERT_TRUE(std::regex_search(run.out, level, std::regex(R"(input level: (\d+) % of full scale)"))) << run.out;
  EXPECT_GE(std::stoi(level[1]), 5) << run.out;  // lavfi's sine peaks at an eighth of full scale
  EXPECT_EQ(run.out.find("recordings have no sound"), std::string::npos) << run.out;
  EXPECT_EQ(RunShell("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                     "-of csv=p=0 " + file).out,
            "pcm_s16le,22050,2\n");
  const ShellRun loudest =
      RunShell("ffmpeg -hide_banner -i " + file + " -map 0:a -af volumedetect -f null - 2>&1 | grep max_volume");
  std::smatch db;
  ASSERT_TRUE(std::regex_search(loudest.out, db, std::regex(R"(max_volume: (-?[0-9.]+) dB)"))) << loudest.out;
  EXPECT_GT(std::stod(db[1]), -30.0) << "the tone played into the loopback card";

  // The terminal dialog lists the card's capture devices among its choices.
  const std::string keep = temporary_.Write("keep.txt", "\n\n\n\n\n");  // Enter for each field
  const ShellRun asked = Play(movie, "--frames 0 --source /dev/video0 --answers " + keep);
  EXPECT_NE(asked.out.find("hw:CARD=Loopback,DEV=1"), std::string::npos) << asked.out;
}

// A card with a capture volume (the kernel's dummy card): the sound
// settings offer it as the input volume, set it on the card, and a settings
// list puts back the volume it was saved with.
TEST_F(CameraTest, TheSoundSettingsSetTheCardsInputVolumeAndAListPutsItBack) {
  ASSERT_EQ(RunShell("insmod /tmp/kelvora-vm-modules/snd-dummy.ko 2>&1").status, 0);
  struct Unplug {
    ~Unplug() { RunShell("rmmod snd_dummy"); }  // the players that used it have ended
  } unplug;
  const std::string movie = Movie("volume.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  k.SoundSettings()
  put k.GetSoundSettings()
  k.CleanUp()
end
)");
  auto set = [&](int percent) {
    const std::string answers = temporary_.Write("volume.txt", "[Sound settings]\ndevice = hw:CARD=Dummy,DEV=0\n"
                                                               "input volume = " + std::to_string(percent) + "\n");
    return Play(movie, "--frames 0 --source /dev/video0 --answers " + answers);
  };
  // What the terminal dialog shows as the volume now, Enter keeping it all.
  const std::string keep = temporary_.Write("keep.txt", std::string(8, '\n'));
  auto shown = [&](const std::string& moviePath) {
    const ShellRun run = Play(moviePath, "--frames 0 --source /dev/video0 --answers " + keep);
    std::smatch m;
    return std::regex_search(run.out, m, std::regex(R"(  input volume \[(\d+), 0 to 100\]: )")) ? std::stoi(m[1]) : -1;
  };
  const ShellRun at40 = set(40);
  ASSERT_EQ(at40.status, 0) << at40.out;
  const std::string list = Printed(at40.out);
  ASSERT_EQ(list.rfind("-- [", 0), 0u) << at40.out;
  EXPECT_EQ(shown(movie), 40);
  ASSERT_EQ(set(70).status, 0);
  EXPECT_EQ(shown(movie), 70);
  const std::string restore = Movie("restore.ls", "on startMovie\n  k = new(xtra \"Kelvora\")\n"
                                                  "  k.InitVideo(1, rect(0, 0, 160, 120), 0)\n  k.SetSoundSettings(" +
                                                      list.substr(3, list.find('\n') - 3) +
                                                      ")\n  k.SoundSettings()\n  k.CleanUp()\nend\n");
  EXPECT_EQ(shown(restore), 40);
}

TEST_F(CameraTest, AMissingCameraOrModeStopsThePlayerWithTheReason) {
  const std::string movie = Movie("bars.ls", kBarsMovie);
  struct Case {
    const char* options;
    const char* said;
  } cases[] = {
      {"--source /dev/video7", "cannot use the camera /dev/video7: No such file or directory"},
      {"--source /dev/null", "/dev/null: not a V4L2 device"},
      {"--source /dev/video0 --video-size 800x600", "has no mode 800x600; it offers:"},
      {"--source /dev/video0 --framerate 90", "has no mode at 90 fps; it offers:"},
      {"--source /dev/video0 --input-format h264", "has no mode in h264; it offers:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const ShellRun run = Play(movie, std::string("--frames 2 ") + c.options);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("-- 0"), std::string::npos) << "the movie ran: " << run.out;
  }
}

// Unplugged while the movie runs: the last picture stays, one message,
// no crash or hang; InitVideo then fails through its alert (whose quit
// ends the run with status 1), and works again once the camera is back.
TEST_F(CameraTest, ACameraUnpluggedAndPluggedBack) {
  const std::string movie = Movie("unplug.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
end
on exitFrame
  k.GrabOneFrame()
  put "frame" && the frame && k.GetColors([point(20, 200)])
  if the frame = 40 then put "back" && reopen(k)
end
on stopMovie
  k.CleanUp()
end
)" + std::string(kReopen));
  bool unplugged = false, pluggedBack = false;
  const ShellRun run = RunWatching(movie, "--frames 60 --source /dev/video0", [&](const std::string& line) {
    if (!unplugged && line.find("-- \"frame 10 ") == 0) {
      std::ofstream(kUnbind) << "vivid.0";
      unplugged = true;
    }
    if (unplugged && !pluggedBack && line.find("alert: ") == 0) {
      std::ofstream(kBind) << "vivid.0";
      pluggedBack = true;
    }
  });
  const std::string& out = run.out;
  PlugIn();
  // The failed InitVideo's alert and quit ended the movie: status 1.
  EXPECT_EQ(run.status, 1) << out;
  EXPECT_TRUE(pluggedBack) << out;
  // The picture from before the unplug stays in every later frame, and
  // the only words about it are ours.
  EXPECT_EQ(out.find("ioctl"), std::string::npos) << out;
  std::vector<std::string> frames;
  const std::regex frameLine(R"re(-- "frame (\d+) (\[\d+, \d+, \d+\])")re");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), frameLine); it != std::sregex_iterator(); ++it)
    if (std::stoi((*it)[1]) >= 30) frames.push_back((*it)[2]);
  ASSERT_EQ(frames.size(), 11u) << out;  // the failed InitVideo asked the movie to quit after frame 40
  for (const std::string& f : frames) EXPECT_EQ(f, frames.front()) << out;
  EXPECT_GT(std::stoi(frames.front().substr(1)), 150) << out;
  size_t said = out.find("stopped delivering frames");
  EXPECT_NE(said, std::string::npos) << out;
  EXPECT_EQ(out.find("stopped delivering frames", said + 1), std::string::npos) << out;
  EXPECT_NE(out.find("alert: Couldn't open a video channel."), std::string::npos) << out;
  std::smatch back;
  ASSERT_TRUE(std::regex_search(out, back, std::regex(R"(-- "back \[(\d+), )"))) << out;
  EXPECT_GT(std::stoi(back[1]), 150) << out;
}

// Each format gives the bars; the formats read before capture moved onto
// the kernel's interface give the very bytes they gave then (SHA-1 of the
// whole frame as GetAllColors lists it, 640x480 scaled to 320x240, on a
// still picture without text), and the Bayer formats are read too.
TEST_F(CameraTest, EveryFormatGivesTheBarsAndTheFormatsOfBeforeTheirOwnBytes) {
  V4l2Ctl("-c osd_text_mode=2");
  const std::string movie = Movie("formats.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
end
on exitFrame
  k.GrabOneFrame()
  pts = []
  repeat with i = 0 to 7
    append pts, point(i * 40 + 20, 200)
  end repeat
  if the frame = 5 then
    put k.GetAllColors(rect(0, 0, 320, 240))
    put k.GetColors(pts)
  end if
end
on stopMovie
  k.CleanUp()
end
)");
  struct Case {
    const char* format;
    const char* size;
    const char* sha1;  // of the GetAllColors line; empty for formats new to the player
    bool bars;  // in colour
  } cases[] = {
      {"YUYV", "640x480", "f839c71fcfc99a01", true}, {"NV12", "640x480", "f839c71fcfc99a01", true},
      {"UYVY", "320x180", "2fe64a6c75c5587b", true}, {"GREY", "640x480", "e64ac73c6dcc1573", false},
      {"RGBP", "640x480", "7461ad11be502da8", true}, {"RGBO", "640x480", "bfe14a2b575c9e92", true},
      {"XR24", "320x180", "eb87b4caab817d93", true}, {"BA81", "320x180", "", true},
      {"BGR3", "320x180", "", true},                 {"RGB3", "320x180", "", true},
      {"GBRG", "320x180", "", true},                 {"GRBG", "320x180", "", true},
      {"RGGB", "320x180", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.size);
    const ShellRun run = Play(movie, std::string("--step --frames 5 --source /dev/video0 --input-format ") +
                                         c.format + " --video-size " + c.size);
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> lists;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("-- [", 0) == 0) lists.push_back(line);
    ASSERT_EQ(lists.size(), 2u) << run.out.substr(0, 2000);
    if (*c.sha1) {
      std::ofstream(folder_ / "all.txt") << lists[0] << "\n";
      EXPECT_EQ(RunShell("sha1sum < " + (folder_ / "all.txt").string() + " | cut -c1-16").out,
                std::string(c.sha1) + "\n");
    }
    if (c.bars) ExpectColourBars(lists[1]);
  }
}

// A buffer the driver flags as damaged is dropped and the stream goes on:
// every later grab is a new picture of the moving bars. One line says so,
// at most once a minute; what was skipped since is said as the run ends.
TEST_F(CameraTest, ADamagedBufferIsSkippedAndTheCameraGoesOn) {
  V4l2Ctl("-c horizontal_movement=0");
  const std::string movie = Movie("damaged.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
end
on exitFrame
  k.GrabOneFrame()
  put "frame" && the frame && k.CountChangePixels([[5, rect(0, 120, 320, 240)]])
  k.Remember(0)
end
on stopMovie
  k.CleanUp()
end
)");
  int injected = 0;
  const ShellRun run = RunWatching(movie, "--step --frames 40 --source /dev/video0", [&](const std::string& line) {
    if ((injected == 0 && line.find("-- \"frame 10 ") == 0) || (injected == 1 && line.find("-- \"frame 25 ") == 0)) {
      V4l2Ctl("-c inject_v4l2_buf_flag_error=1");
      ++injected;
    }
  });
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("stopped delivering frames"), std::string::npos) << run.out;
  const size_t said = run.out.find("delivered 1 damaged frame; skipped");
  EXPECT_NE(said, std::string::npos) << run.out;
  const std::string more = "delivered 1 more damaged frame; skipped";
  const size_t atEnd = run.out.find(more, said);
  ASSERT_NE(atEnd, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("damaged frame", atEnd + more.size()), std::string::npos) << run.out;
  const std::regex frameLine(R"re(-- "frame (\d+) \[(\d+)\]")re");
  int later = 0;
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), frameLine); it != std::sregex_iterator(); ++it)
    if (std::stoi((*it)[1]) > 16) {
      ++later;
      EXPECT_GT(std::stoi((*it)[2]), 100) << (*it)[0];  // a new picture: the bars moved
    }
  EXPECT_EQ(later, 24) << run.out;
}

// A refused step of the start (the buffers, queueing them, the start
// itself) is tried again; a camera in use fails InitVideo through its
// alert, naming the device and why, holds nothing of the device
// afterwards, and works once the camera is free.
TEST_F(CameraTest, ARefusedStartIsRetriedAndACameraInUseFailsInitVideoUntilItIsFree) {
  const std::string bars = Movie("bars.ls", kBarsMovie);
  for (const char* refusal : {"inject_vidioc_reqbufs_error", "inject_vidioc_qbuf_error", "inject_vidioc_streamon_error"}) {
    SCOPED_TRACE(refusal);
    V4l2Ctl(std::string("-c ") + refusal + "=1");
    const ShellRun retried = Play(bars, "--frames 10 --source /dev/video0");
    EXPECT_EQ(retried.status, 0) << retried.out;
    EXPECT_EQ(retried.out.rfind("-- 0\n", 0), 0u) << retried.out;
    ExpectColourBars(retried.out);
  }

  // Two objects of one movie: the second is refused until the first lets go.
  const ShellRun two = Play(Movie("two.ls", R"(
on startMovie
  a = new(xtra "Kelvora")
  b = new(xtra "Kelvora")
  put "a" && a.InitVideo(1, rect(0, 0, 320, 240), 0)
  put "b" && b.InitVideo(1, rect(0, 0, 320, 240), 0)
  a.CleanUp()
  b.CleanUp()
  put "b again" && b.InitVideo(1, rect(0, 0, 320, 240), 0)
  b.CleanUp()
end
)"),
                            "--frames 0 --source /dev/video0");
  EXPECT_NE(two.out.find("-- \"a 0\""), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("/dev/video0 is in use by another capture of this movie"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("alert: Couldn't open a video channel."), std::string::npos) << two.out;
  EXPECT_EQ(two.out.find("-- \"b 0\""), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("-- \"b again 0\""), std::string::npos) << two.out;

  // Another program streams the camera.
  const std::string holder = (folder_ / "holder.pid").string();
  RunShell("v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=100000 >/dev/null 2>&1 & echo $! > " + holder);
  // Streaming once its buffers are mapped.
  while (RunShell("grep -c video0 /proc/$(cat " + holder + ")/maps").out == "0\n")
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string movie = Movie("busy.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  put "free" && reopen(k)
  k.CleanUp()
end
)" + std::string(kReopen));
  std::string mapsWhileRefused = "none read";
  const ShellRun run = RunWatching(movie, "--frames 0 --source /dev/video0", [&](const std::string& line) {
    if (line.find("alert: ") == 0 && mapsWhileRefused == "none read") {
      mapsWhileRefused = RunShell("cat /proc/$(pgrep -n kelvora)/maps | grep video0").out;
      RunShell("kill $(cat " + holder + ")");
    }
  });
  RunShell("kill $(cat " + holder + ") 2>/dev/null");
  EXPECT_NE(run.out.find("/dev/video0 is in use by another program (Device or resource busy)"), std::string::npos)
      << run.out;
  EXPECT_EQ(mapsWhileRefused, "") << "still mapped after the refusal";
  std::smatch free;
  ASSERT_TRUE(std::regex_search(run.out, free, std::regex(R"(-- "free \[(\d+), )"))) << run.out;
  EXPECT_GT(std::stoi(free[1]), 150) << run.out;
}

// The TV input offers any size in a range: the default is its standard's,
// and any size inside may be asked for; both show the bars.
TEST_F(CameraTest, AnAnalogueInputTakesItsStandardsSizeAndAnySizeInItsRange) {
  V4l2Ctl("--set-input 1");
  V4l2Ctl("--set-standard ntsc");
  const std::string movie = Movie("bars.ls", kBarsMovie);
  const ShellRun standard = Play(movie, "--frames 10 --step --source /dev/video0");
  EXPECT_EQ(standard.status, 0) << standard.out;
  ExpectColourBars(standard.out);
  EXPECT_NE(V4l2Ctl("--get-fmt-video").out.find("Width/Height      : 720/480"), std::string::npos)
      << V4l2Ctl("--get-fmt-video").out;
  V4l2Ctl("--set-standard pal");
  const ShellRun asked = Play(movie, "--frames 10 --step --source /dev/video0 --video-size 720x576");
  EXPECT_EQ(asked.status, 0) << asked.out;
  ExpectColourBars(asked.out);
  EXPECT_NE(V4l2Ctl("--get-fmt-video").out.find("Width/Height      : 720/576"), std::string::npos);
  const ShellRun sources = RunShell(std::string(KELVORA_PLAYER) + " sources 2>&1");
  EXPECT_NE(sources.out.find("--video-size any from 16x16 to"), std::string::npos) << sources.out;
}

// Full-range Y'CbCr, as the driver says it sends, is read as full range.
TEST_F(CameraTest, TheDriversQuantizationRangeIsHonoured) {
  V4l2Ctl("-c quantization=1");
  const ShellRun run = Play(Movie("bars.ls", kBarsMovie), "--frames 10 --step --source /dev/video0");
  EXPECT_EQ(run.status, 0) << run.out;
  ExpectColourBars(run.out);
}

// Nothing for two seconds is said once, and so is the camera coming back.
TEST_F(CameraTest, ASilentCameraIsSaidOnceAndSoIsItsReturn) {
  V4l2Ctl("-c percentage_of_dropped_buffers=100");
  const std::string movie = Movie("silent.ls", R"(
global k, seen
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  seen = 0
end
on exitFrame
  k.GrabOneFrame()
  -- The bars, once the camera delivers again: a few more frames, then stop.
  if k.GetColors([point(20, 200)])[1] > 100 then seen = seen + 1
  if seen > 5 then halt
end
on stopMovie
  k.CleanUp()
end
)");
  bool back = false;
  const ShellRun run = RunWatching(movie, "--frames 3000 --source /dev/video0", [&](const std::string& line) {
    if (!back && line.find("has delivered no frame for 2 seconds") != std::string::npos) {
      V4l2Ctl("-c percentage_of_dropped_buffers=0");
      back = true;
    }
  });
  EXPECT_EQ(run.status, 0) << run.out;
  const size_t said = run.out.find("has delivered no frame for 2 seconds");
  ASSERT_NE(said, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("has delivered no frame", said + 1), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/dev/video0 delivers frames again", said), std::string::npos) << run.out;
}

// The monitor's /health says so while the camera is silent (503 and why),
// and is 200 again once it delivers.
TEST_F(CameraTest, TheMonitorsHealthFailsWhileTheCameraIsSilent) {
  V4l2Ctl("-c percentage_of_dropped_buffers=100");
  const std::string movie = Movie("watched.ls", R"(
global k, seen
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  seen = 0
end
on exitFrame
  k.GrabOneFrame()
  -- The bars again: on until the test has asked.
  if k.GetColors([point(20, 200)])[1] > 100 then seen = seen + 1
  f = new(xtra "FileIO")
  f.openFile(")" + (folder_ / "asked").string() + R"(", 1)
  if seen > 5 and f.status() = 0 then halt
  f.closeFile()
end
on stopMovie
  k.CleanUp()
end
)");
  std::string base, silent, back, state;
  auto health = [&] { return RunShell("curl -s -m 20 -w ' %{http_code}' " + base + "/health").out; };
  const ShellRun run = RunWatching(movie, "--frames 3000 --source /dev/video0 --monitor 0", [&](const std::string& line) {
    if (const size_t at = line.find("monitor on http://"); base.empty() && at != std::string::npos)
      base = line.substr(at + 11, line.find('/', at + 18) - (at + 11));
    if (silent.empty() && line.find("has delivered no frame for 2 seconds") != std::string::npos) {
      silent = health();
      state = RunShell("curl -s -m 20 " + base + "/status.json").out;
      V4l2Ctl("-c percentage_of_dropped_buffers=0");
    }
    if (!silent.empty() && back.empty() && line.find("/dev/video0 delivers frames again") != std::string::npos) {
      back = health();
      std::ofstream(folder_ / "asked") << "yes";
    }
  });
  EXPECT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(base.empty()) << run.out;
  EXPECT_NE(silent.find("the source Camera /dev/video0 has delivered no picture for "), std::string::npos) << silent;
  EXPECT_EQ(silent.substr(silent.size() - 4), " 503") << silent;
  EXPECT_NE(state.find("\"source\": \"Camera /dev/video0\", \"sourceState\": \"silent\""), std::string::npos) << state;
  EXPECT_EQ(back, "ok\n 200");
}

// A step-paced timed recording from a 25 fps camera plays at the camera's
// pace: its frames carry the driver's times, not the channel's 30 fps.
TEST_F(CameraTest, ARecordingKeepsTheCamerasOwnFrameTimes) {
  // With its stamps near the 32-bit wrap, far from the clock, the camera's
  // frames carry their arrival times (said once): grabs never wait on
  // stamps that look old, and the recording keeps its pace.
  // vivid's wrapping stamps start 16 seconds before the 32-bit wrap, so
  // the recording across it lasts 20 seconds.
  for (const bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped ? "stamps far from the clock" : "stamps on the clock");
    V4l2Ctl(std::string("-c wrap_timestamp=") + (wrapped ? "1" : "0"));
    const double length = wrapped ? 20 : 2;
    const std::string file = (folder_ / "paced.mov").string();
    const ShellRun run = Play(Movie("paced.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  k.Record(")" + file + R"(", )" + std::to_string(int(length)) + R"(, 0, 1)
  k.CleanUp()
end
)"),
                              "--frames 0 --step --source /dev/video0 --video-size 640x360 --framerate 25");
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string said = "stamps its frames on a clock of its own; their arrival times are used";
    const size_t at = run.out.find(said);
    EXPECT_EQ(at != std::string::npos, wrapped) << run.out;
    if (wrapped) {
      EXPECT_EQ(run.out.find(said, at + 1), std::string::npos) << run.out;
    }
    const ShellRun probe = RunShell("ffprobe -v error -select_streams v -count_frames -show_entries "
                                    "stream=nb_read_frames:format=duration -of csv=p=0 " + file);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probe.out, m, std::regex(R"((\d+)\s+([0-9.]+))"))) << probe.out;
    const double frames = std::stod(m[1]), seconds = std::stod(m[2]);
    EXPECT_NEAR(seconds, length, 0.15) << probe.out;
    EXPECT_NEAR(frames / seconds, 25.0, 2.5) << probe.out;
  }
}

// Without --source and without a camera the test scene stands in, and the
// player says so once.
TEST_F(CameraTest, WithoutACameraTheTestSceneStandsInAndThePlayerSaysSo) {
  std::ofstream(kUnbind) << "vivid.0";
  const std::string movie = Movie("bars.ls", kBarsMovie);
  const ShellRun run = Play(movie, "--frames 10 --step");
  PlugIn();
  EXPECT_EQ(run.status, 0) << run.out;
  const size_t said = run.out.find("no camera found; the test scene stands in");
  EXPECT_NE(said, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("no camera found", said + 1), std::string::npos) << run.out;
}

// A camera plugged in after the player started is found by the next
// InitVideo: the movie tries again every ten frames, and once the camera
// is there its grabs are the bars; `kelvora sources` lists it too.
TEST_F(CameraTest, ACameraPluggedInLaterIsFoundByTheNextInitVideo) {
  std::ofstream(kUnbind) << "vivid.0";
  const PluggedInAtEnd plugBack;
  // The movie waits (for a minute at most) until the camera is back, which
  // the test says with a file beside the movie.
  const std::string plugged = (folder_ / "plugged").string();
  const std::string movie = Movie("late.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
end
on exitFrame
  if the frame = 5 then
    put "plug it in"
    f = new(xtra "FileIO")
    t = the milliseconds
    repeat while the milliseconds - t < 60000
      f.openFile(")" + plugged + R"(", 1)
      if f.status() = 0 then exit repeat
    end repeat
    f.closeFile()
    k.CleanUp()
    k = new(xtra "Kelvora")
    k.InitVideo(1, rect(0, 0, 320, 240), 0)
  end if
  k.GrabOneFrame()
  pts = []
  repeat with i = 0 to 7
    append pts, point(i * 40 + 20, 200)
  end repeat
  if the frame = 3 or the frame = 8 then put k.GetColors(pts)
end
on stopMovie
  k.CleanUp()
end
)");
  std::string sources;
  const ShellRun run = RunWatching(movie, "--step --frames 8", [&](const std::string& line) {
    if (line.find("-- \"plug it in\"") != 0) return;
    PlugIn();
    sources = RunShell(std::string(KELVORA_PLAYER) + " sources 2>&1").out;
    std::ofstream(plugged) << "yes";
  });
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("no camera found; the test scene stands in"), std::string::npos) << run.out;
  EXPECT_NE(sources.find("Camera /dev/video0"), std::string::npos) << sources;
  // The colours after the camera came are its bars.
  const std::string printed = Printed(run.out);
  ExpectColourBars(printed.substr(printed.rfind("-- [")));
}

// The example piece that outlives an unplug: pulled, it says the camera
// stopped and keeps trying (InitVideo's alerts handled, its quit
// declined); plugged back in, its video starts again, and it plays on
// until it is stopped.
TEST_F(CameraTest, TheUnplugExampleKeepsPlayingAndTakesTheCameraBack) {
  const PluggedInAtEnd plugBack;
  int started = 0;
  bool stopped = false;
  const ShellRun run = RunWatching(std::string(KELVORA_SOURCE) + "/examples/unplug.ls",
                                    "--frames 100000 --source /dev/video0", [&](const std::string& line) {
    if (line.find("-- \"video started\"") == 0 && ++started == 1) std::ofstream(kUnbind) << "vivid.0";
    if (line.find("-- \"the camera stopped; trying again\"") == 0 && !stopped) {
      stopped = true;
      PlugIn();
    }
    if (line.find("-- \"video started\"") == 0 && started == 2) RunShell("pkill -INT -x kelvora");
  });
  EXPECT_EQ(run.status, 130) << run.out;
  EXPECT_EQ(started, 2) << run.out;
  EXPECT_TRUE(stopped) << run.out;
  EXPECT_NE(run.out.find("-- \"stopped\""), std::string::npos) << run.out;
}

// An InitVideo that cannot start its camera alerts and quits the movie,
// which ends the run with status 1, so a service manager starts the piece
// again; a movie with its own `on alert` and `on quit` goes on.
TEST_F(CameraTest, AnInitVideoAlertEndsTheRunWithStatusOneUnlessTheMovieGoesOn) {
  const PluggedInAtEnd plugBack;
  const std::string body = R"(
global k
on startMovie
  put "unplug it"
end
on exitFrame
  if the frame = 3 then
    k = new(xtra "Kelvora")
    put "InitVideo" && k.InitVideo(1, rect(0, 0, 320, 240), 0)
  end if
  put "frame" && the frame
end
)";
  for (const bool ownHandlers : {false, true}) {
    SCOPED_TRACE(ownHandlers ? "own on alert and on quit" : "the default alert and quit");
    const std::string movie =
        Movie("unplugged.ls", body + (ownHandlers ? "on alert m\n  put \"alert:\" && m\nend\non quit\n  put \"quit asked\"\nend\n" : ""));
    const ShellRun run = RunWatching(movie, "--step --frames 6 --source /dev/video0", [&](const std::string& line) {
      if (line.find("-- \"unplug it\"") == 0) std::ofstream(kUnbind) << "vivid.0";
    });
    PlugIn();
    if (ownHandlers) {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_NE(run.out.find("-- \"quit asked\""), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("-- \"frame 6\""), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.out.find("alert: "), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("the movie ended on the xtra's alert (status 1)"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("-- \"frame 6\""), std::string::npos) << run.out;
    }
  }
}

// The service unit the package ships, hardened as it is, run by a real
// systemd user manager for a user of the video and audio groups (as a
// display manager's login leaves one: tests/camera/user_session.sh): the
// piece sees the camera, opens its window on the screen, records the
// sound card's sound, sends OSC to a name it looks up, keeps its
// preferences, writes only in its own folder, and a stop's SIGTERM ends it
// through stopMovie, which the unit counts as success.
TEST_F(CameraTest, TheHardenedServiceUnitKeepsTheCameraScreenSoundAndNetwork) {
  const std::string session = std::string(KELVORA_SOURCE) + "/tests/camera/user_session.sh";
  const std::string as = session + " as piece ";
  // What udev does at a login: the cameras and sound cards to their groups.
  ASSERT_EQ(RunShell("insmod /tmp/kelvora-vm-modules/snd-aloop.ko 2>&1").status, 0);
  const std::string tone = (folder_ / "tone.pid").string();
  struct Unplug {
    std::string pid;
    ~Unplug() { RunShell("kill $(cat " + pid + "); tail --pid=$(cat " + pid + ") -f /dev/null; rmmod snd_aloop"); }
  } unplug{tone};
  ASSERT_EQ(RunShell("chgrp video /dev/video* && chmod 660 /dev/video* && chgrp -R audio /dev/snd && "
                     "chmod 660 /dev/snd/* 2>&1").status, 0);
  RunShell("ffmpeg -v error -re -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 300 -f alsa "
           "hw:CARD=Loopback,DEV=0 >/dev/null 2>&1 </dev/null & echo $! > " + tone);

  const ShellRun started = RunShell(session + " start piece 4242 " + fs::path(KELVORA_PLAYER).parent_path().string());
  ASSERT_EQ(started.status, 0) << started.out;
  const fs::path home = started.out.substr(0, started.out.find('\n'));
  const fs::path piece = home / "kelvora";
  fs::create_directories(piece);
  fs::create_directories(home / ".config" / "systemd" / "user" / "kelvora@.service.d");
  fs::copy_file(std::string(KELVORA_SOURCE) + "/docs/kelvora@.service",
                home / ".config" / "systemd" / "user" / "kelvora@.service");
  // The unit as shipped, but for where the player is, the test's screen,
  // the sound card's answer and its messages in a file (this machine has
  // no journal).
  std::ofstream(home / ".config" / "systemd" / "user" / "kelvora@.service.d" / "test.conf")
      // LeakSanitizer (in the sanitizers' build) stops the program with
      // ptrace, which the unit's system-call filter refuses; the other
      // tests look for leaks.
      << "[Service]\nEnvironment=DISPLAY=:7 ASAN_OPTIONS=detect_leaks=0\nExecStart=\nExecStart=" << KELVORA_PLAYER
      << " run %h/kelvora/%i.ls --fullscreen --answers %h/kelvora/answers.txt\n"
         "StandardOutput=append:%h/kelvora/messages.txt\nStandardError=append:%h/kelvora/messages.txt\n"
         // How the player ended, as systemd saw it (the unit is unloaded
         // once it stops, and its status with it).
         "ExecStopPost=/bin/sh -c 'echo $SERVICE_RESULT $EXIT_CODE $EXIT_STATUS > %h/kelvora/ended.txt'\n";
  auto messages = [&] {
    std::ifstream in(home / "kelvora" / "messages.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::ofstream(piece / "answers.txt") << "[Sound settings]\ndevice = plughw:CARD=Loopback,DEV=1\n"
                                          "rate = 22050\nchannels = mono\n";
  // An OSC peer on the loopback: it counts what arrives for /frame.
  const std::string heard = (folder_ / "heard.txt").string();
  const ShellRun peer = RunShell(
      "python3 -c 'import socket,sys\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1], flush=True)\n"
      "n = 0\n"
      "while True:\n"
      "  if s.recv(512).startswith(b\"/frame\"): n += 1; open(sys.argv[1], \"w\").write(str(n))\n' " +
      heard + " > " + (folder_ / "port.txt").string() + " 2>&1 & echo $!");
  const std::string peerPid = peer.out.substr(0, peer.out.find('\n'));
  struct Stop {
    std::string pid;
    ~Stop() { RunShell("kill " + pid); }
  } stopPeer{peerPid};
  std::string port;
  for (int i = 0; i < 600 && port.empty(); ++i) {
    std::ifstream(folder_ / "port.txt") >> port;
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(port.empty());
  std::ofstream(piece / "piece.ls") << R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  k.SoundSettings()
  k.Record("piece.mov", 0, 1, 1)
  f = new(xtra "FileIO")
  f.createFile(")" << home.string() << R"(/outside.txt")
  setPref("outside", string(f.status()))
end
on exitFrame
  k.GrabOneFrame()
  oscSend("localhost", )" << port << R"(, "/frame", the frame)
  if the frame = 30 then setPref("playing", k.GetColors([point(10, 100)]))
end
on stopMovie
  k.StopRecord()
  k.CleanUp()
  setPref("stopped", "yes")
end
)";
  ASSERT_EQ(RunShell("chown -R 4242:4242 " + home.string()).status, 0);

  ASSERT_EQ(RunShell(as + "systemctl --user daemon-reload 2>&1").status, 0);
  const ShellRun start = RunShell(as + "systemctl --user start kelvora@piece 2>&1");
  ASSERT_EQ(start.status, 0) << start.out;
  const fs::path prefs = home / ".config" / "kelvora" / "prefs";
  for (int i = 0; i < 1200 && !fs::exists(prefs / "playing"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto pref = [&](const char* name) {
    std::ifstream in(prefs / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(fs::exists(prefs / "playing"))
      << RunShell(as + "systemctl --user status kelvora@piece 2>&1").out << messages()
      << RunShell(as + "systemctl --user show kelvora@piece -p NRestarts -p ExecMainCode -p ExecMainStatus; dmesg | tail -5").out;
  // The camera's 75 % white bar at the left, scaled down.
  std::smatch grey;
  const std::string colour = pref("playing");
  ASSERT_TRUE(std::regex_match(colour, grey, std::regex(R"(\[(\d+), (\d+), (\d+)\])"))) << colour;
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(std::stoi(grey[i]), 191, 8) << colour;
  // Its window, fullscreen on the screen.
  const ShellRun window =
      RunShell("DISPLAY=:7 xdotool search --name 'kelvora - piece.ls' getwindowgeometry 2>&1");
  EXPECT_NE(window.out.find("Geometry: 1280x720"), std::string::npos) << window.out;
  // Its home is read-only, but for its own folder and its preferences.
  EXPECT_NE(pref("outside"), "0") << "a write outside ~/kelvora";
  EXPECT_FALSE(fs::exists(home / "outside.txt"));

  const ShellRun stop = RunShell(as + "systemctl --user stop kelvora@piece 2>&1");
  EXPECT_EQ(stop.status, 0) << stop.out;
  std::ifstream ended(piece / "ended.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ended), {}), "success exited 130\n") << messages();
  EXPECT_EQ(pref("stopped"), "yes");
  int frames = 0;
  std::ifstream(heard) >> frames;
  EXPECT_GE(frames, 30) << "OSC messages to /frame";
  const ShellRun streams = RunShell("ffprobe -v error -show_entries stream=codec_type,width,height,sample_rate "
                                    "-of csv=p=0 " + (piece / "piece.mov").string() + " 2>&1");
  EXPECT_NE(streams.out.find("video,160,120"), std::string::npos) << streams.out;
  EXPECT_NE(streams.out.find("audio,22050"), std::string::npos) << streams.out;
}

}  // namespace
}  // namespace kelvora::testing

namespace kelvora::testing {
namespace {

// Inside a virtual machine whose vivid offers only the multi-planar
// interface (tests/CMakeLists.txt boots it so): single-plane formats and
// formats whose planes are buffers of their own give the same bars.
// A camera with only a multi-planar node is a camera like any other:
// listed by `kelvora sources` and taken without --source.
TEST(MultiplanarCameraTest, AMultiplanarOnlyCameraIsListedAndTakenByDefault) {
  const ShellRun sources = RunShell(std::string(KELVORA_PLAYER) + " sources 2>&1");
  EXPECT_NE(sources.out.find("2  Camera /dev/video0"), std::string::npos) << sources.out;
  EXPECT_NE(sources.out.find("own choice: Camera /dev/video0"), std::string::npos) << sources.out;
  TemporaryFolder folder;
  const std::string movie = folder.Write("bars.ls", kBarsMovie);
  const ShellRun run =
      RunShell("timeout 120 " + std::string(KELVORA_PLAYER) + " run " + movie + " --headless --frames 10 --step 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("no camera found"), std::string::npos) << run.out;
  ExpectColourBars(run.out);
}

// Two cameras, one object on each, in either order: the object that asks
// for the second camera (videoSource 3) while another holds the first
// never needs the first. Without a videoSource of its own, the second
// object finds the grabber's own choice taken and InitVideo says so.
TEST(MultiplanarCameraTest, TwoObjectsHoldTwoCamerasInEitherOrder) {
  ASSERT_TRUE(fs::exists("/dev/video1")) << "this boot makes two cameras";
  TemporaryFolder folder;
  struct Case {
    int first, second;
    const char* said;
  } cases[] = {{2, 3, "-- \"a 0 b 0\""}, {3, 2, "-- \"a 0 b 0\""}, {2, 1, "in use by another capture of this movie"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    const std::string movie = folder.Write("two.ls", R"(
on startMovie
  a = new(xtra "Kelvora")
  b = new(xtra "Kelvora")
  put "a" && a.InitVideo(1, rect(0, 0, 320, 240), )" + std::to_string(c.first) + R"() && "b" && b.InitVideo(1, rect(0, 0, 320, 240), )" + std::to_string(c.second) + R"()
  a.GrabOneFrame()
  b.GrabOneFrame()
  put a.GetColors([point(20, 200)]) && b.GetColors([point(20, 200)])
  a.CleanUp()
  b.CleanUp()
end
)");
    const ShellRun run = RunShell("timeout 120 " + std::string(KELVORA_PLAYER) + " run " + movie +
                                  " --headless --frames 0 --step 2>&1");
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
  }
}

// While another program streams from the first camera, a movie that
// chooses the second gets it, and the first is never opened: nothing is
// said of it.
TEST(MultiplanarCameraTest, ChoosingTheSecondCameraNeverOpensTheFirst) {
  TemporaryFolder folder;
  const std::string log = folder.File("stream.log");
  const ShellRun started =
      RunShell("v4l2-ctl -d /dev/video0 --stream-mmap --stream-to=/dev/null >" + log + " 2>&1 & echo $!");
  const pid_t streamer = pid_t(std::stol(started.out));
  struct Stop {
    pid_t streamer;
    ~Stop() { kill(streamer, SIGTERM); }
  } stop{streamer};
  std::string streaming;
  for (int i = 0; i < 1000 && streaming.find('<') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(log);
    streaming.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_NE(streaming.find('<'), std::string::npos) << streaming;
  const std::string movie = folder.Write("second.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  put k.InitVideo(1, rect(0, 0, 320, 240), 3)
)" + std::string(kPutTheBars) + R"(
end
)");
  const ShellRun run =
      RunShell("timeout 120 " + std::string(KELVORA_PLAYER) + " run " + movie + " --headless --frames 0 --step 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.rfind("-- 0\n", 0), 0u) << run.out;
  EXPECT_EQ(run.out.find("/dev/video0"), std::string::npos) << run.out;
  ExpectColourBars(run.out);
}

TEST(MultiplanarCameraTest, MultiplanarFormatsGiveTheBars) {
  ASSERT_NE(RunShell("v4l2-ctl -d /dev/video0 --info").out.find("Video Capture Multiplanar"), std::string::npos);
  TemporaryFolder folder;
  const std::string movie = folder.Write("bars.ls", kBarsMovie);
  for (const char* format : {"YUYV", "NM12", "YM12", "YM21"}) {
    SCOPED_TRACE(format);
    const ShellRun run = RunShell("timeout 120 " + std::string(KELVORA_PLAYER) + " run " + movie +
                                  " --headless --frames 10 --step --source /dev/video0 --input-format " + format +
                                  " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    ExpectColourBars(run.out);
  }
}

}  // namespace
}  // namespace kelvora::testing

namespace kelvora::testing {
namespace {

// A Motion JPEG camera, as most USB cameras are at HD sizes: Debian's
// v4l2loopback, built for this kernel by scripts/install-deps.sh, plugged
// in for each test as /dev/video7 (beside vivid's cameras), its frames
// made by FFmpeg and written to its node one write each, as a USB
// camera's frames arrive, whole, cut short or corrupt.
class MotionJpegCameraTest : public ::testing::Test {
 protected:
  static constexpr char kNode[] = "/dev/video7";

  void SetUp() override {
    const ShellRun plugged = RunShell(
        "insmod /tmp/kelvora-vm-modules/v4l2loopback.ko video_nr=7 card_label=USB-MJPEG exclusive_caps=1 2>&1");
    ASSERT_EQ(plugged.status, 0) << plugged.out << "(these tests run inside tests/camera/vm.sh)";
    for (int i = 0; i < 500 && !fs::exists(kNode); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(kNode));
  }
  void TearDown() override {
    if (writer_ >= 0) close(writer_);
    RunShell("rmmod v4l2loopback 2>&1");
  }

  // The JPEG FFmpeg makes of the first frame of a lavfi source.
  std::vector<uint8_t> Jpeg(const std::string& source) {
    const std::string file = folder_.File("frame.jpg");
    const ShellRun made =
        RunShell("ffmpeg -v error -y -f lavfi -i " + source + " -frames:v 1 -c:v mjpeg -q:v 3 -f mjpeg " + file + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.out;
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Becomes the camera's source of frames, in Motion JPEG of width x
  // height at `rate` frames a second: from then on the node is a camera.
  void Feed(int width, int height, int rate) {
    writer_ = open(kNode, O_RDWR);
    ASSERT_GE(writer_, 0) << std::strerror(errno);
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix.width = uint32_t(width);
    f.fmt.pix.height = uint32_t(height);
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    ASSERT_EQ(ioctl(writer_, VIDIOC_S_FMT, &f), 0) << std::strerror(errno);
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    p.parm.output.timeperframe = {1, uint32_t(rate)};
    ASSERT_EQ(ioctl(writer_, VIDIOC_S_PARM, &p), 0) << std::strerror(errno);
  }
  // One frame: the first `size` bytes of a JPEG.
  void Write(const std::vector<uint8_t>& jpeg, size_t size) {
    ASSERT_EQ(write(writer_, jpeg.data(), size), ssize_t(size)) << std::strerror(errno);
  }

  TemporaryFolder folder_;
  int writer_ = -1;
};

// Frames cut short or corrupt are skipped and said as a driver's damaged
// buffers are, the picture before staying; the next whole frame shows.
// Each frame is written once the movie has printed its line for the one
// before, so every frame is grabbed.
TEST_F(MotionJpegCameraTest, ABrokenFrameIsSkippedAndSaidAsDamagedFramesAre) {
  const std::vector<uint8_t> blue = Jpeg("color=c=0x2040E0:s=640x480");
  const std::vector<uint8_t> orange = Jpeg("color=c=0xE08020:s=640x480");
  std::vector<uint8_t> corrupt = orange;
  for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 32; ++i) corrupt[i] ^= 0x5A;
  Feed(640, 480, 30);
  Write(blue, blue.size());
  const std::string movie = folder_.Write("damaged.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
end
on exitFrame
  k.GrabOneFrame()
  put "frame" && the frame && k.GetColors([point(160, 230)])
end
on stopMovie
  k.CleanUp()
end
)");
  const ShellRun run =
      RunWatching(movie, "--step --frames 16 --source " + std::string(kNode), [&](const std::string& line) {
        std::smatch m;
        if (!std::regex_search(line, m, std::regex(R"re(^-- "frame (\d+) )re"))) return;
        const int frame = std::stoi(m[1]);
        if (frame == 8) Write(orange, orange.size() * 6 / 10);
        else if (frame == 9) Write(corrupt, corrupt.size());
        else Write(frame < 8 ? blue : orange, frame < 8 ? blue.size() : orange.size());
      });
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("could not be decoded"), std::string::npos) << run.out;
  const std::string said = "the camera /dev/video7 delivered 1 damaged frame; skipped";
  const size_t first = run.out.find(said);
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the camera /dev/video7 delivered 1 more damaged frame; skipped", first), std::string::npos)
      << run.out;
  const std::regex frameLine(R"re(-- "frame (\d+) \[(\d+), (\d+), (\d+)\]")re");
  int frames = 0;
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), frameLine); it != std::sregex_iterator(); ++it) {
    ++frames;
    const int frame = std::stoi((*it)[1]);
    const int red = std::stoi((*it)[2]), blueLevel = std::stoi((*it)[4]);
    if (frame <= 10) {
      EXPECT_NEAR(blueLevel, 0xE0, 8) << (*it)[0];  // blue, the broken frames' picture before
    } else {
      EXPECT_NEAR(red, 0xE0, 8) << (*it)[0];  // the whole orange frame that came next
    }
  }
  EXPECT_EQ(frames, 16) << run.out;
}

// A camera at 1280x720 in Motion JPEG, fed by FFmpeg at 15 frames a
// second: listed with its one mode, it decodes to FFmpeg's bars, and a
// recording from it keeps the camera's rate. (Decoding a 1280x720 frame
// takes some 30 ms in this emulated machine, a thirtieth of a second's
// worth: 15 frames a second leave the movie room.)
TEST_F(MotionJpegCameraTest, AnHdCameraFedByFfmpegShowsTheBarsAtItsRate) {
  const std::string stream = folder_.File("bars.mkv");
  const ShellRun made = RunShell("ffmpeg -v error -y -f lavfi -i pal75bars=size=1280x720:rate=15 -frames:v 15 "
                                 "-c:v mjpeg -q:v 3 " + stream + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  Feed(1280, 720, 15);  // the camera's rate, kept as FFmpeg takes over the node
  close(writer_);
  writer_ = -1;
  const ShellRun started = RunShell("ffmpeg -v error -re -stream_loop -1 -i " + stream + " -c:v copy -f v4l2 " + kNode +
                                    " >" + folder_.File("ffmpeg.log") + " 2>&1 & echo $!");
  const pid_t ffmpeg = pid_t(std::stol(started.out));
  struct Stop {
    pid_t ffmpeg;
    ~Stop() { kill(ffmpeg, SIGTERM); }
  } stop{ffmpeg};
  for (int i = 0; i < 500 && RunShell(std::string("v4l2-ctl -d ") + kNode + " --info").out.find("Video Capture") ==
                                 std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const ShellRun sources = RunShell(std::string(KELVORA_PLAYER) + " sources 2>&1");
  EXPECT_NE(sources.out.find("Camera /dev/video7\n    USB-MJPEG"), std::string::npos) << sources.out;
  EXPECT_NE(sources.out.find("--input-format mjpeg (MJPG)\n      --video-size 1280x720 --framerate 15\n"),
            std::string::npos)
      << sources.out;

  const std::string file = folder_.File("hd.mov");
  const ShellRun run = RunShell("timeout 120 " + std::string(KELVORA_PLAYER) + " run " + folder_.Write("hd.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  k.Record(")" + file + R"(", 3, 0, 1)
)" + std::string(kPutTheBars) + R"(
end
)") + " --headless --frames 0 --step --source " + kNode + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  ExpectColourBars(run.out, 255, 191);
  const ShellRun probe = RunShell("ffprobe -v error -select_streams v -count_frames -show_entries "
                                  "stream=nb_read_frames:format=duration -of csv=p=0 " + file);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(probe.out, m, std::regex(R"((\d+)\s+([0-9.]+))"))) << probe.out;
  const double frames = std::stod(m[1]), seconds = std::stod(m[2]);
  EXPECT_NEAR(seconds, 3.0, 0.15) << probe.out;
  EXPECT_NEAR(frames / seconds, 15.0, 1.5) << probe.out;
}

}  // namespace
}  // namespace kelvora::testing
