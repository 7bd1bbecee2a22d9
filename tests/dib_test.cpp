// Reading packed DIBs and BMP files that come from outside, and drawing
// them with StretchDIBits at every depth the format allows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/dib.h"
#include "player/host/stage.h"
#include "player/movie/images.h"
#include "tests/dib_builder.h"

namespace {

using kelvora::testing::Bytes;
using kelvora::testing::MakeDib;
using kelvora::testing::Put16;
using kelvora::testing::Put32;

using kelvora::testing::Expected;

// One MakeDib variant, with the image size fixed by the test.
struct DepthCase {
  int bits;
  uint32_t clrUsed;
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
  // The count comes from the parsed view, so Expected turns black exactly where ReadDib says the
  // palette ends.
  const uint32_t entries = view.paletteCount;

  // Sized for the doubled drawing, 26 by 14; the first pass fills only the top left quarter.
  kelvora::host::Stage stage(2 * w, 2 * h);
  HDC dc = GetWindowDC(stage.window());
  ASSERT_EQ(StretchDIBits(dc, 0, 0, w, h, 0, 0, w, h, view, DIB_RGB_COLORS, SRCCOPY), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(stage.Get(x, y), Expected(dib, c.bits, entries, x, y)) << x << "," << y;
  // Each source pixel should cover a 2 by 2 square, so target (25, 13) is checked against source
  // (12, 6) by integer halving.
  StretchDIBits(dc, 0, 0, 2 * w, 2 * h, 0, 0, w, h, view, DIB_RGB_COLORS, SRCCOPY);
  for (int y = 0; y < 2 * h; ++y)
    for (int x = 0; x < 2 * w; ++x)
      ASSERT_EQ(stage.Get(x, y), Expected(dib, c.bits, entries, x / 2, y / 2)) << x << "," << y;
  ReleaseDC(stage.window(), dc);
}

// The short palettes (5 of 16, 20 of 256) make pixels use codes past the table. The last case puts
// 3 colours, 12 bytes, ahead of 32-bit rows, which a reader must skip to find the pixels.
INSTANTIATE_TEST_SUITE_P(EveryDepth, DibDepthTest,
                         ::testing::Values(DepthCase{1, 0, false}, DepthCase{4, 0, false}, DepthCase{4, 5, false},
                                           DepthCase{8, 0, false}, DepthCase{8, 20, true}, DepthCase{16, 0, false},
                                           DepthCase{24, 0, false}, DepthCase{24, 0, true}, DepthCase{32, 0, false},
                                           DepthCase{32, 3, true}));

// One way to spoil a good DIB. When cut is set, at is the new length and value is ignored.
struct Lie {
  const char* what;
  size_t at;  // a field to overwrite, or the length to cut the block to
  uint32_t value;
  bool cut;
};

TEST(DibTest, HeadersThatLieAboutTheBlockAreRefused) {
  // Offsets and sizes refer to the 5 by 4, 8-bit DIB built below: 40 + 1024 + 4 rows of 8 = 1096
  // bytes. 300 colours would need 1240. 0x40000000 colours of 4 bytes make 2^32, which wraps to 0
  // in 32-bit arithmetic, and 0x80000000 has no positive counterpart as a 32-bit int.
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
    Bytes dib = MakeDib(5, 4, 8, 0, false);
    // Planes and depth are 16-bit neighbours at 12 and 14. The write at 12 covers both, which is
    // why its value carries the 8 in the upper half; the one at 14 touches the depth alone.
    if (lie.cut)
      dib.resize(lie.at);
    else if (lie.at == 12)
      Put32(dib, 12, lie.value);
    else if (lie.at == 14)
      Put16(dib, 14, uint16_t(lie.value));
    else
      Put32(dib, lie.at, lie.value);
    DibView view;
    // Fresh for each lie, so a message left by an earlier refusal can't satisfy the check.
    std::string why;
    EXPECT_FALSE(ReadDib(dib.data(), dib.size(), &view, &why)) << lie.what;
    EXPECT_FALSE(why.empty()) << lie.what;
  }
}

TEST(DibTest, BmpFilesAreCheckedBeforeTheirDibIsTaken) {
  Bytes dib = MakeDib(3, 2, 24, 0, false);
  // The 14-byte file header holds the pixel offset at byte 10: 14 + 40 = 54, as a 24-bit DIB here
  // has no palette.
  Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  bmp.reserve(bmp.size() + dib.size());
  bmp.insert(bmp.end(), dib.begin(), dib.end());
  std::string why;
  HGLOBAL block = kelvora::player::DibFromBmpFile(bmp, &why);
  ASSERT_NE(block, nullptr) << why;
  // The block must hold the DIB alone, 40 + 2 rows of 12 = 64 bytes, without the file header. The
  // caller frees it.
  EXPECT_EQ(GlobalSize(block), dib.size());
  GlobalFree(block);

  // Each copy breaks one thing in the 78-byte file: an offset far past the end, a wrong signature,
  // 5 missing pixel bytes, or a palette of 4000 bytes.
  Bytes farOffset = bmp;
  Put32(farOffset, 10, 1u << 30);
  Bytes notBmp = bmp;
  notBmp[0] = 'X';
  Bytes truncated(bmp.begin(), bmp.end() - 5);
  Bytes tableTooBig = bmp;
  Put32(tableTooBig, 14 + 32, 1000);
  for (const Bytes* bad : {&farOffset, &notBmp, &truncated, &tableTooBig}) {
    // The string is shared by all the calls, so it is emptied to prove that this refusal wrote its
    // own reason.
    why.clear();
    EXPECT_EQ(kelvora::player::DibFromBmpFile(*bad, &why), nullptr);
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
