// The player as a user runs it: snapshots, sprites from the cast folder,
// the message window on a pipe, Ctrl-C, a window under Xvfb.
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

namespace {

namespace fs = std::filesystem;
using kelvora::testing::TemporaryFolder;

using Outcome = kelvora::testing::ShellRun;
Outcome Shell(const std::string& command) { return kelvora::testing::RunShell(command); }

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> At(int x, int y) const {
    const unsigned char* p = rgb.data() + 3 * (size_t(y) * size_t(width) + size_t(x));
    return {p[0], p[1], p[2]};
  }
};

Picture ReadPng(const std::string& path) {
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
std::vector<unsigned char> TinyBmp() {
  std::vector<unsigned char> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0,
                                  0,   0,   1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0,   0,   0, 0, 0, 0};
  const unsigned char rows[] = {255, 0, 0, 255, 255, 255, 0, 0,   // bottom: blue, white
                                0,   0, 255, 0, 255, 0, 0, 0};  // top: red, green
  f.insert(f.end(), std::begin(rows), std::end(rows));
  return f;
}

// A movie file decoded on FFmpeg's threads (as many as the worker pool
// has) gives the frames one thread gives, every pixel of them.
TEST_F(PlayerMovieTest, AMovieFileDecodesToTheSameFramesOnOneThreadAndOnFour) {
  const std::string clip = (folder / "clip.mp4").string();
  ASSERT_EQ(Shell("ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -t 2 -c:v libx264 -pix_fmt yuv420p " +
                  clip).status, 0);
  const std::string movie = Write("decode.ls", R"(
on startMovie
  global k
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
end
on exitFrame
  global k
  k.GrabOneFrame()
  k.ShowVideo([rect(0, 0, 320, 240), rect(0, 0, 320, 240)])
end
)");
  std::string frames[2];
  for (int i = 0; i < 2; ++i) {
    const std::string out = (folder / ("frames" + std::to_string(i))).string();
    const Outcome run = Shell(std::string("KELVORA_THREADS=") + (i ? "4 " : "1 ") + Player() + " run " + movie +
                              " --headless --step --stage 320x240 --source " + clip + " --frames 45 --snapshot-every 5 " +
                              out + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    for (int f = 5; f <= 45; f += 5) {
      std::ifstream png(out + "/frame-" + std::to_string(f) + ".png", std::ios::binary);
      frames[i] += std::string(std::istreambuf_iterator<char>(png), {});
    }
  }
  EXPECT_GT(frames[0].size(), 1000u);
  EXPECT_EQ(frames[0] == frames[1], true);
}

// One movie over many files: each run in a folder of its own under the
// results folder, a broken file failing alone, a line for each and one
// for all; and the same runs spread by GNU parallel, each with --workdir.
TEST_F(PlayerMovieTest, ManySourcesRunOnceEachInFoldersOfTheirOwn) {
  for (const char* name : {"a.mp4", "b.mp4"})
    ASSERT_EQ(Shell("ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -pix_fmt yuv420p " +
                    (folder / name).string()).status, 0);
  Write("broken.mp4", "not a movie");
  Write("count.ls", R"(
on startMovie
  global k, out
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  out = new(xtra "FileIO")
  out.createFile("frames.csv")
  out.openFile("frames.csv", 2)
end
on exitFrame
  global k, out
  k.GrabOneFrame()
  out.writeLine(string(the frame))
end
on stopMovie
  global k, out
  out.closeFile()
  k.CleanUp()
end
)");
  auto lines = [](const fs::path& file) {
    std::ifstream in(file);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return in.eof() ? n : -1;
  };
  const Outcome batch = Shell("cd " + folder.string() + " && " + Player() +
                              " run count.ls --headless --step --frames 4 --source a.mp4 --source broken.mp4"
                              " --source b.mp4 --source scene --jobs 2 --results out 2>&1");
  EXPECT_EQ(batch.status, 1) << batch.out;
  EXPECT_NE(batch.out.find("kelvora: a.mp4: done, in out/a.mp4\n"), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find("kelvora: broken.mp4: failed (status 1), see out/broken.mp4/output.txt\n"),
            std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find("kelvora: 4 files: 3 done, 1 failed\n"), std::string::npos) << batch.out;
  EXPECT_EQ(lines(folder / "out" / "a.mp4" / "frames.csv"), 4);
  EXPECT_EQ(lines(folder / "out" / "b.mp4" / "frames.csv"), 4);
  EXPECT_EQ(lines(folder / "out" / "scene" / "frames.csv"), 4);  // the test scene stands as it is
  std::ifstream failure(folder / "out" / "broken.mp4" / "output.txt");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(failure), {}).find("cannot read the movie file"),
            std::string::npos);

  const Outcome parallel = Shell("cd " + folder.string() + " && parallel --halt never " + Player() +
                                 " run count.ls --headless --step --frames 3 --source {} --workdir spread/{/} ::: a.mp4 b.mp4 2>&1");
  EXPECT_EQ(parallel.status, 0) << parallel.out;
  EXPECT_EQ(lines(folder / "spread" / "a.mp4" / "frames.csv"), 3);
  EXPECT_EQ(lines(folder / "spread" / "b.mp4" / "frames.csv"), 3);
}

// FileIO writes on the player's rules for every file it writes: a final
// symbolic link is never followed and a pipe never opened, so neither the
// link's target changes nor does the movie wait.
TEST_F(PlayerMovieTest, FileIoNeitherFollowsALinkNorOpensAPipe) {
  Write("target.txt", "keep");
  fs::create_symlink(folder / "target.txt", folder / "link.csv");
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  const std::string movie = Write("files.ls", R"(
on startMovie
  f = new(xtra "FileIO")
  answers = []
  repeat with mode in [0, 2]
    f.openFile("link.csv", mode)
    append(answers, f.status())
    f.writeString("changed")
  end repeat
  repeat with mode in [0, 1, 2]
    f.openFile("pipe", mode)
    append(answers, f.status())
  end repeat
  f.createFile("link.csv")
  append(answers, f.status())
  put answers
end
)");
  const Outcome run = Shell("cd " + folder.string() + " && timeout 20 " + Player() + " run " + movie + " --headless --frames 0 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "-- [-37, -37, -37, -37, -37, -48]");
  std::ifstream target(folder / "target.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep");
}

// Text drawn by a movie is what Pango lays out with the same font, size
// and colour at the same top-left: every pixel of the stage, rendered here
// by Pango on a surface of our own, which lays out every line. Long texts
// are among them, of which the player lays out only the lines that show:
// one of 4000 lines whose last line is the widest, its top far above the
// stage, and one whose first
// line is Hebrew (placed against the widest line of all) with a wide line
// far below. A text drawn again (from the layout kept of it) is the same
// text elsewhere, and in another size or font it is laid out anew.
TEST_F(PlayerMovieTest, TextOnTheStageIsPangosLayoutAtItsTopLeft) {
  struct Line {
    int x, y;
    std::string text;
    const char* font;
    int size;
    double r, g, b;
  };
  std::string many, hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\r";
  for (int i = 1; i <= 4000; ++i) many += "line " + std::to_string(i) + (i == 4000 ? std::string(60, 'W') : "\r");
  for (int i = 1; i <= 300; ++i) hebrew += i == 300 ? std::string(80, 'M') : "\r";
  const Line lines[] = {{10, 8, "Kelvora 42 \xc3\xa9t\xc3\xa9", "DejaVu Sans", 24, 1, 1, 0},
                        {120, 36, "Kelvora 42 \xc3\xa9t\xc3\xa9", "DejaVu Sans", 24, 0, 1, 0},
                        {10, 62, "Kelvora 42 \xc3\xa9t\xc3\xa9", "DejaVu Sans", 10, 1, 0, 0},
                        {140, 64, "Kelvora 42 \xc3\xa9t\xc3\xa9", "DejaVu Serif Bold", 10, 0, 0, 1},
                        {-6, 50, "bold, off the left", "DejaVu Serif Bold", 17, 0, 1, 1},
                        {150, -1000, many, "DejaVu Sans", 11, 1, 0, 1},
                        {100, 70, hebrew, "DejaVu Sans", 12, 1, 1, 1}};
  // The long texts are built by the movie, as the C++ above builds them.
  const std::string movie = Write("text.ls", R"(
on exitFrame
  many = ""
  repeat with i = 1 to 3999
    put "line" && i & RETURN after many
  end repeat
  put "line 4000" after many
  repeat with i = 1 to 60
    put "W" after many
  end repeat
  hebrew = "שלום" & RETURN
  repeat with i = 1 to 299
    put RETURN after hebrew
  end repeat
  repeat with i = 1 to 80
    put "M" after hebrew
  end repeat
  s = (the stage).image
  s.fill(rect(0, 0, 220, 90), rgb(0, 0, 0))
  s.draw(point(10, 8), [#shapeType: #text, #text: "Kelvora 42 été", #fontSize: 24, #color: rgb(255, 255, 0)])
  s.draw(point(120, 36), [#shapeType: #text, #text: "Kelvora 42 été", #fontSize: 24, #color: rgb(0, 255, 0)])
  s.draw(point(10, 62), [#shapeType: #text, #text: "Kelvora 42 été", #fontSize: 10, #color: rgb(255, 0, 0)])
  s.draw(point(140, 64), [#shapeType: #text, #text: "Kelvora 42 été", #font: "DejaVu Serif Bold", #fontSize: 10, #color: rgb(0, 0, 255)])
  s.draw(point(-6, 50), [#shapeType: #text, #text: "bold, off the left", #font: "DejaVu Serif Bold", #fontSize: 17, #color: rgb(0, 255, 255)])
  s.draw(point(150, -1000), [#shapeType: #text, #text: many, #fontSize: 11, #color: rgb(255, 0, 255)])
  s.draw(point(100, 70), [#shapeType: #text, #text: hebrew, #fontSize: 12, #color: rgb(255, 255, 255)])
end
)");
  const std::string snapshot = (folder / "text.png").string();
  const Outcome run = Shell(Player() + " run " + movie + " --headless --step --frames 1 --stage 220x90 --snapshot " + snapshot);
  ASSERT_EQ(run.status, 0) << run.out;
  const Picture pic = ReadPng(snapshot);
  ASSERT_EQ(pic.width, 220);
  ASSERT_EQ(pic.height, 90);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 220, 90);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  for (const Line& line : lines) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(line.font);
    pango_font_description_set_absolute_size(font, line.size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, line.text.data(), int(line.text.size()));
    cairo_set_source_rgb(cr, line.r, line.g, line.b);
    cairo_move_to(cr, line.x, line.y);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
  }
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  int differing = 0, lit = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 220; ++x) {
      uint32_t word;
      std::memcpy(&word, data + y * stride + 4 * x, 4);
      const std::array<int, 3> want{int(word >> 16 & 255), int(word >> 8 & 255), int(word & 255)};
      differing += pic.At(x, y) != want;
      lit += want != std::array<int, 3>{0, 0, 0};
    }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  EXPECT_GT(lit, 500);  // the reference really holds text
  EXPECT_EQ(differing, 0);
}

TEST_F(PlayerMovieTest, SnapshotsShowTheStageColourAndSpritesOfCastMembers) {
  fs::create_directories(folder / "cast");
  const auto bmp = TinyBmp();
  std::ofstream(folder / "cast" / "a.bmp", std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), long(bmp.size()));
  std::ofstream(folder / "cast" / "b.bmp") << "not an image";
  const std::string movie = Write("movie.ls", R"(
on startMovie
  the stageColor = [10, 20, 30]
  sprite(1).member = 1
  sprite(1).rect = rect(100, 50, 140, 90)
  put member(1).width && member(1).height && member(1).name
end
on exitFrame
end
)");
  const std::string snapshot = (folder / "stage.png").string();
  const Outcome run = Shell(Player() + " run " + movie + " --headless --step --frames 2 --stage 200x150 --snapshot " +
                            snapshot + " --snapshot-every 1 " + (folder / "frames").string() + " 2>" +
                            (folder / "err").string());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "-- \"2 2 a\"\n");
  std::stringstream err;
  err << std::ifstream(folder / "err").rdbuf();
  EXPECT_NE(err.str().find("b.bmp: not a BMP file"), std::string::npos) << err.str();

  const Picture pic = ReadPng(snapshot);
  ASSERT_EQ(pic.width, 200);
  ASSERT_EQ(pic.height, 150);
  EXPECT_EQ(pic.At(0, 0), (std::array<int, 3>{10, 20, 30}));
  EXPECT_EQ(pic.At(105, 55), (std::array<int, 3>{255, 0, 0}));  // the member's top-left, doubled in size
  EXPECT_EQ(pic.At(135, 55), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(pic.At(105, 85), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(pic.At(139, 89), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(pic.At(140, 90), (std::array<int, 3>{10, 20, 30}));
  EXPECT_TRUE(fs::exists(folder / "frames" / "frame-1.png"));
  EXPECT_TRUE(fs::exists(folder / "frames" / "frame-2.png"));
}

// --save-cast writes only what the movie changed, each into its own file
// in its own format, and new members under names that keep their numbers
// when the folder is loaded again; saveMember writes the format its name
// asks for.
TEST_F(PlayerMovieTest, SavedCastMembersKeepTheirFilesFormatsAndNumbers) {
  const fs::path cast = folder / "cast";
  fs::create_directories(cast);
  for (const char* file : {"a.bmp", "a.png", "c.bmp"})
    ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i color=red:size=4x3 -frames:v 1 " + (cast / file).string()).status, 0);
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string aBmp = bytes(cast / "a.bmp"), cBmp = bytes(cast / "c.bmp");
  // "W x H" from a PNG file's signature and header, or "" for another file.
  auto pngSize = [&](const fs::path& p) -> std::string {
    const std::string b = bytes(p);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return "";
    auto u32 = [&](size_t at) {
      return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
             uint8_t(b[at + 3]);
    };
    return std::to_string(u32(16)) + " x " + std::to_string(u32(20));
  };
  const std::string grab = (folder / "grab.ls").string();
  std::ofstream(grab) << "on startMovie\n  k = new(xtra \"Kelvora\")\n  k.InitVideo(1, rect(0, 0, 64, 48), 0)\n"
                         "  k.GrabOneFrame()\n  k.GrabToCast([rect(0, 0, 20, 10), 2, rect(0, 0, 30, 12), 5])\n"
                         "  saveMember(2, \"" << (folder / "x.png").string() << "\")\n"
                         "  saveMember(2, \"" << (folder / "x.gif").string() << "\")\n  k.CleanUp()\nend\n";
  const Outcome saved = Shell(Player() + " run " + grab + " --headless --step --source scene --frames 0 --save-cast 2>&1");
  EXPECT_EQ(saved.status, 2) << saved.out;  // the .gif name is a script error, after the .png was written
  EXPECT_NE(saved.out.find("only .bmp and .png files can be written"), std::string::npos) << saved.out;
  EXPECT_FALSE(fs::exists(folder / "x.gif"));
  EXPECT_EQ(pngSize(folder / "x.png"), "20 x 10");

  // Run again without the failing call, saving the cast.
  std::ofstream(grab) << "on startMovie\n  k = new(xtra \"Kelvora\")\n  k.InitVideo(1, rect(0, 0, 64, 48), 0)\n"
                         "  k.GrabOneFrame()\n  k.GrabToCast([rect(0, 0, 20, 10), 2, rect(0, 0, 30, 12), 5])\n"
                         "  k.CleanUp()\nend\n";
  const Outcome again = Shell(Player() + " run " + grab + " --headless --step --source scene --frames 0 --save-cast 2>&1");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(bytes(cast / "a.bmp"), aBmp);  // not changed, not written
  EXPECT_EQ(bytes(cast / "c.bmp"), cBmp);
  EXPECT_EQ(pngSize(cast / "a.png"), "20 x 10");
  EXPECT_TRUE(fs::exists(cast / "member 5.bmp"));

  const std::string look = (folder / "look.ls").string();
  std::ofstream(look) << "on startMovie\n  repeat with n = 1 to 5\n    put n && member(n).name && member(n).width\n"
                         "  end repeat\nend\n";
  const Outcome reloaded = Shell(Player() + " run " + look + " --headless --frames 0 --cast " + cast.string() + " 2>/dev/null");
  EXPECT_EQ(reloaded.out,
            "-- \"1 a 4\"\n-- \"2 a 20\"\n-- \"3 c 4\"\n-- \"4 member 4 0\"\n-- \"5 member 5 30\"\n");
}

// Every file the player writes is a regular file or nothing: a link is
// not followed out of its folder, a pipe is not opened (where the write
// would block for ever), and a refused write changes nothing.
TEST_F(PlayerMovieTest, FilesAreWrittenOnlyOverRegularFilesNeverThroughLinksOrPipes) {
  const fs::path outside = folder / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "precious.png") << "not to be touched";
  fs::create_symlink(outside / "precious.png", folder / "link.png");
  ASSERT_EQ(mkfifo((folder / "pipe.png").c_str(), 0600), 0);
  const std::string grab = (folder / "save.ls").string();
  for (const char* target : {"link.png", "pipe.png"}) {
    SCOPED_TRACE(target);
    std::ofstream(grab) << "on startMovie\n  k = new(xtra \"Kelvora\")\n  k.InitVideo(1, rect(0, 0, 8, 8), 0)\n"
                           "  k.GrabOneFrame()\n  k.GrabToCast([rect(0, 0, 8, 8), 1])\n  k.CleanUp()\n"
                           "  saveMember(1, \"" << (folder / target).string() << "\")\nend\n";
    const Outcome run = Shell("timeout 20 " + Player() + " run " + grab + " --headless --source scene --frames 0 2>&1");
    EXPECT_EQ(run.status, 2) << run.out;  // refused at once, not blocked
    EXPECT_NE(run.out.find(std::string(target) + ": it is"), std::string::npos) << run.out;
  }
  std::ifstream in(outside / "precious.png");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "not to be touched");
  EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
  for (const auto& [snapshot, said] : std::vector<std::pair<std::string, std::string>>{
           {"pipe.png", "it is not a regular file"}, {"link.png", "symbolic link"}, {"stage.bmp", "name it .png"}}) {
    const Outcome run = Shell("timeout 20 " + Player() + " run " + grab + " --headless --frames 0 --snapshot " +
                              (folder / snapshot).string() + " 2>&1");
    EXPECT_EQ(run.status, 2) << run.out;  // refused with the other option values, before the movie starts
    EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
  }
  // Nothing was left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 4);  // outside, link, pipe, the movie
}

// A cast folder has a budget of pixels in all, counted from each file's
// header before it is read: of three files each at the largest a member
// may be, two are read and the third is named and left unread.
TEST_F(PlayerMovieTest, ACastFolderIsReadWithinItsBudgetOfPixels) {
  const fs::path cast = folder / "cast";
  fs::create_directories(cast);
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i color=red:size=8192x8192 -frames:v 1 " + (cast / "a.png").string())
                .status,
            0);
  fs::copy_file(cast / "a.png", cast / "b.png");
  fs::copy_file(cast / "a.png", cast / "c.png");
  const std::string look = Write("look.ls", "on startMovie\n  put member(1).width && member(2).width && member(3).width\nend\n");
  const Outcome run = Shell(Player() + " run " + look + " --headless --frames 0 --cast " + cast.string() + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("cast member skipped: c.png: its 67108864 pixels would take the cast folder past"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("-- \"8192 8192 0\""), std::string::npos) << run.out;
}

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
Signalled SignalWhenReady(const std::string& command, int signal, double seconds, const std::string& before = "",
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

bool WaitForText(const std::string& path, const std::string& text);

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

// Any name the file system takes can be written, the longest too: the new
// file made beside it under a name of its own never passes the longest
// name the folder takes (a recording's name of 253 bytes, a snapshot's
// and a member's of 255, a name of two-byte characters).
TEST_F(PlayerMovieTest, TheLongestNamesAreWrittenLikeAnyOther) {
  const std::string record = std::string(249, 'r') + ".mov", member = std::string(251, 'm') + ".png";
  std::string snapshot;
  for (int i = 0; i < 125; ++i) snapshot += "\xc3\xa9";  // 250 bytes of é
  snapshot += "s.png";
  ASSERT_EQ(snapshot.size(), 255u);
  Write("long.ls", "on startMovie\n  k = new(xtra \"Kelvora\")\n  k.InitVideo(1, rect(0, 0, 32, 24), 0)\n"
                   "  k.Record(\"" + record + "\", 0, 0, 1)\n  repeat with i = 1 to 3\n    k.GrabOneFrame()\n  end repeat\n"
                   "  k.StopRecord()\n  k.CleanUp()\n  member(1).image = image(8, 8, 32)\n"
                   "  saveMember(1, \"" + member + "\")\n  put \"saved\"\nend\n");
  const Outcome run = Shell("cd " + folder.string() + " && " + Player() + " run long.ls --headless --step --source scene "
                            "--frames 1 --snapshot '" + snapshot + "' 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("-- \"saved\""), std::string::npos) << run.out;
  for (const std::string& name : {record, member, snapshot}) EXPECT_TRUE(fs::is_regular_file(folder / name)) << name.size();
  EXPECT_EQ(Shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                  (folder / record).string()).out,
            "3\n");
  size_t files = 0;  // nothing else left beside them
  for (const auto& item : fs::directory_iterator(folder)) files += item.path().filename().string()[0] == '.';
  EXPECT_EQ(files, 0u);
}

// --loop plays a movie file again from its start; without it the movie
// stops at the file's end.
TEST_F(PlayerMovieTest, ALoopingMovieFileStartsAgainAtItsEnd) {
  const std::string clip = (folder / "four.mov").string();
  // Frame n all of red 60 n.
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i \"nullsrc=size=64x48:rate=10,geq=r='60*N':g=0:b=0\" -frames:v 4 "
                  "-c:v png -pix_fmt rgb24 " + clip).status,
            0);
  const std::string movie = Write("loop.ls", R"(
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 64, 48), 0)
end
on exitFrame
  k.GrabOneFrame()
  put k.GetColors([point(20, 10), point(40, 30)])
end
on stopMovie
  k.CleanUp()
end
)");
  const Outcome looped = Shell(Player() + " run " + movie + " --headless --step --frames 10 --loop --source " + clip +
                               " 2>/dev/null");
  std::vector<std::string> lines;
  std::istringstream in(looped.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 10u) << looped.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string red = std::to_string(60 * (i % 4));
    EXPECT_EQ(lines[i], "-- [" + red + ", 0, 0, " + red + ", 0, 0]") << i;
  }
  const Outcome once = Shell(Player() + " run " + movie + " --headless --step --frames 10 --source " + clip + " 2>/dev/null");
  EXPECT_EQ(std::count(once.out.begin(), once.out.end(), '\n'), 4) << once.out;  // the file's four frames, each once
  EXPECT_EQ(once.status, 0) << once.out;
  // Paced by the clock (the file's 10 frames a second shown at the tempo's
  // 30), the run also ends on the frame that showed the file's last
  // picture, the pictures in their order.
  const Outcome paced = Shell(Player() + " run " + movie + " --headless --frames 100 --source " + clip + " 2>/dev/null");
  EXPECT_EQ(paced.status, 0) << paced.out;
  std::vector<int> reds;
  std::istringstream pacedLines(paced.out);
  for (std::string line; std::getline(pacedLines, line);) reds.push_back(std::atoi(line.c_str() + 4));
  ASSERT_FALSE(reds.empty());
  EXPECT_LT(reds.size(), 100u) << paced.out;
  EXPECT_TRUE(std::is_sorted(reds.begin(), reds.end())) << paced.out;
  EXPECT_EQ(reds.back(), 180) << paced.out;
  EXPECT_EQ(std::count(reds.begin(), reds.end(), 180), 1) << paced.out;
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

TEST_F(PlayerMovieTest, AMissingSourceFileIsAStartUpErrorNamingIt) {
  const std::string movie = Write("m.ls", "on exitFrame\nend\n");
  const Outcome run =
      Shell(Player() + " run " + movie + " --headless --source " + (folder / "nope.mov").string() + " 2>&1");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("nope.mov"), std::string::npos) << run.out;
}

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

// Waits until the file holds `text`, or up to two minutes (a loaded machine
// only takes longer; a player that never says it fails the test there).
bool WaitForText(const std::string& path, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    std::ifstream in(path);
    const std::string seen((std::istreambuf_iterator<char>(in)), {});
    if (seen.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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

// The marks movies draw at every frame skip cairo: each such line gives
// cairo's own pixels, every byte of them, on lines that run off the image
// on either side or lie wholly outside it; other lines are left to cairo.
TEST(ImagingTest, StraightLinesDrawnWithoutCairoAreCairosPixels) {
  using namespace kelvora;
  using kelvora::player::DrawLineWithCairo, kelvora::player::DrawStraightLine;
  std::mt19937 random(7);
  auto coordinate = [&](int size) { return double(int(random() % unsigned(size + 20)) - 10); };
  host::Stage fast(37, 23), plain(37, 23);
  for (int i = 0; i < 2000; ++i) {
    const double l = coordinate(37), t = coordinate(23);
    double r = coordinate(37), b = coordinate(23);
    if (i % 2) r = l; else b = t;  // down a column, or along a row
    if (l == r && t == b) continue;
    const host::Rgb c{uint8_t(random()), uint8_t(random()), uint8_t(random())};
    const double width = i % 3 == 0 ? 0 : 1;
    ASSERT_TRUE(DrawStraightLine(fast, l, t, r, b, width, c));
    DrawLineWithCairo(plain, l, t, r, b, width, c);
    ASSERT_EQ(std::memcmp(fast.pixels(), plain.pixels(), size_t(fast.rowBytes()) * size_t(fast.height())), 0)
        << "line " << i << " from " << l << "," << t << " to " << r << "," << b;
  }
  for (auto [l, t, r, b, width] : {std::tuple{1.0, 1.0, 5.0, 4.0, 1.0}, {2.0, 2.0, 2.0, 2.0, 1.0},
                                   {1.0, 1.0, 9.0, 1.0, 2.0}, {1.5, 1.0, 9.0, 1.0, 1.0}})
    EXPECT_FALSE(DrawStraightLine(fast, l, t, r, b, width, host::Rgb{1, 2, 3})) << l << "," << t << " " << width;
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

// Large frames split their rows over worker threads; the answers, and
// every pixel of the stage, are those of one thread (KELVORA_THREADS=1).
// The video covers the stage but its last rows, which show the stage's
// own colour to the last pixel on both counts of threads.
TEST_F(PlayerMovieTest, LargeFramesGiveTheSameAnswersOnOneThreadAndOnFour) {
  const std::string movie = Write("large.ls", R"(global k
on startMovie
  the stageColor = [10, 20, 30]
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 1280, 720), 0)
end
on exitFrame
  k.GrabOneFrame()
  k.Filter([[1, 3], [30, 15], [24, 40], [16, -30], [12, 4], [20, 2]])
  put k.CountChangePixels([[10, rect(0, 0, 1280, 720)]]) && k.CountColorPixels([[220, 40, 40, 60, rect(0, 0, 1280, 720)]])
  put k.TrackChangeBlobs([[20, rect(0, 0, 1280, 720)]])
  put k.TrackColors(4, [[220, 40, 40, rect(0, 0, 1280, 720)], [40, 200, 70, rect(0, 0, 1280, 720)], [128, 128, 128, rect(300, 200, 900, 600)]])
  k.ShowVideo([rect(0, 0, 1280, 720), rect(0, 0, 1280, 600)])
end
on stopMovie
  k.CleanUp()
end
)");
  std::string outputs[2];
  Picture stages[2];
  for (int i = 0; i < 2; ++i) {
    const std::string snapshot = (folder / ("stage" + std::to_string(i) + ".png")).string();
    const Outcome run = Shell(std::string("KELVORA_THREADS=") + (i == 0 ? "1" : "4") + " " + Player() + " run " + movie +
                              " --source scene --headless --step --frames 8 --stage 1280x720 --snapshot " + snapshot +
                              " 2>/dev/null");
    ASSERT_EQ(run.status, 0);
    outputs[i] = run.out;
    stages[i] = ReadPng(snapshot);
  }
  EXPECT_EQ(std::count(outputs[0].begin(), outputs[0].end(), '\n'), 24) << outputs[0];
  EXPECT_EQ(outputs[1], outputs[0]);
  ASSERT_EQ(stages[0].width, 1280);
  EXPECT_TRUE(stages[1].rgb == stages[0].rgb) << "the stages differ";
  for (const Picture& stage : stages)
    for (int y = 600; y < 720; ++y)
      for (int x = 0; x < 1280; ++x) ASSERT_EQ(stage.At(x, y), (std::array<int, 3>{10, 20, 30})) << x << "," << y;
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
