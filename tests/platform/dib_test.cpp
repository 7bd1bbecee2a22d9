// Reading packed DIBs and BMP files that come from outside, and drawing
// them with StretchDIBits at every depth the format allows.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/dib.h"
#include "player/host/picture.h"
#include "player/movie/image_files.h"
#include "tests/dib_builder.h"

namespace {

using kelvora::testing::Bytes;
using kelvora::testing::MakeDib;
using kelvora::testing::Put16;
using kelvora::testing::Put32;

using kelvora::testing::Expected;

// One image to build: its depth, the colour count its header states and the order of its rows,
// handed to MakeDib as they are.
struct DepthCase {
  int bits;
  // By the format, 0 stands for the full table at depths up to 8 bits (16 entries at 4 bits, 256
  // at 8) and for no table above them. A count at 32 bits, as in the last case, still puts entries
  // between the header and the pixels, so a reader has to step over them to find the rows.
  uint32_t clrUsed;
  // A top-down DIB states a negative height and stores its top row first; otherwise the bottom row
  // comes first in memory.
  bool topDown;
};

class DibDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DibDepthTest, DrawsEveryPixelAtItsSizeAndDoubled) {
  const DepthCase c = GetParam();
  const int w = 13, h = 7;  // odd sizes: rows need padding at every depth
  const Bytes dib = MakeDib(w, h, c.bits, c.clrUsed, c.topDown);
  DibView view;
  std::string why;
  ASSERT_TRUE(ReadDib(dib.data(), dib.size(), &view, &why)) << why;
  // Taken from the view, so a case that states 0 colours is compared using the count the reader
  // settled on.
  const uint32_t entries = view.paletteCount;

  kelvora::host::Picture stage(2 * w, 2 * h);
  HDC dc = GetWindowDC(stage.window());
  // The return value is the number of rows drawn, so h means that no row was left out.
  ASSERT_EQ(StretchDIBits(dc, 0, 0, w, h, 0, 0, w, h, view, DIB_RGB_COLORS, SRCCOPY), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(stage.Get(x, y), Expected(dib, c.bits, entries, x, y)) << x << "," << y;
  // This covers the whole stage and so replaces the first drawing. Source pixel (12, 6), the last
  // one, lands on columns 24 and 25 of rows 12 and 13, which is why the check below halves both
  // coordinates.
  StretchDIBits(dc, 0, 0, 2 * w, 2 * h, 0, 0, w, h, view, DIB_RGB_COLORS, SRCCOPY);
  for (int y = 0; y < 2 * h; ++y)
    for (int x = 0; x < 2 * w; ++x)
      ASSERT_EQ(stage.Get(x, y), Expected(dib, c.bits, entries, x / 2, y / 2)) << x << "," << y;
  ReleaseDC(stage.window(), dc);
}

INSTANTIATE_TEST_SUITE_P(EveryDepth, DibDepthTest,
                         ::testing::Values(DepthCase{1, 0, false}, DepthCase{4, 0, false}, DepthCase{4, 5, false},
                                           DepthCase{8, 0, false}, DepthCase{8, 20, true}, DepthCase{16, 0, false},
                                           DepthCase{24, 0, false}, DepthCase{24, 0, true}, DepthCase{32, 0, false},
                                           DepthCase{32, 3, true}));

// One piece of damage to an otherwise good DIB. With `cut` set, `at` is the new length and `value`
// is not used.
struct Lie {
  const char* what;
  size_t at;  // a field to overwrite, or the length to cut the block to
  uint32_t value;
  bool cut;
};

TEST(DibTest, HeadersThatLieAboutTheBlockAreRefused) {
  // The good block is 40 bytes of header, 256 x 4 = 1024 of colour table and 4 rows of 8, 1096 in
  // all. A cut at 1074 therefore leaves 10 of the 32 pixel bytes. 0x40000000 entries of 4 bytes
  // come to 2^32, which is 0 in 32-bit arithmetic, and a height of 0x80000000 has no positive
  // counterpart in 32 bits: both catch a reader that calculates too narrowly.
  const Lie lies[] = {
      {"header larger than the block", 0, 5000, false},
      {"header smaller than 40", 0, 12, false},
      {"two planes", 12, 2 | (8u << 16), false},
      {"seven bits", 14, 7, false},
      {"compressed", 16, 1, false},
      {"zero width", 4, 0, false},
      {"negative width", 4, uint32_t(-4), false},
      {"huge width", 4, 0x7fffffff, false},
      {"zero height", 8, 0, false},
      {"most negative height", 8, 0x80000000u, false},
      {"colour table past the end", 32, 0x40000000u, false},
      {"a few colours too many", 32, 300, false},
      {"pixel rows cut short", 40 + 1024 + 10, 0, true},
      {"no pixel rows", 40 + 1024, 0, true},
      {"only a header", 20, 0, true},
  };
  for (const Lie& lie : lies) {
    // Built afresh for each lie, so that one refusal cannot be owed to the damage before it.
    Bytes dib = MakeDib(5, 4, 8, 0, false);
    // Planes and depth share the four bytes at 12, so "two planes" writes both and keeps the depth
    // at 8. The depth alone goes in as 16 bits, because a 32-bit write at 14 would also overwrite
    // the compression at 16.
    if (lie.cut)
      dib.resize(lie.at);
    else if (lie.at == 12)
      Put32(dib, 12, lie.value);
    else if (lie.at == 14)
      Put16(dib, 14, uint16_t(lie.value));
    else
      Put32(dib, lie.at, lie.value);
    DibView view;
    std::string why;
    EXPECT_FALSE(ReadDib(dib.data(), dib.size(), &view, &why)) << lie.what;
    EXPECT_FALSE(why.empty()) << lie.what;
  }
}

TEST(DibTest, BmpFilesAreCheckedBeforeTheirDibIsTaken) {
  Bytes dib = MakeDib(3, 2, 24, 0, false);
  // The 14-byte file header, with the pixel offset 54 = 14 + 40 at byte 10. The file size at byte
  // 2 stays 0 and the file is still expected to load.
  Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  bmp.reserve(bmp.size() + dib.size());
  bmp.insert(bmp.end(), dib.begin(), dib.end());
  std::string why;
  HGLOBAL block = kelvora::player::DibFromBmpFile(bmp, &why);
  ASSERT_NE(block, nullptr) << why;
  // The block holds the DIB alone, without the 14 bytes of the file header.
  EXPECT_EQ(GlobalSize(block), dib.size());
  GlobalFree(block);

  // Each bad file departs from the good 78-byte one in a single respect: pixels said to start at
  // 2^30, a wrong signature, the last 5 pixel bytes missing, or a table of 1000 entries, which
  // would take 4000 bytes.
  Bytes farOffset = bmp;
  Put32(farOffset, 10, 1u << 30);
  Bytes notBmp = bmp;
  notBmp[0] = 'X';
  Bytes truncated(bmp.begin(), bmp.end() - 5);
  Bytes tableTooBig = bmp;
  Put32(tableTooBig, 14 + 32, 1000);
  for (const Bytes* bad : {&farOffset, &notBmp, &truncated, &tableTooBig}) {
    // Emptied each time, or the reason left by one file would pass for the next one's.
    why.clear();
    EXPECT_EQ(kelvora::player::DibFromBmpFile(*bad, &why), nullptr);
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace

namespace {

// A PNG file of chunks made here: the signature, IHDR claiming the given
// size (8-bit RGB), an IDAT holding `data` bytes of zeros compressed, IEND.
std::vector<unsigned char> PngClaiming(uint32_t width, uint32_t height, size_t data) {
  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length goes first, high byte first, and counts the body only, while the checksum covers
  // type and body. That is why `start` is taken after the length is written.
  auto chunk = [&](const char* type, const std::vector<unsigned char>& body) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(body.size() >> s));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    const uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
  };
  std::vector<unsigned char> header;
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) header.push_back(uint8_t(v >> s));
  // Eight bits a channel, colour type 2 (RGB), then the standard compression and filter methods
  // and no interlacing.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", header);
  std::vector<unsigned char> raw(data, 0), packed(compressBound(uLong(data)));
  // compress() reads this as the room available and writes back the bytes used; without the resize
  // below, the unused rest would go into the IDAT chunk.
  uLongf packedSize = uLongf(packed.size());
  compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
  packed.resize(packedSize);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

}  // namespace

// A PNG's claimed size is checked before anything that large is made:
// past the members' limit, or more than the file can hold, it is refused.
TEST(DibTest, PngFilesAreCheckedBeforeTheirPixelsAreMade) {
  // An unpacked row is one filter byte and three bytes a pixel, so 3 x 2 needs 2 x (1 + 9) = 20.
  // The 8000 x 8000 case needs 8000 x 24001 = 192,008,000 bytes, but its data unpacks to 1000. The
  // two larger cases are short of data as well, so their message shows that the range is judged
  // first.
  struct Case {
    uint32_t width, height;
    size_t data;
    const char* said;  // empty: it loads
  } cases[] = {
      {3, 2, 2 * (1 + 9), ""},
      {32767, 32767, 16, "is out of range"},
      {30000, 30000, 26000, "is out of range"},
      {8000, 8000, 1000, "more than the file holds"},
      {0, 10, 16, "IHDR"},  // libpng refuses a width of 0 itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::string why;
    HGLOBAL dib = kelvora::player::DibFromPngBytes(PngClaiming(c.width, c.height, c.data), &why);
    if (c.said[0] == '\0') {
      ASSERT_NE(dib, nullptr) << why;
      DibView view;
      ASSERT_TRUE(ReadDib(GlobalLock(dib), GlobalSize(dib), &view, &why));
      // Only the 3 x 2 case loads, so its size can be written out here.
      EXPECT_EQ(view.width, 3);
      EXPECT_EQ(view.height, 2);
      GlobalFree(dib);
    } else {
      EXPECT_EQ(dib, nullptr);
      EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
  }
}

namespace {

// A BMP file of 2 x 1 pixels with bit fields: a 40-byte header with the
// masks after it, or a 124-byte one holding them.
Bytes BitFieldsBmp(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t left, uint32_t right, bool bigHeader,
                   uint32_t compression = 3) {
  // Three masks of 4 bytes follow the small header, or four with compression 6, which adds one for
  // alpha. The big header has room for them inside, so nothing follows it.
  const uint32_t header = bigHeader ? 124 : 40, masks = bigHeader ? 0 : (compression == 6 ? 16 : 12);
  // Rows are rounded up to 4 bytes: two pixels take 4 bytes at 16 bits and 8 at 32.
  const uint32_t stride = (2 * uint32_t(bits) + 31) / 32 * 4;
  Bytes f(14 + header + masks + stride, 0);
  f[0] = 'B', f[1] = 'M';
  Put32(f, 2, uint32_t(f.size()));
  // The pixels start after any masks: at 66 or 70 with the small header, at 138 with the big one.
  Put32(f, 10, 14 + header + masks);
  Put32(f, 14, header);
  Put32(f, 18, 2);
  Put32(f, 22, 1);
  Put16(f, 26, 1);
  Put16(f, 28, uint16_t(bits));
  Put32(f, 30, compression);
  Put32(f, 54, r), Put32(f, 58, g), Put32(f, 62, b);  // byte 40 of the header, inside it or after it
  const size_t row = 14 + header + masks;
  if (bits == 16)
    Put16(f, row, uint16_t(left)), Put16(f, row + 2, uint16_t(right));
  else if (bits == 32)
    Put32(f, row, left), Put32(f, row + 4, right);
  return f;
}

}  // namespace

// Bit-fields BMPs as image tools write them, at every mask layout: the
// channels come from their masks, widened by repeating their bits.
TEST(DibTest, BitFieldsBmpsAreReadWithTheirMasks) {
  // In "5-6-5 middle", 0x8410 holds red 10000, green 100000 and blue 10000. Repeating the bits
  // from the top gives 10000100 = 132, 10000010 = 130 and 132 again. A 10-bit channel keeps its
  // upper eight bits, so 0x200 becomes 128. Bits outside the three masks, such as the top byte of
  // 0xff000001, must not show in the colour.
  struct Case {
    const char* name;
    int bits;
    uint32_t r, g, b, left, right;
    bool bigHeader;
    DibRgb wantLeft, wantRight;
    uint32_t compression = 3;
  } cases[] = {
      {"5-6-5", 16, 0xf800, 0x07e0, 0x001f, 0xf800, 0x07ff, false, {255, 0, 0}, {0, 255, 255}},
      {"5-6-5 middle", 16, 0xf800, 0x07e0, 0x001f, 0x8410, 0x0000, false, {132, 130, 132}, {0, 0, 0}},
      {"5-5-5", 16, 0x7c00, 0x03e0, 0x001f, 0x7c00, 0x001f, false, {255, 0, 0}, {0, 0, 255}},
      {"4-4-4-4", 16, 0x0f00, 0x00f0, 0x000f, 0xf800, 0x0a5f, true, {136, 0, 0}, {170, 85, 255}},
      {"8-8-8 in a big header", 32, 0xff0000, 0x00ff00, 0x0000ff, 0x123456, 0xff000001, true, {0x12, 0x34, 0x56}, {0, 0, 1}},
      {"8-8-8 swapped", 32, 0x0000ff, 0x00ff00, 0xff0000, 0x123456, 0x0000ff, false, {0x56, 0x34, 0x12}, {255, 0, 0}},
      {"10-10-10", 32, 0x3ff00000, 0x000ffc00, 0x000003ff, 0x3ff00000, 0x00000200, false, {255, 0, 0}, {0, 0, 128}},
      {"with alpha", 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0x80102030, 0, false, {0x10, 0x20, 0x30}, {0, 0, 0}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    HGLOBAL block = kelvora::player::DibFromBmpFile(
        BitFieldsBmp(c.bits, c.r, c.g, c.b, c.left, c.right, c.bigHeader, c.compression), &why);
    ASSERT_NE(block, nullptr) << why;
    DibView dib;
    ASSERT_TRUE(ReadDib(GlobalLock(block), GlobalSize(block), &dib, &why)) << why;
    for (auto [x, want] : {std::pair{0, c.wantLeft}, {1, c.wantRight}}) {
      const DibRgb got = DibPixel(dib, x, 0);
      EXPECT_EQ(got.r, want.r) << x;
      EXPECT_EQ(got.g, want.g) << x;
      EXPECT_EQ(got.b, want.b) << x;
    }
    GlobalFree(block);
  }
  // Masks that are no run of bits, or reach past the pixel, are refused.
  for (const Bytes& bad : {BitFieldsBmp(16, 0xf00f, 0x00f0, 0, 0, 0, false), BitFieldsBmp(16, 0x1f0000, 0, 0, 0, 0, false),
                           BitFieldsBmp(8, 0xe0, 0x1c, 0x03, 0, 0, false)}) {
    // The first file's red mask has a gap and the second's lies above bit 15. The third's masks
    // are proper runs within 8 bits, but the format has bit fields at 16 and 32 bits only.
    std::string why;
    EXPECT_EQ(kelvora::player::DibFromBmpFile(bad, &why), nullptr);
    EXPECT_FALSE(why.empty());
  }
}
