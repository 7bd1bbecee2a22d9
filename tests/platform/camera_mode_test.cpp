// Choosing a camera's mode from what it offers, and its controls on the
// digitizer's 0-65535 scale: pure routines, on described cameras.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "platform/capture/camera/camera.h"

namespace {

using namespace kelvora::capture::camera;

PixelFormat Format(uint32_t fourcc, const char* name, bool compressed, std::vector<FrameSize> sizes) {
  PixelFormat f;
  f.fourcc = fourcc;
  f.ffmpegName = name;
  f.compressed = compressed;
  f.sizes = std::move(sizes);
  return f;
}
std::vector<Interval> Rates(std::initializer_list<uint32_t> fps) {
  std::vector<Interval> out;
  for (uint32_t r : fps) out.push_back({1, r});
  return out;
}

// A webcam: YUYV is slow at large sizes, Motion JPEG is fast everywhere,
// and a high-speed mode runs above 60 frames per second.
Description Webcam() {
  Description d;
  d.device = "/dev/video9";
  d.card = "Test Cam";
  d.formats.push_back(Format(V4L2_PIX_FMT_YUYV, "yuyv422", false,
                             {{320, 240, Rates({15, 30})}, {640, 480, Rates({15, 30})}, {1280, 720, Rates({5, 10})}}));
  d.formats.push_back(Format(V4L2_PIX_FMT_MJPEG, "mjpeg", true,
                             {{320, 240, Rates({30, 120})}, {640, 480, Rates({30})}, {1280, 720, Rates({30})}}));
  d.formats.push_back(Format(V4L2_PIX_FMT_YVYU, "", false, {{1920, 1080, Rates({30})}}));  // FFmpeg cannot read it
  return d;
}

TEST(CameraModeTest, TheDefaultIsTheSmallestCoveringSizeAtTheBestRateUpToSixty) {
  struct Case {
    int width, height;
    ModeRequest request;
    const char* chosen;
  } cases[] = {
      {320, 240, {}, "320x240 at 30 fps, yuyv422"},  // same rate: no decoding
      {200, 100, {}, "320x240 at 30 fps, yuyv422"},  // 120 fps is past 60
      {640, 400, {}, "640x480 at 30 fps, yuyv422"},
      {800, 600, {}, "1280x720 at 30 fps, mjpeg"},  // YUYV has only 10 there
      {4000, 3000, {}, "1280x720 at 30 fps, mjpeg"},  // nothing covers: the largest readable
      {320, 240, {0, 0, 120, ""}, "320x240 at 120 fps, mjpeg"},
      {320, 240, {640, 480, 0, ""}, "640x480 at 30 fps, yuyv422"},
      {320, 240, {0, 0, 0, "mjpeg"}, "320x240 at 30 fps, mjpeg"},
      {320, 240, {1280, 720, 0, "YUYV"}, "1280x720 at 10 fps, yuyv422"},  // a fourcc names it too
      {320, 240, {0, 0, 15, ""}, "320x240 at 15 fps, yuyv422"},
  };
  for (const Case& c : cases) {
    Mode mode;
    std::string error;
    ASSERT_TRUE(ChooseMode(Webcam(), c.width, c.height, c.request, &mode, &error)) << error;
    EXPECT_EQ(DescribeMode(mode), c.chosen) << c.width << "x" << c.height;
  }
}

TEST(CameraModeTest, OnlyRatesAboveSixtyGiveTheSlowestOfThem) {
  Description d;
  d.formats.push_back(Format(V4L2_PIX_FMT_GREY, "gray", false, {{640, 480, Rates({90, 120, 240})}}));
  Mode mode;
  std::string error;
  ASSERT_TRUE(ChooseMode(d, 640, 480, {}, &mode, &error));
  EXPECT_EQ(DescribeMode(mode), "640x480 at 90 fps, gray");
}

TEST(CameraModeTest, AModeTheCameraLacksIsRefusedWithWhatItOffers) {
  for (ModeRequest request : {ModeRequest{800, 600, 0, ""}, ModeRequest{0, 0, 50, ""}, ModeRequest{0, 0, 0, "nv12"},
                              ModeRequest{1920, 1080, 0, ""}}) {
    Mode mode;
    std::string error;
    EXPECT_FALSE(ChooseMode(Webcam(), 320, 240, request, &mode, &error));
    EXPECT_NE(error.find("/dev/video9 (Test Cam) has no mode"), std::string::npos) << error;
    EXPECT_NE(error.find("--input-format yuyv422 (YUYV)\n      --video-size 320x240 --framerate 30 15"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("formats that cannot be read: YVYU"), std::string::npos) << error;
  }
}

// Every value of the device reads back as itself through the scale, the
// ends of the range are the ends of the scale, and the scale's middle is
// the range's middle.
TEST(CameraModeTest, ControlValuesMapOntoTheScaleAndBackExactly) {
  for (auto [minimum, maximum, step] : {std::tuple{0, 255, 1}, {-128, 128, 1}, {0, 1, 1}, {-10, 20, 5}, {0, 10000, 1}}) {
    Control c;
    c.minimum = minimum;
    c.maximum = maximum;
    c.step = step;
    for (int64_t v = minimum; v <= maximum; v += step) ASSERT_EQ(FromScale(c, ToScale(c, v)), v) << v;
    EXPECT_EQ(ToScale(c, minimum), 0);
    EXPECT_EQ(ToScale(c, maximum), 65535);
    EXPECT_EQ(FromScale(c, 0), minimum);
    EXPECT_EQ(FromScale(c, 65535), maximum);
  }
  Control hue;
  hue.minimum = -128;
  hue.maximum = 128;
  EXPECT_EQ(FromScale(hue, 32768), 0);
}

}  // namespace
