// The player as a user runs it: movie files as sources, runs over many
// files, files and the cast folder, snapshots, text on the stage, large
// frames, and the service unit.
#include "tests/player/player_fixture.h"

namespace kelvora::testing {
namespace {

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

TEST_F(PlayerMovieTest, AMissingSourceFileIsAStartUpErrorNamingIt) {
  const std::string movie = Write("m.ls", "on exitFrame\nend\n");
  const Outcome run =
      Shell(Player() + " run " + movie + " --headless --source " + (folder / "nope.mov").string() + " 2>&1");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("nope.mov"), std::string::npos) << run.out;
}

// The marks movies draw at every frame skip cairo: each such line gives
// cairo's own pixels, every byte of them, on lines that run off the image
// on either side or lie wholly outside it; other lines are left to cairo.
TEST(ImagingTest, StraightLinesDrawnWithoutCairoAreCairosPixels) {
  using namespace kelvora;
  using kelvora::player::DrawLineWithCairo, kelvora::player::DrawStraightLine;
  std::mt19937 random(7);
  auto coordinate = [&](int size) { return double(int(random() % unsigned(size + 20)) - 10); };
  host::Picture fast(37, 23), plain(37, 23);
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


}  // namespace
}  // namespace kelvora::testing
