// GrabToCast through the real host: rects of the live frame become 32-bit
// bottom-up DIBs of cast members, which a saved BMP carries to other
// programs.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "player/movie/image_files.h"
#include "tests/host_fixture.h"
#include "tests/temporary_folder.h"

namespace kelvora::testing {
namespace {

// Puts the value together byte by byte, lowest first, so it needs no alignment. Each byte is
// widened before its shift, as a byte of 128 or more moved up by 24 would not fit a signed int.
uint32_t U32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Works on a 40 by 60 frame whose red is the column and green the row, so any pixel found in a DIB
// tells where in the frame it came from.
class GrabToCastTest : public PaintedFrameTest {
 protected:
  void SetUp() override {
    PaintedFrameTest::SetUp();
    Start(40, 60);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 40; ++x) Paint(x, y, {uint8_t(x), uint8_t(y), uint8_t(x + y)});
    // The position rule would give (10, 20, 30) here. The odd colour marks the top-left corner of
    // the rect most tests grab.
    Paint(10, 20, {1, 2, 3});
  }
  // A null result means either no such member or a member without a DIB; the tests use it to see
  // that an entry was skipped. The memory still belongs to the cast member.
  const unsigned char* Dib(int member) {
    host::CastMember* m = host.movie().cast.Member(member);
    return m && m->dib ? static_cast<const unsigned char*>(GlobalLock(m->dib)) : nullptr;
  }
};

TEST_F(GrabToCastTest, ARectBecomesAnUprightBottomUpDibOfItsSize) {
  Run("GrabToCast", {L({Rc(10, 20, 30, 50), Int(3)})});
  const unsigned char* dib = Dib(3);
  ASSERT_NE(dib, nullptr);
  // 40 bytes of header, 20 * 30 * 4 = 2400 bytes of pixels and 100 more bytes, which the end of
  // this test expects to be zero.
  EXPECT_EQ(GlobalSize(host.movie().cast.Member(3)->dib), 2540u);
  EXPECT_EQ(U32(dib), 40u);
  EXPECT_EQ(U32(dib + 4), 20u);
  // The height is positive, which in a DIB means that the bottom row is stored first.
  EXPECT_EQ(U32(dib + 8), 30u);
  EXPECT_EQ(dib[12] | dib[13] << 8, 1);
  EXPECT_EQ(dib[14] | dib[15] << 8, 32);
  EXPECT_EQ(U32(dib + 16), 0u);
  const unsigned char* rows = dib + 40;
  // The rect's top-left pixel (1, 2, 3) is the first pixel of the last row.
  EXPECT_EQ(std::memcmp(rows + 4 * 20 * 29, "\x03\x02\x01\x00", 4), 0);
  const Frame live = Live(*object);
  for (int v = 0; v < 30; ++v)
    for (int u = 0; u < 20; ++u) {
      // Row v of the rect is stored as row 29 - v, so the top row comes last. Within a pixel the
      // order is blue, green, red and a zero byte.
      const unsigned char* stored = rows + 4 * (20 * (29 - v) + u);
      const host::Rgb want = live.Rgb(10 + u, 20 + v);
      ASSERT_EQ((host::Rgb{stored[2], stored[1], stored[0]}), want) << u << "," << v;
      ASSERT_EQ(stored[3], 0);
    }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rows[4 * 20 * 30 + i], 0);
}

TEST_F(GrabToCastTest, EntriesRunInOrderAndBadOnesAreSkipped) {
  const int beeps = MessageBeepsSounded();
  // The list alternates rects and member numbers. The last rect has no number after it and is
  // dropped without a beep, which is why only two beeps are counted below.
  Run("GrabToCast", {L({Rc(0, 0, 4, 4), Int(1), Rc(0, 0, 8, 2), Int(1), Rc(35, 55, 50, 70), Int(2),
                        Rc(100, 100, 120, 120), Int(4), Rc(0, 0, 2, 2), Int(0), Rc(0, 0, 2, 2), Int(5000),
                        Rc(0, 0, 3, 3)})});
  ASSERT_NE(Dib(1), nullptr);
  EXPECT_EQ(U32(Dib(1) + 4), 8u);  // the second entry for member 1 wins
  EXPECT_EQ(U32(Dib(1) + 8), 2u);
  ASSERT_NE(Dib(2), nullptr);
  EXPECT_EQ(U32(Dib(2) + 4), 5u);  // clipped to the frame: columns 35..39
  EXPECT_EQ(U32(Dib(2) + 8), 5u);
  EXPECT_EQ(Dib(4), nullptr);  // wholly outside the frame: skipped
  EXPECT_EQ(MessageBeepsSounded(), beeps + 2);  // members 0 and 5000 do not exist
  // The skipped entries must give back their cast interfaces just like the successful ones.
  EXPECT_EQ(host.LiveCastInterfaces(), 0);
}

TEST_F(GrabToCastTest, ASavedMemberOpensInAnotherReader) {
  Run("GrabToCast", {L({Rc(10, 20, 30, 50), Int(1)})});
  const TemporaryFolder temporary;
  const std::string file = temporary.File("member.bmp");
  std::string why;
  ASSERT_TRUE(player::WriteBmp(host.movie().cast.Member(1)->dib, file, &why)) << why;
  // Python's standard library reads the file on its own terms.
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "assert d[:2]==b'BM'\n"
      "off,=struct.unpack('<I',d[10:14]);w,h=struct.unpack('<ii',d[18:26]);bpp,=struct.unpack('<H',d[28:30])\n"
      "px=lambda x,y:d[off+4*(w*(h-1-y)+x):off+4*(w*(h-1-y)+x)+3][::-1]\n"
      "print(w,h,bpp,list(px(0,0)),list(px(19,29)))\n";
  // The script travels inside double quotes on the shell's command line, so it may itself contain
  // only single quotes.
  const std::string command = "python3 -c \"" + script + "\" " + file;
  FILE* pipe = popen(command.c_str(), "r");
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
  pclose(pipe);
  // The script's pixel (19, 29) is the rect's last one, at frame position 10 + 19 and 20 + 29.
  const host::Rgb last = Live(*object).Rgb(29, 49);
  EXPECT_EQ(std::string(line), "20 30 32 [1, 2, 3] [" + std::to_string(last.r) + ", " + std::to_string(last.g) + ", " +
                                   std::to_string(last.b) + "]\n");
}

}  // namespace
}  // namespace kelvora::testing
