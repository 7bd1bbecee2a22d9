// Capture settings through the real host: settings lists, the digitizer's
// picture controls, and the settings dialog driven by scripted answers.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/capture/capture_host.h"
#include "tests/host_fixture.h"
#include "tests/shell.h"
#include "tests/temporary_folder.h"

namespace kelvora::testing {
namespace {

class SettingsTest : public ObjectTest {
 protected:
  void SetUp() override {
    ObjectTest::SetUp();
    StartVideo(1, Rc(0, 0, 64, 48));
  }
  void TearDown() override {
    kelvora::capture::SetSettingsDialogHandler(nullptr);
    ObjectTest::TearDown();
  }
  std::vector<int32_t> Bytes(const Value& list) {
    std::vector<int32_t> out;
    for (const Value& v : host::AsList(list)->items) out.push_back(*host::AsInteger(v));
    return out;
  }
  static Value AsList(const std::vector<int32_t>& bytes) {
    std::vector<Value> items;
    for (int32_t b : bytes) items.push_back(Int(b));
    return L(items);
  }
  void SetParams(std::vector<int32_t> seven) {
    std::vector<Value> args;
    for (int32_t v : seven) args.push_back(Int(v));
    Call(*object, "SetParams", args);
  }
};

TEST_F(SettingsTest, ParamsSetOnlyWhatIsNotMinusOneAndNarrowToSixteenBits) {
  const std::string neutral = "[0, 32768, 32768, 32768, 32768, 32768]";
  EXPECT_EQ(Run("GetParams"), neutral);
  SetParams({-1, -1, -1, -1, -1, -1, -1});
  EXPECT_EQ(Run("GetParams"), neutral);
  SetParams({-1, 32768, -1, -1, -1, -1, -1});
  EXPECT_EQ(Run("GetParams"), neutral);  // the hue was 32768 already
  SetParams({2, 65535, 65536, -2, 100, 7, 1});
  EXPECT_EQ(Run("GetParams"), "[2, 65535, 0, 65534, 100, 7]");
  SetParams({-3, -1, -1, -1, -1, -1, -1});
  EXPECT_EQ(Run("GetParams"), "[-3, 65535, 0, 65534, 100, 7]");
}

TEST_F(SettingsTest, RaisingTheBrightnessBrightensTheTestScene) {
  auto meanGray = [&] {
    Call(*object, "GrabOneFrame");
    const Value grays = Call(*object, "GetAllGrays", {Rc(0, 0, 64, 48)});
    int64_t sum = 0;
    for (const Value& v : host::AsList(grays)->items) sum += *host::AsInteger(v);
    return sum / 3072;
  };
  const int64_t before = meanGray();
  SetParams({-1, -1, -1, 50000, -1, -1, -1});
  EXPECT_GT(meanGray(), before + 40);
  SetParams({1, -1, -1, 32768, -1, -1, -1});  // input 1: the background alone
  Call(*object, "GrabOneFrame");
  Call(*object, "Remember", {Int(0)});
  for (int i = 0; i < 20; ++i) Call(*object, "GrabOneFrame");
  EXPECT_EQ(Run("CountChangePixels", {L({L({Int(0), Rc(0, 0, 64, 48)})})}), "[0]");
}

TEST_F(SettingsTest, ASettingsListRestoresTheChannelAndEquivalentBytesAreOne) {
  SetParams({2, 1000, 2000, 3000, 4000, 5000, 1});
  Call(*object, "SetCompression", {L({Int(3), Int(24), Int(700), Int(10), Int(5)})});
  const Value saved = Call(*object, "GetVideoSettings");
  std::vector<int32_t> bytes = Bytes(saved);
  ASSERT_FALSE(bytes.empty());
  for (int32_t b : bytes) ASSERT_TRUE(b >= -128 && b <= 127) << b;
  SetParams({0, 1, 1, 1, 1, 1, 0});
  Call(*object, "SetCompression", {L({Int(1), Int(32), Int(512), Int(0), Int(0)})});
  // Negative bytes given as their unsigned value mean the same.
  for (int32_t& b : bytes)
    if (b < 0) b += 256;
  const int beeps = SysBeepsSounded();
  Call(*object, "SetVideoSettings", {AsList(bytes)});
  EXPECT_EQ(SysBeepsSounded(), beeps);
  EXPECT_EQ(Run("GetParams"), "[2, 1000, 2000, 3000, 4000, 5000]");
  EXPECT_EQ(Run("GetCompression"), "[3, 24, 700, 10, 5]");
  EXPECT_EQ(Put(Call(*object, "GetVideoSettings")), Put(saved));

  const Value sound = Call(*object, "GetSoundSettings");
  Call(*object, "SetSoundSettings", {sound});
  EXPECT_EQ(Put(Call(*object, "GetSoundSettings")), Put(sound));
  EXPECT_EQ(SysBeepsSounded(), beeps);
}

// A list restores settings, never geometry: saved from a 320 x 240
// capture and applied to a 160 x 120 one, the frame is still the whole
// picture at 160 x 120.
TEST_F(SettingsTest, AListFromACaptureOfAnotherSizeKeepsTheCaptureRect) {
  auto& object = NewObject();
  Call(object, "InitVideo", {Int(1), Rc(0, 0, 320, 240), Int(0)});
  const Value saved = Call(object, "GetVideoSettings");
  Call(object, "CleanUp");
  Call(object, "InitVideo", {Int(1), Rc(0, 0, 160, 120), Int(0)});
  Call(object, "SetVideoSettings", {saved});
  Call(object, "GrabOneFrame");
  const auto scene = SceneFrame(0, 160, 120);
  ExpectPixels(Live(object), [&](int x, int y) { return At(scene, 160, x, y); });
  Call(object, "CleanUp");
}

TEST_F(SettingsTest, ABrokenOrForeignListBeepsAndChangesNothing) {
  SetParams({1, 11, 22, 33, 44, 55, 0});
  const std::vector<int32_t> video = Bytes(Call(*object, "GetVideoSettings"));
  const std::vector<int32_t> sound = Bytes(Call(*object, "GetSoundSettings"));
  std::vector<int32_t> flipped = video;
  flipped[flipped.size() / 2] ^= 1;
  const std::vector<int32_t> cut(video.begin(), video.end() - 3);
  const std::vector<std::pair<const char*, std::vector<int32_t>>> bad = {
      {"flipped", flipped}, {"cut", cut}, {"empty", {}}, {"the sound channel's", sound}};
  SetParams({0, 1, 2, 3, 4, 5, 0});
  const std::string state = Run("GetParams");
  for (const auto& [what, list] : bad) {
    const int beeps = SysBeepsSounded();
    Call(*object, "SetVideoSettings", {AsList(list)});
    EXPECT_EQ(SysBeepsSounded(), beeps + 1) << what;
    EXPECT_EQ(Run("GetParams"), state) << what;
  }
  const int beeps = SysBeepsSounded();
  Call(*object, "SetSoundSettings", {AsList(video)});
  EXPECT_EQ(SysBeepsSounded(), beeps + 1);
}

// The test scene writes the first version; a list is sealed again here as
// a camera's of the second (its controls) or third (and its identity)
// version would be: the second still restores, the third names a camera
// that is not here, so it beeps and changes nothing.
std::vector<int32_t> Resealed(const std::vector<int32_t>& list, uint16_t version, const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> bytes(list.begin(), list.end() - 4);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  bytes[4] = uint8_t(version);
  bytes[5] = uint8_t(version >> 8);
  const uint32_t length = uint32_t(bytes.size() - 12);
  for (int i = 0; i < 4; ++i) bytes[8 + size_t(i)] = uint8_t(length >> (8 * i));
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(h >> (8 * i)));
  return std::vector<int32_t>(bytes.begin(), bytes.end());
}

// A sound list of the first version (device, volume and rate) restores
// with 16-bit mono samples; one of a rate no channel records at beeps.
TEST_F(SettingsTest, AnOlderSoundListRestoresItsRateWithTheFirstFormat) {
  kelvora::capture::SetSettingsDialogHandler([](kelvora::capture::SettingsDialog& d) {
    for (auto& f : d.fields) {
      if (f.name == "rate") f.value = 3;         // 22050
      if (f.name == "sample size") f.value = 0;  // 8 bits
      if (f.name == "channels") f.value = 1;     // stereo
    }
    return true;
  });
  Run("SoundSettings");
  const std::vector<int32_t> now = Bytes(Call(*object, "GetSoundSettings"));
  // The second version's payload ends with the sample size, the channels
  // and the input volume (-1, byte 255: no sound card here).
  ASSERT_GE(now.size(), 7u);
  EXPECT_EQ(std::vector<int32_t>(now.end() - 7, now.end() - 4), (std::vector<int32_t>{8, 2, -1}));
  std::vector<int32_t> first(now.begin(), now.end() - 7);
  first.insert(first.end(), 4, 0);  // (the checksum Resealed replaces)
  const int beeps = SysBeepsSounded();
  Call(*object, "SetSoundSettings", {AsList(Resealed(first, 1, {}))});
  EXPECT_EQ(SysBeepsSounded(), beeps);
  const std::vector<int32_t> back = Bytes(Call(*object, "GetSoundSettings"));
  ASSERT_EQ(back.size(), now.size());
  EXPECT_EQ(std::vector<int32_t>(back.begin() + 12, back.end() - 7), std::vector<int32_t>(now.begin() + 12, now.end() - 7));
  EXPECT_EQ(std::vector<int32_t>(back.end() - 7, back.end() - 4), (std::vector<int32_t>{16, 1, -1}));
  // The rate, 16.16, is the last four bytes of the first version's
  // payload: 22050 and a fraction is no rate a channel records at.
  first[first.size() - 6] = 0x39;
  Call(*object, "SetSoundSettings", {AsList(Resealed(first, 1, {}))});
  EXPECT_EQ(SysBeepsSounded(), beeps + 1);
  EXPECT_EQ(Bytes(Call(*object, "GetSoundSettings")), back);
}

TEST_F(SettingsTest, AnOlderCameraListRestoresAndAListForAnAbsentCameraChangesNothing) {
  SetParams({1, 11, 22, 33, 44, 55, 0});
  const std::vector<int32_t> scene = Bytes(Call(*object, "GetVideoSettings"));
  ASSERT_EQ(scene[4], 1);
  auto text = [](const std::string& s) {
    std::vector<uint8_t> t = {uint8_t(s.size()), 0};
    t.insert(t.end(), s.begin(), s.end());
    return t;
  };
  std::vector<uint8_t> identity = {0, 0};  // no controls
  for (const char* part : {"vivid", "vivid", "platform:vivid-000"}) {
    const std::vector<uint8_t> t = text(part);
    identity.insert(identity.end(), t.begin(), t.end());
  }
  SetParams({0, 1, 2, 3, 4, 5, 0});
  const std::string other = Run("GetParams");
  int beeps = SysBeepsSounded();
  Call(*object, "SetVideoSettings", {AsList(Resealed(scene, 3, identity))});
  EXPECT_EQ(SysBeepsSounded(), beeps + 1);
  EXPECT_EQ(Run("GetParams"), other);
  beeps = SysBeepsSounded();
  Call(*object, "SetVideoSettings", {AsList(Resealed(scene, 2, {0, 0}))});
  EXPECT_EQ(SysBeepsSounded(), beeps);
  EXPECT_EQ(Run("GetParams"), "[1, 11, 22, 33, 44, 55]");
}

TEST_F(SettingsTest, TheDialogChangesWhatIsAnsweredAndCancellingChangesNothing) {
  std::vector<std::string> seen, windowOnly;
  kelvora::capture::SetSettingsDialogHandler([&](kelvora::capture::SettingsDialog& d) {
    for (auto& f : d.fields) {
      (f.windowOnly ? windowOnly : seen).push_back(f.name);
      if (f.name == "brightness") f.value = 40000;
      if (f.name == "frame rate") f.value = 12;
    }
    return true;
  });
  Run("VideoSettings");
  EXPECT_EQ(seen, (std::vector<std::string>{"source", "input", "standard", "hue", "saturation", "brightness",
                                            "contrast", "sharpness"}));
  // The compression page, which only a window shows.
  EXPECT_EQ(windowOnly, (std::vector<std::string>{"compressor", "depth", "spatial quality", "temporal quality",
                                                  "key frame rate", "frame rate"}));
  EXPECT_EQ(Run("GetParams"), "[0, 32768, 32768, 40000, 32768, 32768]");

  // A window's preview applies the fields as they move, and shows them:
  // the scene darker at a low brightness than at a high one. Cancelling
  // puts back what was there when the dialog opened.
  double dark = 0, bright = 0;
  kelvora::capture::SetSettingsDialogHandler([&](kelvora::capture::SettingsDialog& d) {
    auto mean = [&](int64_t brightness) {
      for (auto& f : d.fields)
        if (f.name == "brightness") f.value = brightness;
      std::vector<uint32_t> pixels;
      int w = 0, h = 0;
      EXPECT_TRUE(d.preview(d.fields, &pixels, &w, &h));
      EXPECT_EQ(size_t(w) * size_t(h), pixels.size());
      double sum = 0;
      for (uint32_t p : pixels) sum += (p >> 16 & 255) + (p >> 8 & 255) + (p & 255);
      return pixels.empty() ? 0 : sum / double(pixels.size());
    };
    dark = mean(2000);
    bright = mean(60000);
    return false;
  });
  Run("VideoSettings");
  EXPECT_LT(dark, bright);
  EXPECT_EQ(Run("GetParams"), "[0, 32768, 32768, 40000, 32768, 32768]");
  kelvora::capture::SetSettingsDialogHandler([](kelvora::capture::SettingsDialog& d) {
    for (auto& f : d.fields) f.value = f.minimum;
    return false;  // cancelled
  });
  Run("VideoSettings");
  Run("SoundSettings");
  EXPECT_EQ(Run("GetParams"), "[0, 32768, 32768, 40000, 32768, 32768]");
}

using StageModeSettingsTest = HostTest;

TEST_F(StageModeSettingsTest, WithoutLiveCaptureTheListsAreEmptyAndNothingChanges) {
  auto& object = NewObject();
  Call(object, "InitVideo", {Int(0), Rc(0, 0, 8, 8), Int(0)});
  bool asked = false;
  kelvora::capture::SetSettingsDialogHandler([&](kelvora::capture::SettingsDialog&) { return asked = true; });
  Value r;
  object.Call("GetVideoSettings", {}, &r);
  EXPECT_EQ(Put(r), "[]");
  object.Call("GetSoundSettings", {}, &r);
  EXPECT_EQ(Put(r), "[]");
  object.Call("VideoSettings", {}, &r);
  object.Call("SetVideoSettings", {L({Int(1), Int(2)})}, &r);
  EXPECT_FALSE(asked);
  kelvora::capture::SetSettingsDialogHandler(nullptr);
  object.Call("CleanUp", {}, &r);
}

// A list saved by one run of the player restores the digitizer in the next.
TEST(SettingsMovieTest, AListFromOneRunRestoresTheStateInTheNext) {
  namespace fs = std::filesystem;
  const TemporaryFolder temporary;
  const fs::path folder = temporary.path();
  std::ofstream(folder / "save.ls") << R"(
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 32, 24), 0)
  k.SetParams(1, 100, 200, 300, 400, 500, 1)
  put k.GetVideoSettings()
  k.CleanUp()
end
)";
  auto run = [&](const std::string& movie, const std::string& extra = "") {
    const std::string command = std::string(KELVORA_PLAYER) + " run " + (folder / movie).string() +
                                " --headless --step --source scene --frames 0 " + extra;
    return RunShell(command).out;
  };
  const std::string saved = run("save.ls");
  ASSERT_EQ(saved.rfind("-- [", 0), 0u) << saved;
  std::ofstream(folder / "restore.ls") << "on startMovie\n  k = new(xtra \"Kelvora\")\n"
                                          "  k.InitVideo(1, rect(0, 0, 32, 24), 0)\n  k.SetVideoSettings("
                                       << saved.substr(3, saved.size() - 4)
                                       << ")\n  put k.GetParams()\n  k.CleanUp()\nend\n";
  EXPECT_EQ(run("restore.ls"), "-- [1, 100, 200, 300, 400, 500]\n");

  // The same change made through the dialog, answered from a file.
  std::ofstream(folder / "answers.txt") << "\n\n\n\n\n7777\n\n\n";
  std::ofstream(folder / "dialog.ls") << "on startMovie\n  k = new(xtra \"Kelvora\")\n"
                                         "  k.InitVideo(1, rect(0, 0, 32, 24), 0)\n  k.VideoSettings()\n"
                                         "  put k.GetParams()\n  k.CleanUp()\nend\n";
  EXPECT_EQ(run("dialog.ls", "--answers " + (folder / "answers.txt").string() + " 2>/dev/null"),
            "-- [0, 32768, 32768, 7777, 32768, 32768]\n");
}

// Answers by name: each under its dialog's title, a number or a choice's
// name; a name the dialog lacks, or a value out of range, cancels the
// dialog with the line named and fails the run; a file not of that form
// stops the player before the movie.
TEST(SettingsMovieTest, AnswersByNameSetTheFieldsTheyNameAndWrongNamesAreSaid) {
  namespace fs = std::filesystem;
  const TemporaryFolder temporary;
  const fs::path folder = temporary.path();
  std::ofstream(folder / "dialog.ls") << "on startMovie\n  k = new(xtra \"Kelvora\")\n"
                                         "  k.InitVideo(1, rect(0, 0, 32, 24), 0)\n  k.VideoSettings()\n"
                                         "  put k.GetParams()\n  k.CleanUp()\nend\n";
  const std::string untouched = "-- [0, 32768, 32768, 32768, 32768, 32768]\n";
  struct Case {
    const char* answers;
    std::string out;
    int status;
    const char* said;
  } cases[] = {
      {"# by name\n[Video settings]\n  Brightness = 7777\nsource = test SCENE\nstandard = PAL\n",
       "-- [0, 32768, 32768, 7777, 32768, 32768]\n", 0, "brightness = 7777"},
      {"[Sound settings]\nvolume = 10\n", untouched, 0, ""},
      {"[Video settings]\nbrightness = 1\nbrightnes = 7777\n", untouched, 1,
       "line 3: Video settings has no field \"brightnes\" (its fields: source, input,"},
      {"[Video settings]\nhue = 70000\n", untouched, 1, "line 2: hue is 0 to 65535, not \"70000\""},
      {"[Video settings]\nstandard = MARS\n", untouched, 1, "standard is 0 to 3, or one of its names"},
      {"[Video settings]\nbrightness 7777\n", "", 2, "line 2: expected name = value"},
      {"[Camera]\nbrightness = 1\n", "", 2, "line 1: expected [Video settings], [Sound settings] or [Save file]"},
  };
  for (const Case& c : cases) {
    std::ofstream(folder / "answers.txt") << c.answers;
    const auto run = RunShell(std::string(KELVORA_PLAYER) + " run " + (folder / "dialog.ls").string() +
                              " --headless --step --source scene --frames 0 --answers " +
                              (folder / "answers.txt").string() + " 2>" + (folder / "err").string());
    std::ifstream errors(folder / "err");
    const std::string err((std::istreambuf_iterator<char>(errors)), {});
    EXPECT_EQ(run.out, c.out) << c.answers;
    EXPECT_EQ(run.status, c.status) << c.answers << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << c.answers << err;
  }
}

// The sound settings by name: the device, rate, sample size and channels
// chosen are the recording's, and the dialog says the chosen input's level
// (the test scene's tone peaks at a quarter of full scale).
TEST(SettingsMovieTest, SoundAnswersChooseTheRecordingsFormatAndTheLevelIsSaid) {
  namespace fs = std::filesystem;
  const TemporaryFolder temporary;
  const fs::path folder = temporary.path();
  std::ofstream(folder / "sound.ls") << "on startMovie\n  k = new(xtra \"Kelvora\")\n"
                                        "  k.InitVideo(1, rect(0, 0, 32, 24), 0)\n  k.SoundSettings()\n"
                                        "  k.Record(the moviePath & \"take.mov\", 1, 1, 0)\n  k.CleanUp()\nend\n";
  std::ofstream(folder / "answers.txt") << "[Sound settings]\ndevice = default\nrate = 11025\n"
                                           "sample size = 8 bits\nchannels = stereo\n";
  const std::string err = (folder / "err").string();
  const auto run = RunShell(std::string(KELVORA_PLAYER) + " run " + (folder / "sound.ls").string() +
                            " --headless --step --source scene --frames 0 --answers " +
                            (folder / "answers.txt").string() + " 2>" + err);
  std::ifstream errors(err);
  const std::string said((std::istreambuf_iterator<char>(errors)), {});
  EXPECT_EQ(run.status, 0) << said;
  EXPECT_NE(said.find("  input level: 24 % of full scale\n"), std::string::npos) << said;
  EXPECT_EQ(RunShell("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                     "-of csv=p=0 " + (folder / "take.mov").string())
                .out,
            "pcm_u8,11025,2\n");
  // A name among the choices only.
  std::ofstream(folder / "answers.txt") << "[Sound settings]\nrate = 12345\n";
  const auto wrong = RunShell(std::string(KELVORA_PLAYER) + " run " + (folder / "sound.ls").string() +
                              " --headless --step --source scene --frames 0 --answers " +
                              (folder / "answers.txt").string() + " 2>&1");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("rate is 0 to 6, or one of its names, not \"12345\""), std::string::npos) << wrong.out;
}

}  // namespace
}  // namespace kelvora::testing
