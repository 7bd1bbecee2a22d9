// The stage's window under Xvfb: keys and clicks, the dialogs as windows,
// the full screen, scaling, and ShowVideo drawn into it.
#include "tests/player/player_fixture.h"

namespace kelvora::testing {
namespace {

// Reads an X window dump (xwd) of the screen: its pixels as 0xRRGGBB.
bool ReadXwd(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), {});
  auto u32 = [&](size_t at) {
    return at + 4 <= f.size() ? uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3] : 0;
  };
  const uint32_t headerSize = u32(0), bytesPerPixel = u32(44) / 8, bytesPerLine = u32(48), ncolors = u32(76);
  const uint32_t byteOrder = u32(28);
  *width = int(u32(16));
  *height = int(u32(20));
  if (*width <= 0 || *height <= 0 || (bytesPerPixel != 3 && bytesPerPixel != 4)) return false;
  const size_t start = headerSize + 12 * size_t(ncolors);
  if (start + size_t(bytesPerLine) * size_t(*height) > f.size()) return false;
  pixels->clear();
  for (int y = 0; y < *height; ++y)
    for (int x = 0; x < *width; ++x) {
      const unsigned char* p = f.data() + start + size_t(y) * bytesPerLine + bytesPerPixel * size_t(x);
      const unsigned char* q = p + (bytesPerPixel - 3);  // big-endian words put the unused byte first
      pixels->push_back(byteOrder == 0 ? uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]
                                       : uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]);
    }
  return true;
}

using kelvora::testing::Xvfb;  // a screen of 800 x 600 by default

// The window system's libraries keep what they allocate, so a run with a
// window is not leak-checked (every headless run is); its status is the
// player's own.
const std::string kNoLeakCheck = "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 ";

// The shell words that wait (up to 30 s) until a kelvora window is on the
// screen.
std::string WaitForWindow(const std::string& display) {
  return "timeout 30 env DISPLAY=" + display + " xdotool search --sync --name '^kelvora' >/dev/null; ";
}

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Dumps the screen into *shot (through the file `dump`) until `shown`
// holds for it, `ended` says to stop looking, or two minutes have passed;
// whether `shown` held.
bool ShootUntil(const std::string& display, const std::string& dump,
                const std::function<bool(const Screenshot&)>& shown, Screenshot* shot,
                const std::function<bool()>& ended = [] { return false; }) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    const bool over = ended();
    Shell("xwd -display " + display + " -root -silent > " + dump + " 2>/dev/null");
    if (ReadXwd(dump, &shot->width, &shot->height, &shot->pixels) && shown(*shot)) return true;
    if (over || std::chrono::steady_clock::now() > until) return false;
  }
}

// Runs a command with a window on a fresh Xvfb screen, dumps the screen
// until `shown` holds for the dump (the window drawn as the test expects)
// or the command has ended, runs `thenShell` (with DISPLAY the screen's),
// and waits for the command's
// end: its output and status in *run, the last dump in *shot. A window is
// never assumed drawn after some time: the screen is looked at until it is,
// for up to two minutes (a window never drawn so fails the test rather
// than the test's time). False when Xvfb or xwd is missing.
bool WatchScreen(const std::string& command, const std::string& folder,
                 const std::function<bool(const Screenshot&)>& shown, Screenshot* shot, Outcome* run,
                 const std::string& thenShell = "") {
  if (Shell("command -v Xvfb >/dev/null && command -v xwd >/dev/null && echo yes").out != "yes\n") return false;
  Xvfb screen;
  if (screen.display.empty()) return false;
  const std::string out = folder + "/watched.out", status = folder + "/watched.status", dump = folder + "/screen.xwd";
  std::filesystem::remove(status);
  Shell("(DISPLAY=" + screen.display + " " + kNoLeakCheck + command + " > " + out +
        " 2>&1; echo $? > " + status + ".part; mv " + status + ".part " + status + ") >/dev/null 2>&1 &");
  Shell(WaitForWindow(screen.display));
  ShootUntil(screen.display, dump, shown, shot, [&] { return std::filesystem::exists(status); });
  if (!thenShell.empty()) Shell("export DISPLAY=" + screen.display + "; " + thenShell);
  WaitForText(status, "\n");
  std::ifstream statusIn(status), outIn(out);
  run->status = -1;
  statusIn >> run->status;
  run->out.assign((std::istreambuf_iterator<char>(outIn)), {});
  return true;
}

// Plays a movie in a window and dumps the screen until `shown` holds.
bool PlayAndShoot(const std::string& player, const std::string& movieAndOptions, const std::string& folder,
                  const std::function<bool(const Screenshot&)>& shown, Screenshot* shot, Outcome* run) {
  return WatchScreen(player + " run " + movieAndOptions, folder, shown, shot, run);
}

// A dump shown when at least `count` pixels have the colour.
std::function<bool(const Screenshot&)> Showing(uint32_t colour, long count) {
  return [=](const Screenshot& s) { return std::count(s.pixels.begin(), s.pixels.end(), colour) >= count; };
}

// Keys and clicks sent to the real window (xdotool, through the X test
// extension) reach the movie's handlers with what `the key`, `the
// keyCode`, `the clickLoc` and the modifiers say, in stage pixels when the
// window is larger than the stage; Escape stops the movie, stopMovie runs.
TEST_F(PlayerMovieTest, UnderXvfbKeysAndClicksReachTheMoviesHandlers) {
  ASSERT_EQ(Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && echo yes").out, "yes\n")
      << "Xvfb and xdotool come with scripts/install-deps.sh";
  const std::string movie = Write("input.ls", R"(
on keyDown
  put "keyDown" && the keyCode && the shiftDown && the controlDown && the commandDown && the optionDown
  put "key" && the key
end
on keyUp
  put "keyUp" && the keyCode
end
on mouseDown
  put "mouseDown" && the clickLoc && the mouseDown && the commandDown
end
on mouseUp
  put "mouseUp" && the mouseDown && the commandDown
end
on exitFrame
  if the frame = 2 then put "shown"
end
on stopMovie
  put "stopped"
end
)");
  Xvfb screen;
  ASSERT_FALSE(screen.display.empty());
  const std::string env = "DISPLAY=" + screen.display + " ";
  const std::string player = kNoLeakCheck + Player();
  const std::string out = (folder / "input.out").string();
  Shell("(" + env + player + " run " + movie + " --window --stage 320x240 --window-size 640x480 --frames 100000 > " +
        out + " 2>/dev/null; echo status $? >> " + out + ") >/dev/null 2>&1 &");
  // Each event once the movie has answered the one before: the first frame
  // was shown, so the window is there to take them.
  ASSERT_TRUE(WaitForText(out, "-- \"shown\"\n"));
  const std::string id = Shell(env + "xdotool search --name 'kelvora - input.ls' | head -n1").out;
  // Sends the events, then waits for the movie's answer to them.
  auto send = [&](const std::string& events, const std::string& answer) {
    Shell(env + "xdotool " + events);
    EXPECT_TRUE(WaitForText(out, answer)) << events;
  };
  send("mousemove --window " + id.substr(0, id.find('\n')) + " 100 60 click 1", "mouseUp 0 0");
  // Control is the command key for a click too.
  send("keydown ctrl click 1 keyup ctrl", "mouseUp 0 1");
  send("key a", "keyUp 0");
  send("key shift+b", "keyUp 11");
  // Control is also the command key here; the arrows have their own codes;
  // Caps Lock makes letters capitals without shift.
  send("key ctrl+c", "keyUp 8");
  send("key alt+Left", "keyUp 123");
  send("key Caps_Lock a Caps_Lock", "key A");
  Shell(env + "xdotool key Escape");
  ASSERT_TRUE(WaitForText(out, "status "));
  std::ifstream in(out);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
            "-- \"shown\"\n-- \"mouseDown point(50, 30) 1 0\"\n-- \"mouseUp 0 0\"\n"
            "-- \"mouseDown point(50, 30) 1 1\"\n-- \"mouseUp 0 1\"\n"
            "-- \"keyDown 0 0 0 0 0\"\n-- \"key a\"\n-- \"keyUp 0\"\n"
            "-- \"keyDown 11 1 0 0 0\"\n-- \"key B\"\n-- \"keyUp 11\"\n"
            "-- \"keyDown 8 0 1 1 0\"\n-- \"key c\"\n-- \"keyUp 8\"\n"
            "-- \"keyDown 123 0 0 0 1\"\n-- \"key \"\n-- \"keyUp 123\"\n"
            "-- \"keyDown 0 0 0 0 0\"\n-- \"key A\"\n-- \"keyUp 0\"\n"
            "-- \"stopped\"\nstatus 0\n");
}

// The words that wait (up to a minute) for a window of that title to be
// shown (mapped: focus cannot go to a window not yet on the screen), give
// it the keyboard and send it keys; there is no window manager on the
// screen to do the focusing. The search and the focus are tried again
// when they meet an X error (a window of the player's gone while they
// walked the tree: BadWindow), the keys sent once the window has the
// focus, and only then, so none is sent twice.
std::string KeysTo(const std::string& display, const std::string& title, const std::string& keys) {
  const std::string x = "env DISPLAY=" + display + " xdotool ";
  return "n=0; until id=$(" + x + "search --onlyvisible --name '^" + title +
         "$' 2>/dev/null | head -n1) && [ -n \"$id\" ] && " + x + "windowfocus --sync \"$id\" 2>/dev/null; do " +
         "n=$((n + 1)); [ $n -lt 1200 ] || exit 1; sleep 0.05; done; " + x + keys;
}

// The settings dialogs as windows over the stage, driven by real keys:
// each opens while the movie waits; OK keeps what was chosen, and Escape
// puts back what the live preview changed (the picture too). In the sound
// window Alt+H is the channels' menu, Down its next choice (stereo); the
// movie then records a second of sound, whose channels ffprobe reads.
TEST_F(PlayerMovieTest, UnderXvfbTheSettingsDialogsAreWindowsThatOkKeepsAndEscapePutsBack) {
  ASSERT_EQ(Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && echo yes").out, "yes\n")
      << "Xvfb and xdotool come with scripts/install-deps.sh";
  const std::string movie = Write("dialogs.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
end
on exitFrame
  k.GrabOneFrame()
  put "before" && k.GetParams() && "gray" && k.GetGrays([point(80, 60)])
  k.VideoSettings()
  k.GrabOneFrame()
  put "after" && k.GetParams() && "gray" && k.GetGrays([point(80, 60)])
  k.SoundSettings()
  put "sound settings closed"
  k.Record(the moviePath & "sound.mov", 1, 1, 0)
  k.CleanUp()
  halt
end
)");
  // Alt+M is the Image page, Alt+B its brightness; End the slider's top.
  struct Case {
    const char* keys;
    const char* after;
    const char* soundKeys;
    const char* channels;
  } cases[] = {
      {"key alt+m alt+b End Return", "[0, 32768, 32768, 65535, 32768, 32768]", "key alt+h Down alt+o", "2\n"},
      {"key alt+m alt+b End Escape", "[0, 32768, 32768, 32768, 32768, 32768]", "key alt+h Down Escape", "1\n"},
  };
  for (const Case& c : cases) {
    Xvfb screen;
    ASSERT_FALSE(screen.display.empty());
    const std::string out = (folder / "dialogs.out").string();
    std::filesystem::remove(out);
    Shell("(DISPLAY=" + screen.display + " " + kNoLeakCheck + Player() + " run " + movie +
          " --window --source scene --step > " + out + " 2>&1; echo status $? >> " + out + ") >/dev/null 2>&1 &");
    EXPECT_EQ(Shell(KeysTo(screen.display, "Video settings", c.keys)).status, 0) << c.keys;
    EXPECT_EQ(Shell(KeysTo(screen.display, "Sound settings", c.soundKeys)).status, 0);
    ASSERT_TRUE(WaitForText(out, "status ")) << c.keys;
    std::ifstream in(out);
    std::string before, after, rest;
    std::getline(in, before);
    std::getline(in, after);
    std::getline(in, rest, '\0');
    EXPECT_EQ(before.rfind("-- \"before [0, 32768, 32768, 32768, 32768, 32768] gray ", 0), 0u) << before;
    EXPECT_EQ(after.rfind(std::string("-- \"after ") + c.after + " gray ", 0), 0u) << c.keys << ": " << after;
    // The gray under the stage's middle: brighter once OK kept the
    // brightness, as it was once Escape put it back.
    ASSERT_NE(before.find("gray"), std::string::npos) << before;
    ASSERT_NE(after.find("gray"), std::string::npos) << after;
    const std::string grayBefore = before.substr(before.find("gray")), grayAfter = after.substr(after.find("gray"));
    if (std::string(c.keys).find("Escape") != std::string::npos) {
      EXPECT_EQ(grayAfter, grayBefore);
    } else {
      EXPECT_NE(grayAfter, grayBefore);
    }
    EXPECT_EQ(rest, "-- \"sound settings closed\"\nstatus 0\n");
    EXPECT_EQ(Shell("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 " +
                    (folder / "sound.mov").string())
                  .out,
              c.channels)
        << c.soundKeys;
  }
}

// The video settings window of a channel playing a movie file: its
// preview shows the file's picture in the file's own colours (red stays
// red), and its source menu, whose entries count from 1 (the test scene,
// then the file), chooses the entry picked, each way.
TEST_F(PlayerMovieTest, UnderXvfbTheVideoSettingsPreviewKeepsColoursAndTheSourceMenuChooses) {
  ASSERT_EQ(Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && echo yes").out, "yes\n")
      << "Xvfb and xdotool come with scripts/install-deps.sh";
  const std::string file = (folder / "red.mov").string();
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i color=c=0xE02010:s=160x120:r=10,format=rgb24 -t 2 -c:v png " + file).status, 0);
  const std::string movie = Write("sources.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
end
on exitFrame
  k.GrabOneFrame()
  put "first" && k.GetColors([point(80, 60)])
  k.VideoSettings()
  k.GrabOneFrame()
  put "second" && k.GetColors([point(80, 60)])
  k.VideoSettings()
  k.GrabOneFrame()
  put "third" && k.GetColors([point(80, 60)])
  k.CleanUp()
  halt
end
)");
  // Alt+U is the source menu (S is the Source page's); Up picks the test
  // scene, and in the second window Down picks the file again; Alt+O is OK. The second
  // window is looked for once the movie says the first has closed.
  const std::string out = (folder / "watched.out").string();
  const std::string keys = KeysTo("$DISPLAY", "Video settings", "key alt+u Up alt+o") +
                           "; timeout 120 sh -c 'until grep -q second " + out + "; do sleep 0.05; done'; " +
                           KeysTo("$DISPLAY", "Video settings", "key alt+u Down alt+o");
  // The whole preview, in the file's red (swapped, it would be 0x1020E0),
  // while the first window is open.
  Screenshot shot;
  Outcome run;
  ASSERT_TRUE(WatchScreen(Player() + " run " + movie + " --window --step --source " + file, folder.string(),
                          Showing(0xE02010u, 160 * 120), &shot, &run, keys));
  EXPECT_EQ(std::count(shot.pixels.begin(), shot.pixels.end(), 0xE02010u), 160 * 120);
  EXPECT_EQ(run.status, 0) << run.out;
  std::istringstream lines(run.out);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_EQ(first, "-- \"first [224, 32, 16]\"") << run.out;
  EXPECT_NE(second, "-- \"second [224, 32, 16]\"") << run.out;  // the scene
  EXPECT_EQ(third, "-- \"third [224, 32, 16]\"") << run.out;
}

// A settings window takes the keyboard when it opens, with no window
// manager to give it (nothing here focuses it: the test waits until X says
// it has the focus); a key given to the stage while it is open is dropped,
// not played once it closes, and keys after it reach the movie again.
TEST_F(PlayerMovieTest, UnderXvfbADialogTakesTheKeyboardAndKeysGivenToTheStageMeanwhileAreDropped) {
  ASSERT_EQ(Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && echo yes").out, "yes\n")
      << "Xvfb and xdotool come with scripts/install-deps.sh";
  const std::string movie = Write("focus.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
end
on exitFrame
  if the frame = 2 then
    put "opening"
    k.VideoSettings()
    put "closed"
  end if
end
on keyDown
  put "key" && the key
  if the key = "b" then
    k.CleanUp()
    halt
  end if
end
)");
  Xvfb screen;
  ASSERT_FALSE(screen.display.empty());
  const std::string out = (folder / "focus.out").string();
  Shell("(DISPLAY=" + screen.display + " " + kNoLeakCheck + Player() + " run " + movie +
        " --window --source scene --step --frames 1000000 > " + out + " 2>&1; echo status $? >> " + out +
        ") >/dev/null 2>&1 &");
  const std::string x = "env DISPLAY=" + screen.display + " xdotool ";
  std::string dialog = Shell("timeout 60 sh -c 'until id=$(" + x +
                             "search --onlyvisible --name \"^Video settings$\" 2>/dev/null | head -n1) && [ -n \"$id\" ] && "
                             "[ \"$(" + x + "getwindowfocus 2>/dev/null)\" = \"$id\" ]; do sleep 0.05; done; echo $id'")
                           .out;
  dialog = dialog.substr(0, dialog.find('\n'));
  ASSERT_FALSE(dialog.empty()) << "the settings window never had the keyboard";
  std::string stage = Shell(x + "search --name '^kelvora - focus.ls$' | head -n1").out;
  stage = stage.substr(0, stage.find('\n'));
  ASSERT_FALSE(stage.empty());
  EXPECT_EQ(Shell(x + "windowfocus --sync " + stage + " key a && " + x + "windowfocus --sync " + dialog + " key alt+o")
                .status,
            0);
  ASSERT_TRUE(WaitForText(out, "-- \"closed\"\n"));
  EXPECT_EQ(Shell(x + "windowfocus --sync " + stage + " key b").status, 0);
  ASSERT_TRUE(WaitForText(out, "status "));
  std::ifstream in(out);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
            "-- \"opening\"\n-- \"closed\"\n-- \"key b\"\nstatus 0\n");
}

// `the fullScreen` set by the movie fills the screen with the stage
// (scaled: 320 x 240 on 800 x 600, every pixel the stage's colour) and,
// set back, gives the stage its window of its own size again.
TEST_F(PlayerMovieTest, UnderXvfbTheFullScreenFillsTheScreenAndGivesItBack) {
  ASSERT_EQ(Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xwd >/dev/null && echo yes").out,
            "yes\n");
  const std::string movie = Write("full.ls", R"(
on startMovie
  the stageColor = [200, 30, 90]
  put "fullScreen" && the fullScreen
  the fullScreen = TRUE
  put "fullScreen" && the fullScreen
end
on keyDown
  if the key = "w" then
    the fullScreen = FALSE
    put "windowed" && the fullScreen
  end if
  if the key = "q" then halt
end
)");
  Xvfb screen;
  ASSERT_FALSE(screen.display.empty());
  const std::string out = (folder / "full.out").string(), dump = (folder / "full.xwd").string();
  Shell("(DISPLAY=" + screen.display + " " + kNoLeakCheck + Player() + " run " + movie +
        " --window --stage 320x240 --frames 1000000 > " + out + " 2>&1; echo status $? >> " + out +
        ") >/dev/null 2>&1 &");
  Shell(WaitForWindow(screen.display));
  const auto colour = [](long count) {
    return [count](const Screenshot& s) { return std::count(s.pixels.begin(), s.pixels.end(), 0xC81E5Au) == count; };
  };
  Screenshot shot;
  EXPECT_TRUE(ShootUntil(screen.display, dump, colour(800L * 600), &shot)) << "the stage never filled the screen";
  const std::string x = "env DISPLAY=" + screen.display + " xdotool ";
  const std::string key = x + "search --name '^kelvora - full.ls$' windowfocus --sync key ";
  EXPECT_EQ(Shell(key + "w").status, 0);
  ASSERT_TRUE(WaitForText(out, "windowed"));
  EXPECT_TRUE(ShootUntil(screen.display, dump, colour(320L * 240), &shot)) << "the window never had its size back";
  EXPECT_EQ(Shell(key + "q").status, 0);
  ASSERT_TRUE(WaitForText(out, "status "));
  std::ifstream in(out);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
            "-- \"fullScreen 0\"\n-- \"fullScreen 1\"\n-- \"windowed 0\"\nstatus 0\n");
}

// Record("?") asks with GTK's file chooser, under the prompt and the
// default name: a path typed and Return records there; Escape records
// nothing and the movie goes on.
TEST_F(PlayerMovieTest, UnderXvfbRecordAsksForItsFileInTheFileChooser) {
  ASSERT_EQ(Shell("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && echo yes").out, "yes\n");
  const std::string movie = Write("save.ls", R"(
on startMovie
  global k
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
end
on exitFrame
  global k
  k.Record("?", 1, 1, 1)
  put "asked"
  k.CleanUp()
  halt
end
)");
  const std::string take = (folder / "take one.mov").string();
  struct Case {
    std::string keys;
    bool recorded;
  } cases[] = {{"key ctrl+a type '" + take + "'", true}, {"key Escape", false}};
  for (const Case& c : cases) {
    Xvfb screen;
    const std::string out = (folder / "save.out").string();
    std::filesystem::remove(out);
    Shell("(cd " + folder.string() + " && DISPLAY=" + screen.display + " " + kNoLeakCheck + Player() + " run " +
          movie + " --window --source scene --step > " + out + " 2>&1; echo status $? >> " + out +
          ") >/dev/null 2>&1 &");
    const std::string keys = c.recorded ? c.keys + " && env DISPLAY=" + screen.display + " xdotool key Return" : c.keys;
    EXPECT_EQ(Shell(KeysTo(screen.display, "Save new movie file as:", keys)).status, 0);
    ASSERT_TRUE(WaitForText(out, "status "));
    std::ifstream in(out);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "-- \"asked\"\nstatus 0\n");
    EXPECT_EQ(fs::exists(take), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(Shell("ffprobe -v error -select_streams v:0 -show_entries stream=codec_type -of csv=p=0 '" + take + "'").out,
                "video\n");
    }
    fs::remove(take);
  }
}

// --dialogs chooses: windows asked for without a display fail the run;
// the terminal asked for under a display asks there (no terminal here,
// so the dialog is cancelled and the movie goes on); any other word is
// a usage error that names the three.
TEST_F(PlayerMovieTest, TheDialogsOptionChoosesWindowsOrTheTerminal) {
  const std::string movie = Write("choose.ls", R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 32, 24), 0)
  k.VideoSettings()
  put k.GetParams()
  k.CleanUp()
end
)");
  const std::string run = Player() + " run " + movie + " --source scene --step --frames 0 ";
  const Outcome noDisplay = Shell("env -u DISPLAY -u WAYLAND_DISPLAY " + run + "--dialogs window 2>&1");
  EXPECT_EQ(noDisplay.status, 1);
  EXPECT_NE(noDisplay.out.find("--dialogs window: the dialog windows cannot open (no display)"), std::string::npos)
      << noDisplay.out;
  Xvfb screen;
  const Outcome terminal =
      Shell("DISPLAY=" + screen.display + " " + kNoLeakCheck + run + "--window --dialogs terminal < /dev/null 2>&1");
  EXPECT_EQ(terminal.status, 0) << terminal.out;
  EXPECT_EQ(terminal.out, "-- [0, 32768, 32768, 32768, 32768, 32768]\n");
  const Outcome wrong = Shell(run + "--dialogs gtk 2>&1");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.out.find("one of auto, window, terminal"), std::string::npos) << wrong.out;
}

// A settings window's controls: one for each field, on its page, of the
// kind the field asks for, named for assistive technology by the field's
// name; a manual control is grey while its auto partner is on.
TEST(SettingsWindowTest, EachFieldIsANamedControlOfItsKindAndAutoGreysItsPartner) {
  ASSERT_EQ(Shell("command -v Xvfb >/dev/null && echo yes").out, "yes\n");
  Xvfb screen;
  ASSERT_FALSE(screen.display.empty());
  setenv("DISPLAY", screen.display.c_str(), 1);
  // The names are read in this process, through GTK's own accessibility
  // objects; the bridge to the desktop's accessibility bus (which keeps
  // what it allocates at start for the life of the process) is not needed.
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(kelvora::player::DialogWindowsOpen());
  using Field = kelvora::capture::DialogField;
  auto field = [](const char* name, const char* page, Field::Kind kind, int64_t value, int64_t least, int64_t most,
                  std::vector<std::string> choices = {}) {
    Field f{name, value, least, most, std::move(choices)};
    f.page = page;
    f.kind = kind;
    return f;
  };
  kelvora::capture::SettingsDialog dialog;
  dialog.title = "Video settings";
  dialog.fields = {field("source", "Source", Field::Kind::kMenu, 1, 1, 2, {"Test scene", "Camera /dev/video0"}),
                   field("input", "Source", Field::Kind::kCount, 0, -32768, 32767),
                   field("brightness", "Image", Field::Kind::kNumber, 32768, 0, 65535),
                   field("White Balance, Automatic", "Image", Field::Kind::kSwitch, 1, 0, 1),
                   field("White Balance Temperature", "Image", Field::Kind::kNumber, 4600, 2800, 6500),
                   field("Exposure, Auto", "Image", Field::Kind::kMenu, 3, 0, 3,
                         {"Auto Mode", "Manual Mode", "Shutter Priority Mode", "Aperture Priority Mode"}),
                   field("Exposure Time, Absolute", "Image", Field::Kind::kNumber, 156, 1, 5000),
                   field("Button", "Image", Field::Kind::kButton, 0, 0, 1),
                   // a camera's 64-bit control spans every value
                   field("Integer 64 Bits", "Image", Field::Kind::kNumber, 0, INT64_MIN, INT64_MAX)};
  dialog.fields[4].greyedBy = "White Balance, Automatic";
  dialog.fields[4].activeWhen = 0;
  dialog.fields[6].greyedBy = "Exposure, Auto";
  dialog.fields[6].activeWhen = 1;
  using Control = kelvora::player::WindowControl;
  auto controls = kelvora::player::SettingsWindowControls(dialog);
  const std::vector<std::tuple<std::string, std::string, std::string, bool>> expected = {
      {"Source", "menu", "source", true},
      {"Source", "number", "input", true},
      {"Image", "slider", "brightness", true},
      {"Image", "switch", "White Balance, Automatic", true},
      {"Image", "slider", "White Balance Temperature", false},
      {"Image", "menu", "Exposure, Auto", true},
      {"Image", "slider", "Exposure Time, Absolute", false},
      {"Image", "button", "Button", true},
      {"Image", "slider", "Integer 64 Bits", true}};
  ASSERT_EQ(controls.size(), expected.size());
  for (size_t i = 0; i < controls.size(); ++i) {
    const Control& c = controls[i];
    EXPECT_EQ(std::make_tuple(c.page, c.kind, c.name, c.sensitive), expected[i]) << i;
  }
  // Auto off (and exposure manual): the partners are in force.
  dialog.fields[3].value = 0;
  dialog.fields[5].value = 1;
  controls = kelvora::player::SettingsWindowControls(dialog);
  EXPECT_TRUE(controls[4].sensitive);
  EXPECT_TRUE(controls[6].sensitive);

  // A sound window has a level meter after its controls, showing what
  // the input the fields choose gives.
  kelvora::capture::SettingsDialog sound;
  sound.title = "Sound settings";
  sound.fields = {field("device", "Sound", Field::Kind::kMenu, 0, 0, 1, {"default", "hw:CARD=Loopback,DEV=1"})};
  sound.level = [](const std::vector<Field>& fields) -> std::optional<double> {
    return fields[0].value == 0 ? 0.25 : 0.75;
  };
  controls = kelvora::player::SettingsWindowControls(sound);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(std::make_tuple(controls[1].page, controls[1].kind, controls[1].name), std::make_tuple("Sound", "meter", "Input level"));
  EXPECT_DOUBLE_EQ(controls[1].value, 0.25);
  sound.fields[0].value = 1;
  EXPECT_DOUBLE_EQ(kelvora::player::SettingsWindowControls(sound)[1].value, 0.75);
  unsetenv("DISPLAY");
}

TEST_F(PlayerMovieTest, UnderXvfbTheStageOpensInARealWindow) {
  const std::string movie = Write("window.ls", "on startMovie\n  the stageColor = [200, 30, 90]\nend\non exitFrame\nend\n");
  Screenshot shot;
  Outcome run;
  const auto shown = Showing(0xC81E5Au, 320L * 240);
  ASSERT_TRUE(PlayAndShoot(Player(), movie + " --window --frames 150 --stage 320x240", folder.string(), shown, &shot, &run))
      << "Xvfb and xwd come with scripts/install-deps.sh";
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(shown(shot)) << "the window does not show the stage";

  // A screen the X server does not have is an error that counts them.
  Xvfb screen;
  const Outcome second =
      Shell("DISPLAY=" + screen.display + " " + kNoLeakCheck + Player() + " run " + movie + " --display 1 --frames 2 2>&1");
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_NE(second.out.find("cannot open a window: there is no display 1 (there is 1, from 0)"), std::string::npos)
      << second.out;
}

// A window of another size shows the stage scaled with its aspect kept,
// bordered in black; fullscreen fills the screen the same way.
TEST_F(PlayerMovieTest, UnderXvfbTheStageScalesIntoWindowsOfOtherSizes) {
  const std::string movie = Write("scaled.ls", "on startMovie\n  the stageColor = [200, 30, 90]\nend\non exitFrame\nend\n");
  struct Case {
    const char* options;
    long stagePixels;  // of the stage's colour on the screen
  } cases[] = {
      {"--window-size 800x300", 400L * 300},  // 320 x 240 scaled by 1.25, bars left and right
      {"--fullscreen", 800L * 600},  // by 2.5: the whole 800 x 600 screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Screenshot shot;
    Outcome run;
    auto coloured = [](const Screenshot& s) { return double(std::count(s.pixels.begin(), s.pixels.end(), 0xC81E5Au)); };
    const auto shown = [&](const Screenshot& s) {
      return std::abs(coloured(s) - double(c.stagePixels)) <= 0.02 * double(c.stagePixels);
    };
    ASSERT_TRUE(PlayAndShoot(Player(), movie + " --window --frames 150 --stage 320x240 " + c.options, folder.string(),
                             shown, &shot, &run));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NEAR(coloured(shot), double(c.stagePixels), 0.02 * double(c.stagePixels));
  }
}

// Drawing on the stage's image after ShowVideo puts the marks over the
// video, in the real window.
TEST_F(PlayerMovieTest, UnderXvfbMarksDrawnAfterShowVideoLieOverTheVideo) {
  const std::string movie = Write("marks.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
end
on exitFrame
  k.GrabOneFrame()
  k.ShowVideo([rect(0, 0, 320, 240), rect(0, 0, 320, 240)])
  stage = (the stage).image
  stage.fill(rect(100, 100, 140, 130), rgb(255, 0, 0))
  stage.draw(point(10, 200), point(59, 200), [#color: rgb(0, 255, 0)])
end
on stopMovie
  k.CleanUp()
end
)");
  Screenshot shot;
  Outcome run;
  auto count = [&](uint32_t colour) { return std::count(shot.pixels.begin(), shot.pixels.end(), colour); };
  ASSERT_TRUE(PlayAndShoot(Player(), movie + " --window --source scene --frames 150 --stage 320x240", folder.string(),
                           [&](const Screenshot&) { return count(0xFF0000u) == 40 * 30 && count(0x00FF00u) == 50; },
                           &shot, &run));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(count(0xFF0000u), 40 * 30);  // the filled rect, whole
  EXPECT_EQ(count(0x00FF00u), 50);  // the line, both ends
}

// With a display the message window shows the stage while it reads.
TEST_F(PlayerMovieTest, UnderXvfbTheMessageWindowShowsTheStage) {
  const std::string input = Write("entries.txt", "s = (the stage).image\ns.fill(rect(0, 0, 320, 240), rgb(200, 30, 90))\n");
  const std::string ready = (folder / "shot-taken").string();
  // The input stays open until the screen has shown the stage.
  Screenshot shot;
  Outcome run;
  const auto shown = Showing(0xC81E5Au, 320L * 240);
  ASSERT_TRUE(WatchScreen("sh -c '(cat " + input + "; timeout 120 sh -c \"until [ -e " + ready +
                              " ]; do sleep 0.1; done\") | " + Player() + " repl --window --stage 320x240'",
                          folder.string(), shown, &shot, &run, "touch " + ready));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(std::count(shot.pixels.begin(), shot.pixels.end(), 0xC81E5Au), 320 * 240);
}

// The still region of the test scene never changes, so wherever the
// screenshot falls in the run, the doubled copy and the mirrored copy of it
// must be there.
TEST_F(PlayerMovieTest, UnderXvfbShowVideoDrawsTheSceneDoubledAndMirrored) {
  const std::string movie = Write("show.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
end
on exitFrame
  k.GrabOneFrame()
  k.ShowVideo([rect(0, 0, 160, 120), rect(0, 0, 320, 240), rect(0, 0, 160, 120), rect(480, 0, 320, 120)])
end
on stopMovie
  k.CleanUp()
end
)");
  // The first pixel where the screen differs from the doubled and the
  // mirrored copies, or empty when it shows both.
  int checked = 0;
  auto wrong = [&](const Screenshot& s) -> std::string {
    if (s.width < 640 || s.height < 480) return "a screen too small";
    const int originX = (s.width - 640) / 2, originY = (s.height - 480) / 2;  // the window opens centred
    auto screen = [&](int x, int y) { return s.pixels[size_t(originY + y) * size_t(s.width) + size_t(originX + x)]; };
    const auto still = kelvora::capture::scene::TruthOf(0, 160, 120).still;
    checked = 0;
    for (int y = still.top; y < still.bottom; ++y)
      for (int x = still.left; x < still.right; ++x) {
        const auto c = kelvora::capture::scene::StillRegion(x, y);
        const uint32_t want = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        const std::string at = std::to_string(x) + "," + std::to_string(y);
        if (screen(2 * x, 2 * y) != want || screen(2 * x + 1, 2 * y + 1) != want) return "doubled " + at;
        if (screen(320 + 159 - x, y) != want) return "mirrored " + at;
        ++checked;
      }
    return "";
  };
  Screenshot shot;
  Outcome run;
  ASSERT_TRUE(PlayAndShoot(Player(), movie + " --window --source scene --frames 150", folder.string(),
                           [&](const Screenshot& s) { return wrong(s).empty(); }, &shot, &run));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(wrong(shot), "");
  EXPECT_GT(checked, 100);
}


// The service unit the package ships, its command line run as systemd
// would run it (the unit's own ExecStart, %h and %i filled in): without
// its screen the player fails with status 1, which the unit restarts on;
// on its screen a stop's SIGTERM ends it with a status the unit counts as
// success, so it is not started again.
TEST_F(PlayerMovieTest, TheServiceUnitsCommandFailsWithoutItsScreenAndStopsCleanlyOnIt) {
  std::ifstream unit(std::string(KELVORA_SOURCE) + "/docs/kelvora@.service");
  std::string line, exec, restart, success;
  while (std::getline(unit, line)) {
    auto value = [&](const std::string& key) { return line.rfind(key, 0) == 0 ? line.substr(key.size()) : ""; };
    if (exec.empty()) exec = value("ExecStart=");
    if (restart.empty()) restart = value("Restart=");
    if (success.empty()) success = value("SuccessExitStatus=");
  }
  ASSERT_EQ(exec, "/usr/bin/kelvora run %h/kelvora/%i.ls --fullscreen");
  EXPECT_EQ(restart, "on-failure");
  // Its sandbox, as systemd rates it (the camera VM's tests run it under a
  // real user manager).
  const Outcome rated =
      Shell("systemd-analyze security --offline=true " + std::string(KELVORA_SOURCE) + "/docs/kelvora@.service 2>&1");
  std::smatch exposure;
  ASSERT_TRUE(std::regex_search(rated.out, exposure, std::regex(R"(Overall exposure level for \S+: ([0-9.]+))")))
      << rated.out;
  EXPECT_LE(std::stod(exposure[1]), 5.0) << rated.out;
  const fs::path home = folder / "home";
  fs::create_directories(home / "kelvora");
  std::ofstream(home / "kelvora" / "piece.ls") << "on startMovie\n  put \"ready\"\nend\non exitFrame\nend\n";
  // The installed player is the one built here.
  std::string command = exec;
  command.replace(command.find("/usr/bin/kelvora"), 16, Player());
  command.replace(command.find("%h"), 2, home.string());
  command.replace(command.find("%i"), 2, "piece");
  auto counted = [&](int status) { return (" " + success + " ").find(" " + std::to_string(status) + " ") != std::string::npos; };

  // The unit's display is not there (a screen this machine lacks).
  const Outcome noScreen = Shell("env -u WAYLAND_DISPLAY DISPLAY=:9999 " + command + " 2>&1");
  EXPECT_EQ(noScreen.status, 1) << noScreen.out;
  EXPECT_FALSE(counted(noScreen.status)) << "the unit would not start it again";
  EXPECT_NE(noScreen.out.find("cannot open a window"), std::string::npos) << noScreen.out;

  Xvfb screen;
  ASSERT_FALSE(screen.display.empty());
  const Signalled stopped = SignalWhenReady("env DISPLAY=" + screen.display + " " + kNoLeakCheck + command, SIGTERM, 5.0);
  EXPECT_TRUE(counted(stopped.status)) << stopped.status << ": " << stopped.out;
  EXPECT_TRUE(stopped.inTime) << stopped.out;
}

}  // namespace
}  // namespace kelvora::testing
