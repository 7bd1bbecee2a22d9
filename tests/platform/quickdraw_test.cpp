// Offscreen pictures, copies and rect arithmetic of the capture platform.
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <vector>

#include "platform/capture/quickdraw.h"
#include "platform/parallel/row_bands.h"

namespace {

// A 32-bit offscreen picture that lives as long as the object. The destructor disposes of `gw`, so
// a World must not be copied: two of them would dispose of the same one.
struct World {
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function and a
  // constructor cannot do that. A test that depends on the buffer can check `gw` itself.
  explicit World(Rect bounds) { EXPECT_EQ(NewGWorld(&gw, 32, &bounds, nullptr, nullptr, keepLocal), noErr); }
  ~World() { DisposeGWorld(gw); }
  PixMap* pm() const { return *GetGWorldPixMap(gw); }
  // Counts from the buffer's top left, not in the coordinates of `bounds`. Rows are stepped by
  // RowBytesOf because the rowBytes field also carries the pixmap flag. An x equal to width()
  // gives the start of the row's padding.
  unsigned char* Pixel(int x, int y) const {
    return reinterpret_cast<unsigned char*>(GetPixBaseAddr(GetGWorldPixMap(gw))) + y * RowBytesOf(pm()) + 4 * x;
  }
  int width() const { return pm()->bounds.right - pm()->bounds.left; }
  int height() const { return pm()->bounds.bottom - pm()->bounds.top; }
  // Gives every pixel its own colour, derived from its buffer coordinates.
  void Paint(int salt) const {
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) {
        unsigned char* p = Pixel(x, y);
        // Not zero, so that a copy onto a fresh black buffer shows in this byte too.
        p[0] = 0x11;
        // 7 and 13 are odd, so the red byte runs through 256 different values before it repeats
        // along a row, and the green byte does so down a column. A copy displaced by less than 256
        // pixels therefore shows.
        p[1] = static_cast<unsigned char>(x * 7 + salt);
        p[2] = static_cast<unsigned char>(y * 13 + salt);
        p[3] = static_cast<unsigned char>(x ^ y ^ salt);
      }
  }
  // The bytes between the last pixel and the end of each row. Taken before and after a copy, they
  // show whether it wrote past the right edge.
  std::vector<unsigned char> Padding() const {
    std::vector<unsigned char> bytes;
    for (int y = 0; y < height(); ++y)
      bytes.insert(bytes.end(), Pixel(width(), y), Pixel(0, y) + RowBytesOf(pm()));
    return bytes;
  }
  GWorldPtr gw = nullptr;
};

TEST(GWorldTest, BuffersAreBlackPaddedAndAddressedFromTheirTopLeftWhateverTheOrigin) {
  const World w(Rect{20, 10, 50, 41});  // rect(10, 20, 41, 50): 31 x 30
  ASSERT_NE(w.gw, nullptr);
  EXPECT_EQ(w.width(), 31);
  EXPECT_EQ(w.height(), 30);
  EXPECT_NE(w.pm()->rowBytes & kPixMapFlag, 0);
  // Some padding must exist, or the comparisons of Padding() in the copy tests would compare
  // nothing.
  EXPECT_GT(RowBytesOf(w.pm()), 4 * 31);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 31; ++x) ASSERT_EQ(std::memcmp(w.Pixel(x, y), "\0\0\0\0", 4), 0);
  Rect port;
  GetPortBounds(w.gw, &port);
  EXPECT_EQ(port.left, 10);
  EXPECT_EQ(port.top, 20);
}

TEST(GWorldTest, EmptyInvertedOrTooWideRectsAndOtherDepthsMakeNoBuffer) {
  // Rects are top, left, bottom, right. In order: empty both ways, no height, no width, bottom
  // above top, and a width of 65535, more than a signed 16-bit value can hold.
  const Rect refused[] = {{0, 0, 0, 0}, {10, 10, 10, 20}, {10, 10, 20, 10}, {20, 0, 10, 10}, {0, -32768, 10, 32767}};
  for (const Rect& r : refused) {
    // A pointer that is not null, so the check below proves that a failed call clears it.
    GWorldPtr gw = reinterpret_cast<GWorldPtr>(0x1);
    EXPECT_NE(NewGWorld(&gw, 32, &r, nullptr, nullptr, 0), noErr);
    EXPECT_EQ(gw, nullptr);
  }
  const Rect fine{0, 0, 4, 4};
  GWorldPtr gw = nullptr;
  EXPECT_EQ(NewGWorld(&gw, 16, &fine, nullptr, nullptr, 0), paramErr);
  // A depth of 0 leaves the choice to the platform and is accepted, unlike 16.
  EXPECT_EQ(NewGWorld(&gw, 0, &fine, nullptr, nullptr, 0), noErr);
  DisposeGWorld(gw);
  const Rect hd{0, 0, 1080, 1920};
  EXPECT_EQ(NewGWorld(&gw, 32, &hd, nullptr, nullptr, 0), noErr);
  DisposeGWorld(gw);
}

TEST(CopyBitsTest, PlainCopyOfThePortRectCopiesEveryPixelAndNoPadding) {
  const Rect bounds{20, 10, 37, 33};
  const World from(bounds), to(bounds);
  from.Paint(3);
  const auto padding = to.Padding();
  CopyBits(from.pm(), to.pm(), &bounds, &bounds, srcCopy, nullptr);
  // 4 x 23 is one row's visible bytes: the rect is 23 wide (10 to 33) and 17 high.
  for (int y = 0; y < from.height(); ++y) ASSERT_EQ(std::memcmp(from.Pixel(0, y), to.Pixel(0, y), 4 * 23), 0) << y;
  EXPECT_EQ(to.Padding(), padding);
}

TEST(CopyBitsTest, RectsAreInBoundsCoordinatesAndClippedToBothPictures) {
  const World from(Rect{0, 0, 8, 8}), to(Rect{100, 100, 108, 108});
  from.Paint(1);
  const auto padding = to.Padding();
  // Source columns 4..11 (half of them outside) onto destination 98..105.
  const Rect src{2, 4, 10, 12}, dst{102, 98, 110, 106};
  CopyBits(from.pm(), to.pm(), &src, &dst, srcCopy, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // This works out to sx = x + 6 and sy = y. Only columns 0 and 1 have a source inside the
      // picture (6 and 7), and only rows 2 to 7 lie in the destination rect, so 12 pixels are
      // copied and the rest must stay black.
      const int sx = x + 100 - 98 + 4, sy = y + 100 - 102 + 2;  // source pixel mapped here
      const bool copied = sy >= 2 && sy < 8 && sx >= 4 && sx < 8;
      if (copied)
        EXPECT_EQ(std::memcmp(to.Pixel(x, y), from.Pixel(sx, sy), 4), 0) << x << "," << y;
      else
        EXPECT_EQ(std::memcmp(to.Pixel(x, y), "\0\0\0\0", 4), 0) << x << "," << y;
    }
  EXPECT_EQ(to.Padding(), padding);
}

TEST(CopyBitsTest, BlendMixesEachChannelByTheOpColourWeightAndLeavesByteZero) {
  const Rect bounds{0, 0, 5, 7};
  const World from(bounds), to(bounds);
  from.Paint(40);
  to.Paint(200);
  // Pixel(0, 5) is the end of the fifth and last row, so the copy includes the padding and can be
  // indexed with the same row length as the picture.
  std::vector<unsigned char> before(to.Pixel(0, 0), to.Pixel(0, 5));
  const World port(bounds);
  // The blend weights belong to the current port, not to either picture, so a port of the test's
  // own is made current for the call. The old one is put back before `port` is disposed of, or the
  // current port would be left pointing at a freed world.
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(port.gw, nullptr);
  // Red, green and blue weights of the source out of 65535. At (0, 0) green mixes 40 into 200: (40
  // x 32500 + 200 x 33035) / 65535 = 120.65, so 121 is expected.
  const RGBColor weights{65535, 32500, 0};
  OpColor(&weights);
  CopyBits(from.pm(), to.pm(), &bounds, &bounds, blend, nullptr);
  SetGWorld(savedPort, savedDevice);

  const long rb = RowBytesOf(to.pm());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const unsigned char* s = from.Pixel(x, y);
      const unsigned char* d = to.Pixel(x, y);
      const unsigned char* old = before.data() + y * rb + 4 * x;
      EXPECT_EQ(d[0], old[0]);
      EXPECT_EQ(d[1], s[1]);  // full weight: the source replaces
      // the nearest whole value of the weighted mean (65535 is odd: no ties)
      EXPECT_EQ(d[2], std::lround((s[2] * 32500.0 + old[2] * (65535.0 - 32500.0)) / 65535.0)) << x << "," << y;
      EXPECT_EQ(d[3], old[3]);  // zero weight: the destination stays
    }
}

TEST(CopyBitsTest, ScalingRepeatsWholeRowsAndColumns) {
  const World from(Rect{0, 0, 2, 2}), to(Rect{0, 0, 4, 4});
  from.Paint(9);
  const Rect src{0, 0, 2, 2}, dst{0, 0, 4, 4};
  // Each source pixel becomes a 2 x 2 block with no averaging: destination column 3 shows source
  // column 1.
  CopyBits(from.pm(), to.pm(), &src, &dst, srcCopy, nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(std::memcmp(to.Pixel(x, y), from.Pixel(x / 2, y / 2), 4), 0);
}

// Small and large (where copies between two pictures split their rows
// over threads, but one within a picture must stay whole and in order).
TEST(CopyBitsTest, OverlappingCopyWithinOnePictureMovesTheOriginalPixels) {
  kelvora::SetBanding(4, -1);
  for (int16_t side : {6, 1280}) {
    SCOPED_TRACE(side);
    // The large case moves 1240 x 760 pixels by 40 each way, the small one 5 x 5 by 1.
    const int16_t rows = side == 6 ? 6 : 800, shift = side == 6 ? 1 : 40;
    const Rect bounds{0, 0, rows, side};
    const World w(bounds), reference(bounds);
    w.Paint(5);
    reference.Paint(5);
    // The move is down and to the right, so a copy running from the top left would overwrite
    // pixels before reading them: (1, 1) would be replaced by (0, 0) and then passed on to (2, 2).
    const Rect src{0, 0, int16_t(rows - shift), int16_t(side - shift)}, dst{shift, shift, rows, side};
    CopyBits(w.pm(), w.pm(), &src, &dst, srcCopy, nullptr);
    // Counted, so that a broken copy gives one failure instead of up to 942,400.
    int wrong = 0;
    for (int y = shift; y < rows; ++y)
      for (int x = shift; x < side; ++x) wrong += std::memcmp(w.Pixel(x, y), reference.Pixel(x - shift, y - shift), 4) != 0;
    EXPECT_EQ(wrong, 0);
  }
  // The banding setting outlasts the test, so it is set back for those that follow.
  kelvora::SetBanding(0, -1);
}

struct SectCase {
  Rect a, b, expected;
  bool overlaps;
};

TEST(RectTest, SectRectFollowsHalfOpenRules) {
  const SectCase cases[] = {
      {{0, 0, 10, 10}, {5, 5, 15, 15}, {5, 5, 10, 10}, true},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, false},  // touching edges do not overlap
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, true},
      {{0, 0, 10, 10}, {20, 20, 30, 30}, {0, 0, 0, 0}, false},
      {{5, 5, 5, 9}, {0, 0, 10, 10}, {0, 0, 0, 0}, false},  // an empty rect meets nothing
  };
  for (const SectCase& c : cases) {
    // Filled with 9s, so that the zeros expected where nothing overlaps must have been written by
    // the call.
    Rect out{9, 9, 9, 9};
    EXPECT_EQ(bool(SectRect(&c.a, &c.b, &out)), c.overlaps);
    EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0);
  }
}

TEST(RectTest, SetOffsetInsetUnionAndPointTests) {
  Rect r;
  // The arguments run left, top, right, bottom, while the fields of Rect run top, left, bottom,
  // right.
  MacSetRect(&r, 1, 2, 3, 4);  // left, top, right, bottom
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.right, 3);
  EXPECT_EQ(r.bottom, 4);
  MacOffsetRect(&r, -1, -2);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 2);
  EXPECT_EQ(r.bottom, 2);

  // Coordinates are 16-bit and wrap: 32760 + 10 = 32770, less 65536, is -32766.
  Rect wraps{0, 32760, 10, 32767};
  MacOffsetRect(&wraps, 10, 0);
  EXPECT_EQ(wraps.left, -32766);

  Rect inset{0, 0, 10, 10};
  MacInsetRect(&inset, 2, 3);
  EXPECT_EQ(inset.left, 2);
  EXPECT_EQ(inset.top, 3);
  EXPECT_EQ(inset.right, 8);
  EXPECT_EQ(inset.bottom, 7);
  // Left would become 6 and right 4. A rect inset past itself becomes all zeros, including the top
  // and bottom that were still in order.
  MacInsetRect(&inset, 4, 0);
  EXPECT_EQ(std::memcmp(&inset, "\0\0\0\0\0\0\0\0", 8), 0);

  // The two do not touch; the union is the smallest rect around both and takes in the gap.
  const Rect a{0, 0, 2, 2}, b{5, 6, 7, 9};
  Rect u;
  MacUnionRect(&a, &b, &u);
  EXPECT_EQ(u.left, 0);
  EXPECT_EQ(u.top, 0);
  EXPECT_EQ(u.right, 9);
  EXPECT_EQ(u.bottom, 7);

  // A Point is vertical first. The top and left edges belong to the rect and the bottom and right
  // ones do not, so row 29 and column 39 are the last inside.
  const Rect in{10, 20, 30, 40};  // rect(20, 10, 40, 30)
  EXPECT_TRUE(MacPtInRect(Point{10, 20}, &in));
  EXPECT_TRUE(MacPtInRect(Point{29, 39}, &in));
  EXPECT_FALSE(MacPtInRect(Point{30, 39}, &in));
  EXPECT_FALSE(MacPtInRect(Point{29, 40}, &in));
  EXPECT_FALSE(MacPtInRect(Point{9, 20}, &in));
}

}  // namespace
