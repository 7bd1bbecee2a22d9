// A camera's frames made pictures, on buffers built here: raw frames with
// the driver's line lengths, frames too short for their format, and
// compressed frames decoded.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/capture/camera/camera_picture.h"

extern "C" {
#include <libavutil/imgutils.h>
}
#include "tests/shell.h"
#include "tests/temporary_folder.h"

namespace {

using namespace kelvora::capture::camera;

struct Drawn {
  std::vector<unsigned char> pixels;
  int width;
  // Red, green, blue at (x, y).
  std::array<int, 3> At(int x, int y) const {
    const unsigned char* p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {p[1], p[2], p[3]};
  }
};

Drawn Draw(CameraPicture& picture, int width, int height) {
  Drawn d{std::vector<unsigned char>(size_t(width) * size_t(height) * 4), width};
  EXPECT_TRUE(picture.Draw(d.pixels.data(), 4L * width, width, height));
  return d;
}

// NV12 with lines padded past the width, as drivers may lay them out:
// the left half grey 200, the right half black, the padding bright red
// (Y 81, U 90, V 240) so reading it would show.
TEST(CameraPictureTest, RawLinesAreAsLongAsTheDriverSaysAndShortFramesAreRefused) {
  const int width = 16, height = 4, pitch = 32;
  std::vector<uint8_t> buffer(size_t(pitch) * height * 3 / 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < pitch; ++x) buffer[size_t(y * pitch + x)] = x >= width ? 81 : x < width / 2 ? 200 : 16;
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < pitch; x += 2) {
      buffer[size_t(height * pitch + y * pitch + x)] = x >= width ? 90 : 128;
      buffer[size_t(height * pitch + y * pitch + x + 1)] = x >= width ? 240 : 128;
    }
  StreamFormat format;
  format.fourcc = V4L2_PIX_FMT_NV12;
  format.width = width;
  format.height = height;
  format.bytesPerLine[0] = pitch;
  HeldFrame frame;
  frame.planes[0] = buffer.data();
  frame.bytesUsed[0] = buffer.size();
  CameraPicture picture;
  std::string error;
  ASSERT_EQ(picture.Take(format, frame, &error), CameraPicture::Taken::kPicture) << error;
  const Drawn d = Draw(picture, width, height);
  for (int y = 0; y < height; ++y) {
    EXPECT_NEAR(d.At(2, y)[0], 214, 3) << y;  // (200 - 16) x 255 / 219
    EXPECT_EQ(d.At(2, y)[0], d.At(2, y)[2]) << y;
    EXPECT_LT(d.At(width - 3, y)[0], 5) << y;
  }

  frame.bytesUsed[0] = buffer.size() - 1;
  CameraPicture shortOne;
  EXPECT_EQ(shortOne.Take(format, frame, &error), CameraPicture::Taken::kUnreadable);
  EXPECT_EQ(error, "a frame was shorter than its format needs");
  EXPECT_FALSE(shortOne.has());

  format.fourcc = V4L2_PIX_FMT_HSV24;
  EXPECT_EQ(shortOne.Take(format, frame, &error), CameraPicture::Taken::kUnreadable);
  EXPECT_EQ(error, "frames in HSV3 cannot be read");
}

// A driver's buffer ends where its picture does, often on a page's end:
// swscale's vector readers, which take whole groups of bytes past a row's
// end, never read beyond it. Each format's frame lies right before a page
// nothing may read, and draws as the same frame in a buffer with room
// after it.
TEST(CameraPictureTest, FramesEndingOnAPageThatCannotBeReadDrawWhole) {
  const long page = sysconf(_SC_PAGESIZE);
  struct Case {
    uint32_t fourcc;
    AVPixelFormat pixels;
    int width, height, bytesPerPixelTimes2;  // bytes of a pixel, twice (4:2:0 has 3)
  } cases[] = {{V4L2_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, 1280, 720, 6},
               {V4L2_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, 640, 480, 6},
               {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422, 1280, 720, 4},
               {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12, 1280, 720, 3},
               {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P, 640, 480, 3},
               {V4L2_PIX_FMT_SBGGR8, AV_PIX_FMT_BAYER_BGGR8, 320, 180, 2},
               {V4L2_PIX_FMT_SRGGB8, AV_PIX_FMT_BAYER_RGGB8, 640, 480, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    const size_t size = size_t(c.width) * size_t(c.height) * size_t(c.bytesPerPixelTimes2) / 2;
    const size_t pages = (size + size_t(page) - 1) / size_t(page);
    auto* map = static_cast<uint8_t*>(mmap(nullptr, (pages + 1) * size_t(page), PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + pages * size_t(page), size_t(page), PROT_NONE), 0);
    uint8_t* frameAtEnd = map + pages * size_t(page) - size;
    for (size_t i = 0; i < size; ++i) frameAtEnd[i] = uint8_t(i * 7 + i / 4093);
    std::vector<uint8_t> roomy(frameAtEnd, frameAtEnd + size);
    roomy.resize(size + 4096);
    StreamFormat format;
    format.fourcc = c.fourcc;
    format.width = c.width;
    format.height = c.height;
    auto drawFrom = [&](const uint8_t* planes) {
      HeldFrame frame;
      frame.planes[0] = planes;
      frame.bytesUsed[0] = size;
      CameraPicture picture;
      std::string error;
      EXPECT_EQ(picture.Take(format, frame, &error), CameraPicture::Taken::kPicture) << error;
      return Draw(picture, 320, 240).pixels;
    };
    const std::vector<unsigned char> drawn = drawFrom(frameAtEnd);
    EXPECT_EQ(drawn, drawFrom(roomy.data()));
    // The same bytes as swscale's one pass over the frame with room after
    // it (the YUV frames as limited range, as the camera's untagged ones).
    kelvora::capture::Picture padded;
    uint8_t* planes[4];
    ASSERT_GE(av_image_fill_arrays(planes, padded.linesize, roomy.data(), c.pixels, c.width, c.height, 1), 0);
    for (int i = 0; i < 4; ++i) padded.data[i] = planes[i];
    padded.width = c.width;
    padded.height = c.height;
    padded.format = c.pixels;
    kelvora::capture::FrameScaler scaler;
    std::vector<unsigned char> plain(size_t(320) * 240 * 4);
    ASSERT_TRUE(scaler.Draw(padded, plain.data(), 4L * 320, 320, 240));
    EXPECT_EQ(drawn, plain);
    munmap(map, (pages + 1) * size_t(page));
  }
}

// Motion JPEG and H.264 frames (without reordering, as cameras send
// them), one to a buffer, are decoded at once.
TEST(CameraPictureTest, CompressedFramesAreDecoded) {
  kelvora::testing::TemporaryFolder folder;
  struct Case {
    uint32_t fourcc;
    const char* encode;
  } cases[] = {
      {V4L2_PIX_FMT_MJPEG, "-frames:v 1 -c:v mjpeg -f mjpeg"},
      {V4L2_PIX_FMT_H264, "-frames:v 1 -c:v libx264 -tune zerolatency -f h264"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FourccText(c.fourcc));
    const std::string file = folder.File("frame");
    const kelvora::testing::ShellRun made =
        kelvora::testing::RunShell("ffmpeg -v error -y -f lavfi -i color=c=0x2040E0:s=64x48 " + std::string(c.encode) +
                                   " " + file + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StreamFormat format;
    format.fourcc = c.fourcc;
    format.width = 64;
    format.height = 48;
    HeldFrame frame;
    frame.planes[0] = bytes.data();
    frame.bytesUsed[0] = bytes.size();
    CameraPicture picture;
    std::string error;
    ASSERT_EQ(picture.Take(format, frame, &error), CameraPicture::Taken::kPicture) << error;
    const Drawn d = Draw(picture, 64, 48);
    const std::array<int, 3> centre = d.At(32, 24);
    EXPECT_NEAR(centre[0], 0x20, 8);
    EXPECT_NEAR(centre[1], 0x40, 8);
    EXPECT_NEAR(centre[2], 0xE0, 8);
  }
}

// Motion JPEG frames cut short or corrupt, as a USB camera short of
// bandwidth sends them, are refused whole: the picture before stays, and
// the next whole frame is the picture.
TEST(CameraPictureTest, ADamagedMotionJpegFrameKeepsThePictureBefore) {
  kelvora::testing::TemporaryFolder folder;
  auto jpeg = [&](const char* colour) {
    const std::string file = folder.File(std::string(colour) + ".jpg");
    const kelvora::testing::ShellRun made = kelvora::testing::RunShell(
        std::string("ffmpeg -v error -y -f lavfi -i color=c=") + colour + ":s=320x240 -frames:v 1 -c:v mjpeg -f mjpeg " +
        file + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.out;
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<uint8_t> blue = jpeg("0x2040E0"), orange = jpeg("0xE08020");
  ASSERT_GT(orange.size(), 200u);
  std::vector<uint8_t> corrupt = orange;
  for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 32; ++i) corrupt[i] ^= 0x5A;
  StreamFormat format;
  format.fourcc = V4L2_PIX_FMT_MJPEG;
  format.width = 320;
  format.height = 240;
  CameraPicture picture;
  std::string error;
  auto take = [&](const std::vector<uint8_t>& bytes, size_t size) {
    HeldFrame frame;
    frame.planes[0] = bytes.data();
    frame.bytesUsed[0] = size;
    return picture.Take(format, frame, &error);
  };
  ASSERT_EQ(take(blue, blue.size()), CameraPicture::Taken::kPicture) << error;
  struct Damage {
    const char* what;
    const std::vector<uint8_t>& bytes;
    size_t size;
  } damages[] = {{"cut short", orange, orange.size() * 6 / 10}, {"corrupt", corrupt, corrupt.size()}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(take(d.bytes, d.size), CameraPicture::Taken::kDamaged);
    EXPECT_EQ(error, "a frame in mjpeg could not be decoded");
    const Drawn kept = Draw(picture, 320, 240);
    EXPECT_NEAR(kept.At(160, 200)[2], 0xE0, 8);  // still blue, to the last line
  }
  // Without its end marker a frame is whole all the same.
  ASSERT_EQ(take(orange, orange.size() - 2), CameraPicture::Taken::kPicture) << error;
  EXPECT_NEAR(Draw(picture, 320, 240).At(160, 200)[0], 0xE0, 8);
}

}  // namespace
