// Recording to movie files through the real host and player; every file
// is checked with ffprobe.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <thread>

#include "platform/capture/capture_host.h"
#include "platform/capture/media/codecs.h"
#include "platform/capture/fault_injection.h"
#include "tests/host_fixture.h"
#include "tests/temporary_folder.h"
#include "tests/shell.h"

namespace kelvora::testing {
namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command) { return RunShell(command).out; }

struct Probe {
  std::string videoCodec;
  int width = 0, height = 0, videoFrames = -1;
  double videoSeconds = -1;  // the video stream's duration
  bool audio = false;
};

// What ffprobe finds in a movie file (frames counted by decoding).
Probe ProbeMovie(const std::string& path) {
  const std::string out = Shell("ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,width,height,"
                                "nb_read_frames,duration -of compact=p=0:nk=0 '" + path + "' 2>/dev/null");
  Probe p;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto field = [&](const std::string& key) {
      const auto at = line.find(key + "=");
      if (at == std::string::npos) return std::string();
      const auto end = line.find('|', at);
      return line.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
    };
    if (field("codec_type") == "video") {
      p.videoCodec = field("codec_name");
      p.width = std::atoi(field("width").c_str());
      p.height = std::atoi(field("height").c_str());
      p.videoFrames = std::atoi(field("nb_read_frames").c_str());
      p.videoSeconds = std::atof(field("duration").c_str());
    } else if (field("codec_type") == "audio") {
      p.audio = true;
    }
  }
  return p;
}

class RecordingTest : public ObjectTest {
 protected:
  void SetUp() override {
    ObjectTest::SetUp();
    StartVideo(1, Rc(0, 0, 160, 120));
  }
  void TearDown() override {
    kelvora::capture::SetSaveFileDialogHandler(nullptr);
    ObjectTest::TearDown();
  }
  std::string File(const std::string& name) { return temporary.File(name); }
  // Made with ffmpeg's arguments (its inputs and encoders, 64 x 48), then
  // the capture's source from here on, started again.
  void CaptureFromMovieFile(const std::string& file, const std::string& made) {
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=10 " + made + " " + file).c_str()),
              0);
    Call(*object, "CleanUp");
    kelvora::capture::SetMovieFile(file);
    kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kMovieFile, ""});
    Call(*object, "InitVideo", {Int(1), Rc(0, 0, 64, 48), Int(0)});
  }

  TemporaryFolder temporary;
  const fs::path folder = temporary.path();
};

class EveryCompressorTest : public RecordingTest, public ::testing::WithParamInterface<int> {};

TEST_P(EveryCompressorTest, AOneSecondRecordingHoldsAboutThirtyFramesAndSound) {
  const auto& compressors = kelvora::capture::Compressors();
  const int k = GetParam();
  if (size_t(k) > compressors.size()) GTEST_SKIP() << "this FFmpeg has fewer compressors";
  kelvora::capture::SetPacing(kelvora::capture::Pacing::kRealTime);
  Run("SetCompression", {L({Int(k), Int(32), Int(512), Int(0), Int(0)})});
  EXPECT_EQ(Run("GetCompression"), "[" + std::to_string(k) + ", 32, 512, 0, 0]");
  const std::string movie = File("timed.mov");
  Call(*object, "Record", {Str(movie), Int(1), Int(1), Int(1)});
  EXPECT_FALSE(kelvora::capture::Recording());  // the timed recording finished itself
  const Probe p = ProbeMovie(movie);
  const std::map<std::string, std::string> codecOf = {{"rawvideo", "rawvideo"}, {"mjpeg", "mjpeg"}, {"png", "png"},
                                                      {"libx264", "h264"},      {"mpeg4", "mpeg4"}, {"qtrle", "qtrle"},
                                                      {"prores_ks", "prores"},  {"svq1", "svq1"}};
  EXPECT_EQ(p.videoCodec, codecOf.at(compressors[size_t(k) - 1].encoder));
  EXPECT_EQ(p.width, 160);
  EXPECT_EQ(p.height, 120);
  // A frame every thirtieth of a second at most; fewer on a busy machine,
  // and the file still lasts the second.
  EXPECT_GE(p.videoFrames, 10);
  EXPECT_LE(p.videoFrames, 31);
  EXPECT_NEAR(p.videoSeconds, 1.0, 0.0015);  // however many frames the clock allowed
  EXPECT_TRUE(p.audio);
  Call(*object, "GrabOneFrame");  // the preview runs again
}

// One frame per idle: every frame lasts a thirtieth of a second, the last
// one too; a recording stopped before any grab holds the picture shown
// then, and a timed one holds its duration exactly.
TEST_P(EveryCompressorTest, EveryFrameOfARecordingHasItsDuration) {
  const auto& compressors = kelvora::capture::Compressors();
  const int k = GetParam();
  if (size_t(k) > compressors.size()) GTEST_SKIP() << "this FFmpeg has fewer compressors";
  Run("SetCompression", {L({Int(k), Int(32), Int(512), Int(0), Int(0)})});
  struct Case {
    const char* name;
    int grabs, seconds;
    int frames;
    double length;
  } cases[] = {{"ten.mov", 10, 0, 10, 10 / 30.0}, {"one.mov", 1, 0, 1, 1 / 30.0}, {"none.mov", 0, 0, 1, 1 / 30.0},
               {"timed.mov", 0, 1, -30, 1.0}};  // up to 30: as many idles as the machine fits into the second
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call(*object, "Record", {Str(File(c.name)), Int(c.seconds), Int(1), Int(1)});
    for (int i = 0; i < c.grabs; ++i) Call(*object, "GrabOneFrame");
    Call(*object, "StopRecord");
    const Probe p = ProbeMovie(File(c.name));
    if (c.frames > 0) {
      EXPECT_EQ(p.videoFrames, c.frames);
    } else {
      EXPECT_TRUE(p.videoFrames >= 1 && p.videoFrames <= -c.frames) << p.videoFrames;
    }
    EXPECT_NEAR(p.videoSeconds, c.length, 0.0015);
  }
  // In real time too, a recording stopped at once holds one frame for a
  // frame's time at least (more only when the machine took longer).
  kelvora::capture::SetPacing(kelvora::capture::Pacing::kRealTime);
  Call(*object, "Record", {Str(File("at-once.mov")), Int(0), Int(1), Int(1)});
  Call(*object, "StopRecord");
  const Probe p = ProbeMovie(File("at-once.mov"));
  EXPECT_EQ(p.videoFrames, 1);
  EXPECT_GE(p.videoSeconds, 1 / 30.0 - 0.0015);
}

// The spatial quality reaches every encoder that has a quality of its own:
// a higher quality is never a smaller file, and for the lossy encoders the
// best is larger than the least.
TEST_P(EveryCompressorTest, AHigherQualityIsNeverASmallerFile) {
  const auto& compressors = kelvora::capture::Compressors();
  const int k = GetParam();
  if (size_t(k) > compressors.size()) GTEST_SKIP() << "this FFmpeg has fewer compressors";
  const std::string encoder = compressors[size_t(k) - 1].encoder;
  std::vector<uintmax_t> sizes;
  for (int quality : {0, 512, 1024}) {
    // The same frames each time: the scene from its start.
    Call(*object, "CleanUp");
    Call(*object, "InitVideo", {Int(1), Rc(0, 0, 160, 120), Int(0)});
    Run("SetCompression", {L({Int(k), Int(32), Int(quality), Int(0), Int(0)})});
    const std::string movie = File("q" + std::to_string(quality) + ".mov");
    Call(*object, "Record", {Str(movie), Int(0), Int(0), Int(1)});
    for (int i = 0; i < 5; ++i) Call(*object, "GrabOneFrame");
    Call(*object, "StopRecord");
    sizes.push_back(fs::file_size(movie));
  }
  const bool lossless = encoder == "rawvideo" || encoder == "png" || encoder == "qtrle";
  if (lossless) {  // nothing to set: the same frames, the same file
    EXPECT_EQ(sizes[0], sizes[2]) << encoder;
  } else {
    EXPECT_LE(sizes[0], sizes[1]) << encoder;
    EXPECT_LE(sizes[1], sizes[2]) << encoder;
    EXPECT_LT(sizes[0], sizes[2]) << encoder;
  }
}

INSTANTIATE_TEST_SUITE_P(Compressors, EveryCompressorTest, ::testing::Range(1, 9));

TEST_F(RecordingTest, AnOpenEndedRecordingTakesEveryGrabUntilStopRecord) {
  const std::string movie = File("open.mov");
  std::ofstream(movie) << "an old file that the recording replaces";
  Call(*object, "Record", {Str(movie), Int(0), Int(0), Int(0)});
  EXPECT_TRUE(kelvora::capture::Recording());
  for (int i = 0; i < 45; ++i) Call(*object, "GrabOneFrame");
  Call(*object, "StopRecord");
  EXPECT_FALSE(kelvora::capture::Recording());
  for (int i = 0; i < 5; ++i) Call(*object, "GrabOneFrame");
  const Probe p = ProbeMovie(movie);
  EXPECT_EQ(p.videoCodec, "mjpeg");
  EXPECT_EQ(p.videoFrames, 45);
  EXPECT_TRUE(p.audio);
}

TEST_F(RecordingTest, ACancelledDialogCreatesAndDeletesNothing) {
  std::string prompt, defaultName;
  kelvora::capture::SetSaveFileDialogHandler([&](const std::string& p, const std::string& d, std::string*) {
    prompt = p;
    defaultName = d;
    return false;
  });
  const auto before = std::distance(fs::directory_iterator(folder), {});
  Call(*object, "Record", {Str("?anything"), Int(0), Int(1), Int(1)});
  EXPECT_EQ(prompt, "Save new movie file as:");
  EXPECT_EQ(defaultName, "Kelvora Movie.mov");
  EXPECT_FALSE(kelvora::capture::Recording());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), before);

  kelvora::capture::SetSaveFileDialogHandler([&](const std::string&, const std::string&, std::string* path) {
    *path = File("chosen.mov");
    return true;
  });
  Call(*object, "Record", {Str("?"), Int(0), Int(1), Int(1)});
  for (int i = 0; i < 3; ++i) Call(*object, "GrabOneFrame");
  Call(*object, "StopRecord");
  EXPECT_EQ(ProbeMovie(File("chosen.mov")).videoFrames, 3);
}

std::vector<std::string>& Problems() {
  static std::vector<std::string> problems;
  return problems;
}

// Only a regular file is ever replaced by a recording; what cannot be
// recorded to leaves nothing behind and is said in one line naming it.
TEST_F(RecordingTest, ARecordingThatCannotStartChangesNothingAndSaysWhy) {
  struct Case {
    std::string path;
    std::function<void(const std::string&)> make;
    const char* said;
  };
  const std::string pipe = File("pipe.mov"), empty = File("empty.mov"), full = File("full.mov");
  const Case cases[] = {
      {empty, [](const std::string& p) { fs::create_directory(p); }, "it is a folder"},
      {full, [](const std::string& p) { fs::create_directory(p), std::ofstream(fs::path(p) / "keep") << "x"; },
       "it is a folder"},
      {pipe, [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "it is not a regular file"},
      {File("missing/x.mov"), [](const std::string&) {}, "No such file or directory"},
      {"", [](const std::string&) {}, "the movie file has no name"},
  };
  kelvora::capture::SetProblemHandler([](const std::string& m) { Problems().push_back(m); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    c.make(c.path);
    const auto typeBefore = fs::symlink_status(c.path).type();
    Problems().clear();
    Call(*object, "Record", {Str(c.path), Int(0), Int(0), Int(1)});
    EXPECT_FALSE(kelvora::capture::Recording());
    ASSERT_EQ(Problems().size(), 1u);
    EXPECT_NE(Problems()[0].find(c.said), std::string::npos) << Problems()[0];
    EXPECT_NE(Problems()[0].find(c.path), std::string::npos) << Problems()[0];
    EXPECT_EQ(fs::symlink_status(c.path).type(), typeBefore);  // nothing deleted, nothing made
    Call(*object, "GrabOneFrame");  // the preview goes on
  }
  EXPECT_TRUE(fs::exists(fs::path(full) / "keep"));
  kelvora::capture::SetProblemHandler(nullptr);
}

// The file a recording replaces stays as it was until the new recording
// has started: a start that fails at any step keeps it and leaves nothing
// beside it; one that starts replaces it.
TEST_F(RecordingTest, AFileIsReplacedOnlyOnceTheNewRecordingHasStarted) {
  const std::string old = File("old.mov");
  auto text = [&] {
    std::ifstream in(old);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  std::ofstream(old) << "the only copy";
  const auto before = std::distance(fs::directory_iterator(folder), {});
  for (int step : {1, 2, 3}) {  // directing the output, checking the file, starting
    SCOPED_TRACE(step);
    kelvora::capture::FailCallAt(step);
    Call(*object, "Record", {Str(old), Int(0), Int(0), Int(1)});
    kelvora::capture::FailCallAt(0);
    EXPECT_FALSE(kelvora::capture::Recording());
    EXPECT_EQ(text(), "the only copy");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), before);
  }
  Call(*object, "Record", {Str(old), Int(0), Int(0), Int(1)});
  for (int i = 0; i < 3; ++i) Call(*object, "GrabOneFrame");
  Call(*object, "StopRecord");
  EXPECT_EQ(ProbeMovie(old).videoFrames, 3);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), before);
}

// A name longer than the file name buffer is refused whole, never cut to
// a shorter name that may be another file.
TEST_F(RecordingTest, ANameTooLongToKeepIsRefusedAndChangesNothing) {
  const std::string prefix = File("");
  const std::string fits = prefix + std::string(253 - prefix.size() - 4, 'n') + ".mov";
  ASSERT_EQ(fits.size(), 253u);
  std::ofstream(fits) << "another file";
  const auto before = std::distance(fs::directory_iterator(folder), {});
  host.movie().alerts.clear();
  Call(*object, "Record", {Str(fits.substr(0, 249) + "nnnnnnnnnnnnnnnnnnnnnnnnn.mov"), Int(0), Int(0), Int(1)});
  EXPECT_FALSE(kelvora::capture::Recording());
  ASSERT_EQ(host.movie().alerts.size(), 1u);
  EXPECT_NE(host.movie().alerts[0].find("too long to record to (278 bytes, at most 253)"), std::string::npos)
      << host.movie().alerts[0];
  std::ifstream in(fits);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "another file");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), before);
  // The longest name that fits records.
  Call(*object, "Record", {Str(fits), Int(0), Int(0), Int(1)});
  Call(*object, "GrabOneFrame");
  Call(*object, "StopRecord");
  EXPECT_EQ(ProbeMovie(fits).videoFrames, 1);
}

TEST_F(RecordingTest, CompressionSettingsAreCheckedAndKept) {
  const Value names = Call(*object, "GetCompressionList");
  const size_t count = host::AsList(names)->items.size();
  ASSERT_GE(count, 3u);
  EXPECT_EQ(Run("SetCompression", {L({Int(3), Int(24), Int(768), Int(100), Int(15)})}), "[]");
  EXPECT_EQ(Run("GetCompression"), "[3, 24, 768, 100, 15]");
  const int beeps = SysBeepsSounded();
  Run("SetCompression", {L({Int(0), Int(32), Int(1), Int(1), Int(1)})});
  Run("SetCompression", {L({Int(int(count) + 1), Int(32), Int(1), Int(1), Int(1)})});
  Run("SetCompression", {L({Int(2), Int(32), Int(1), Int(1)})});
  EXPECT_EQ(SysBeepsSounded(), beeps + 3);
  EXPECT_EQ(Run("GetCompression"), "[3, 24, 768, 100, 15]");
}

TEST_F(RecordingTest, CleanUpAndANegativeDurationLeaveNoRecordingBehind) {
  Call(*object, "Record", {Str(File("never.mov")), Int(-5), Int(1), Int(1)});
  EXPECT_FALSE(fs::exists(File("never.mov")));
  Call(*object, "Record", {Str(File("closed.mov")), Int(0), Int(1), Int(1)});
  for (int i = 0; i < 4; ++i) Call(*object, "GrabOneFrame");
  Call(*object, "CleanUp");  // finishes the file
  EXPECT_EQ(ProbeMovie(File("closed.mov")).videoFrames, 4);
  Call(*object, "InitVideo", {Int(1), Rc(0, 0, 160, 120), Int(0)});
}

// The loudest sound in a movie's audio, in dB (-100 for none at all).
double LoudestSound(const std::string& movie) {
  const std::string out =
      Shell("ffmpeg -hide_banner -i '" + movie + "' -map 0:a -af volumedetect -f null - 2>&1 | grep max_volume");
  const auto at = out.find("max_volume: ");
  return at == std::string::npos ? -100.0 : std::atof(out.c_str() + at + 12);
}

TEST_F(RecordingTest, TheSoundTrackCarriesTheSourcesSound) {
  Call(*object, "Record", {Str(File("tone.mov")), Int(0), Int(1), Int(1)});
  for (int i = 0; i < 30; ++i) Call(*object, "GrabOneFrame");
  Call(*object, "StopRecord");
  EXPECT_GT(LoudestSound(File("tone.mov")), -30.0) << "the test scene's tone";

  // A movie file's own sound: a 1 kHz tone made here, silence elsewhere.
  CaptureFromMovieFile(File("with-sound.mov"), "-f lavfi -i sine=frequency=1000:sample_rate=44100 -t 3 -c:v png -c:a pcm_s16le");
  Call(*object, "Record", {Str(File("copied.mov")), Int(0), Int(1), Int(1)});
  for (int i = 0; i < 20; ++i) Call(*object, "GrabOneFrame");
  Call(*object, "StopRecord");
  const Probe p = ProbeMovie(File("copied.mov"));
  EXPECT_EQ(p.videoFrames, 20);
  EXPECT_TRUE(p.audio);
  EXPECT_GT(LoudestSound(File("copied.mov")), -30.0) << "the file's own sound";
}

// The sound track in the format the sound settings chose: its rate,
// sample size and channels, from the scene's tone and from a movie file's
// own sound alike; a settings list saved before puts the old format back.
TEST_F(RecordingTest, TheSoundSettingsChooseTheTracksRateSampleSizeAndChannels) {
  struct Case {
    const char *rate, *size, *channels;
    std::string probed;  // codec, rate and channels as ffprobe says them
  } cases[] = {{"22050", "8 bits", "stereo", "pcm_u8,22050,2"},
               {"8000", "16 bits", "mono", "pcm_s16le,8000,1"},
               {"48000", "16 bits", "stereo", "pcm_s16le,48000,2"}};
  auto choose = [&](const Case& c) {
    kelvora::capture::SetSettingsDialogHandler([&](kelvora::capture::SettingsDialog& d) {
      for (auto& f : d.fields)
        for (const auto& [name, choice] : {std::pair{"rate", c.rate}, {"sample size", c.size}, {"channels", c.channels}})
          if (f.name == name)
            f.value = f.minimum + (std::find(f.choices.begin(), f.choices.end(), choice) - f.choices.begin());
      return true;
    });
    Call(*object, "SoundSettings");
    kelvora::capture::SetSettingsDialogHandler(nullptr);
  };
  auto probe = [&](const std::string& movie) {
    return Shell("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                 "-of csv=p=0 '" + movie + "'");
  };
  const Value before = Call(*object, "GetSoundSettings");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probed);
    choose(c);
    const std::string movie = File("format.mov");
    Call(*object, "Record", {Str(movie), Int(1), Int(1), Int(0)});
    EXPECT_EQ(probe(movie), c.probed + "\n");
    const std::string seconds = Shell("ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 '" +
                                      movie + "'");
    EXPECT_NEAR(std::atof(seconds.c_str()), 1.0, 0.05) << seconds;
    EXPECT_GT(LoudestSound(movie), -30.0) << "the test scene's tone";
  }
  Call(*object, "SetSoundSettings", {before});
  Call(*object, "Record", {Str(File("restored.mov")), Int(1), Int(1), Int(0)});
  EXPECT_EQ(probe(File("restored.mov")), "pcm_s16le,44100,1\n");

  CaptureFromMovieFile(File("with-sound.mov"), "-f lavfi -i sine=frequency=1000:sample_rate=44100 -t 3 -c:v png -c:a pcm_s16le");
  choose(cases[0]);
  Call(*object, "Record", {Str(File("copied.mov")), Int(0), Int(1), Int(1)});
  for (int i = 0; i < 20; ++i) Call(*object, "GrabOneFrame");
  Call(*object, "StopRecord");
  EXPECT_EQ(probe(File("copied.mov")), cases[0].probed + "\n");
  EXPECT_GT(LoudestSound(File("copied.mov")), -30.0) << "the file's own sound";
}

// Record's recordSound and recordVideo say what the file holds (both 0,
// as stored movies may pass, records both); a source without sound gives
// no sound track.
TEST_F(RecordingTest, TheSoundAndVideoFlagsSayWhatIsRecorded) {
  struct Case {
    int sound, video;
    bool hasSound, hasVideo;
  } cases[] = {{1, 1, true, true}, {0, 1, false, true}, {1, 0, true, false}, {0, 0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sound) + ", " + std::to_string(c.video));
    const std::string movie = File("flags.mov");
    Call(*object, "Record", {Str(movie), Int(0), Int(c.sound), Int(c.video)});
    for (int i = 0; i < 5; ++i) Call(*object, "GrabOneFrame");
    Call(*object, "StopRecord");
    const Probe p = ProbeMovie(movie);
    EXPECT_EQ(p.audio, c.hasSound);
    EXPECT_EQ(p.videoFrames, c.hasVideo ? 5 : -1);  // -1: no video stream
    if (c.hasSound) {
      EXPECT_GT(LoudestSound(movie), -30.0) << "the test scene's tone";
    }
  }
  // A timed recording of sound alone lasts its length.
  Call(*object, "Record", {Str(File("sound.mov")), Int(1), Int(1), Int(0)});
  const std::string seconds = Shell("ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 '" +
                                    File("sound.mov") + "'");
  EXPECT_NEAR(std::atof(seconds.c_str()), 1.0, 0.05) << seconds;

  // A movie file without sound: the recording has no sound track.
  CaptureFromMovieFile(File("silent.mov"), "-t 2 -c:v png");
  Call(*object, "Record", {Str(File("from-silent.mov")), Int(0), Int(1), Int(1)});
  for (int i = 0; i < 5; ++i) Call(*object, "GrabOneFrame");
  Call(*object, "StopRecord");
  const Probe p = ProbeMovie(File("from-silent.mov"));
  EXPECT_EQ(p.videoFrames, 5);
  EXPECT_FALSE(p.audio);
}

// The player, interrupted or short of disk, still leaves playable files.
class RecordingMovieTest : public ::testing::Test {
 protected:
  std::string WriteMovie(const std::string& movieFile) {
    const std::string script = (folder / "record.ls").string();
    std::ofstream(script) << "global k\non startMovie\n  k = new(xtra \"Kelvora\")\n"
                             "  k.InitVideo(1, rect(0, 0, 160, 120), 0)\n  k.Record(\""
                          << movieFile << "\", 0, 1, 1)\n  put \"recording\"\nend\n"
                             "on exitFrame\n  k.GrabOneFrame()\nend\non stopMovie\n  k.CleanUp()\n  put \"stopped\"\nend\n";
    return script;
  }
  TemporaryFolder temporary;
  const fs::path folder = temporary.path();
};

TEST_F(RecordingMovieTest, ARecordingInterruptedWithCtrlCIsStillReadable) {
  const std::string movie = (folder / "interrupted.mov").string();
  const std::string script = WriteMovie(movie);
  const std::string out = (folder / "out").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    freopen(out.c_str(), "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(KELVORA_PLAYER, "kelvora", "run", script.c_str(), "--headless", "--source", "scene", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  std::stringstream printed;
  printed << std::ifstream(out).rdbuf();
  EXPECT_EQ(printed.str(), "-- \"recording\"\n-- \"stopped\"\n");
  const Probe p = ProbeMovie(movie);
  EXPECT_EQ(p.videoCodec, "mjpeg");
  EXPECT_GT(p.videoFrames, 10);
}

TEST_F(RecordingMovieTest, AFullDiskStopsTheRecordingWithAPlayablePartAndABeep) {
  const std::string movie = (folder / "limited.mov").string();
  const std::string script = WriteMovie(movie);
  // A file size limit of 100 KB stands in for a full disk.
  const std::string err = (folder / "err").string();
  const std::string command = "bash -c 'ulimit -f 100; exec " + std::string(KELVORA_PLAYER) + " run " + script +
                              " --headless --step --source scene --frames 200' 2>" + err;
  const ShellRun run = RunShell(command);
  EXPECT_EQ(run.out, "-- \"recording\"\n-- \"stopped\"\n");
  EXPECT_EQ(run.status, 1);  // the run did not go as asked
  std::stringstream messages;
  messages << std::ifstream(err).rdbuf();
  EXPECT_NE(messages.str().find("the recording stopped"), std::string::npos) << messages.str();
  EXPECT_NE(messages.str().find('\a'), std::string::npos) << "no beep";
  const Probe p = ProbeMovie(movie);
  EXPECT_EQ(p.videoCodec, "mjpeg");
  EXPECT_GT(p.videoFrames, 0);
  EXPECT_LT(p.videoFrames, 200);
}

}  // namespace
}  // namespace kelvora::testing
