// What the VGA model shows at a retrace: frames seen by the host, driven
// only through ports, INT 10h and memory as a program drives them.
#include <gtest/gtest.h>

#include <cstring>

#include "softpc/host/backend.h"
#include "softpc/vga/vga_state.h"
#include "support/testmachine.h"

namespace {

using testing_pc::MachineTest;

struct Seen {
  int frames = 0;
  softpc::ScanFrame last;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> dac;
};

class ScanOutTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    softpc::host::ObserveFrames([this](const softpc::ScanFrame& f) {
      ++seen_.frames;
      seen_.last = f;
      seen_.pixels.assign(f.pixels, f.pixels + f.width * f.height);
      seen_.dac.assign(f.dac, f.dac + 768);
    });
  }
  void TearDown() override { softpc::host::ObserveFrames(nullptr); }

  // The next frame the monitor shows, as a program waiting for the retrace
  // makes it happen.
  void NextFrame() {
    int before = seen_.frames;
    while (pc::InByte(0x3DA) & 0x08) {
    }
    while (!(pc::InByte(0x3DA) & 0x08)) {
    }
    ASSERT_GT(seen_.frames, before);
  }

  uint8_t Pixel(int x, int y) const { return seen_.pixels[static_cast<size_t>(y) * seen_.last.width + x]; }

  static void SetMode(uint8_t mode) {
    pc::Registers r;
    r.ax = mode;
    pc::Int(0x10, r);
  }

  // Unchained 256 colours as a program sets it, with an optional row repeat.
  static void SetUnchained(int maxScanLine) { testing_pc::SetUnchainedMode(maxScanLine); }

  static void PutPixel(int x, int y, uint8_t colour) {
    pc::OutWord(0x3C4, static_cast<uint16_t>(((1 << (x & 3)) << 8) | 0x02));
    pc::StoreVideo8(static_cast<uint16_t>(y * 80 + x / 4), colour);
  }

  Seen seen_;
};

TEST_F(ScanOutTest, UnchainedPageIsShownFromTheStartAddress) {
  SetUnchained(-1);
  // Page 1 of a 200-line layout: lines 200-399 of the tall virtual screen.
  for (int x = 0; x < 320; ++x) PutPixel(x, 200, static_cast<uint8_t>(x));
  PutPixel(7, 399, 0xEE);
  PutPixel(5, 0, 0x55);
  pc::OutWord(0x3D4, static_cast<uint16_t>(((16000 >> 8) << 8) | 0x0C));
  pc::OutWord(0x3D4, static_cast<uint16_t>(((16000 & 0xFF) << 8) | 0x0D));
  NextFrame();
  ASSERT_EQ(seen_.last.width, 320);
  ASSERT_EQ(seen_.last.height, 200);
  EXPECT_TRUE(seen_.last.planar);
  for (int x = 0; x < 320; ++x) ASSERT_EQ(Pixel(x, 0), x & 0xFF) << x;
  EXPECT_EQ(Pixel(7, 199), 0xEE);
  EXPECT_EQ(Pixel(5, 0), 5);  // page 0's pixel is not on screen
}

TEST_F(ScanOutTest, StartAddressWrapsAtTheEndOfThePlanes) {
  SetUnchained(-1);
  PutPixel(0, 0, 0x21);  // offset 0, seen as the line after offset 65520
  uint16_t start = 65536 - 80;
  pc::OutWord(0x3D4, static_cast<uint16_t>((start & 0xFF00) | 0x0C));
  pc::OutWord(0x3D4, static_cast<uint16_t>(((start & 0xFF) << 8) | 0x0D));
  NextFrame();
  EXPECT_EQ(Pixel(0, 1), 0x21);
}

struct RowRepeatCase {
  int maxScanLine;  // -1: mode 13h's own repeat of two
  bool base480;
  int rows;
  uint32_t refreshHz;
};

class RowRepeatTest : public ScanOutTest, public ::testing::WithParamInterface<RowRepeatCase> {};

TEST_P(RowRepeatTest, EveryRowOnceWhateverTheRepeat) {
  const RowRepeatCase& c = GetParam();
  SetUnchained(-1);
  if (c.base480) {
    pc::OutByte(0x3C2, 0xE3);
    for (uint16_t w : {0x2C11, 0x0D06, 0x3E07, 0xEA10, 0xAC11, 0xDF12, 0xE715, 0x0616}) pc::OutWord(0x3D4, w);
  }
  if (c.maxScanLine >= 0) pc::OutWord(0x3D4, static_cast<uint16_t>(((0x40 | c.maxScanLine) << 8) | 0x09));
  for (int y = 0; y < c.rows; ++y) PutPixel(1, y, static_cast<uint8_t>(y));
  NextFrame();
  NextFrame();  // a new refresh rate takes effect from the next retrace
  EXPECT_EQ(seen_.last.width, 320);
  ASSERT_EQ(seen_.last.height, c.rows);
  EXPECT_EQ(seen_.last.refreshHz, c.refreshHz);
  for (int y = 0; y < c.rows; ++y) ASSERT_EQ(Pixel(1, y), static_cast<uint8_t>(y)) << y;
}

INSTANTIATE_TEST_SUITE_P(LineCounts, RowRepeatTest,
                         ::testing::Values(RowRepeatCase{-1, false, 200, 70}, RowRepeatCase{0, false, 400, 70},
                                           RowRepeatCase{2, false, 134, 70}, RowRepeatCase{7, false, 50, 70},
                                           RowRepeatCase{0, true, 480, 60}, RowRepeatCase{-1, true, 240, 60}));

TEST_F(ScanOutTest, ChainedMode13hShowsMemoryInAddressOrder) {
  SetMode(0x13);
  pc::StoreVideo8(321, 0x42);  // row 1, column 1 of the chained layout
  pc::StoreVideo8(319, 0x43);
  NextFrame();
  ASSERT_EQ(seen_.last.height, 200);
  EXPECT_FALSE(seen_.last.planar);
  EXPECT_EQ(Pixel(1, 1), 0x42);
  EXPECT_EQ(Pixel(319, 0), 0x43);
  EXPECT_EQ(Pixel(0, 0), 0);
}

TEST_F(ScanOutTest, DacEntriesAreWrittenInTriplesWithTheIndexAdvancing) {
  SetUnchained(-1);
  pc::OutByte(0x3C8, 255);
  for (uint8_t v : {63, 32, 1, 10, 20, 30}) pc::OutByte(0x3C9, v);  // 255, then wraps to 0
  pc::OutByte(0x3C9, 0xFF);                                         // only 6 bits are kept
  NextFrame();
  EXPECT_EQ(seen_.dac[255 * 3 + 0], 63);
  EXPECT_EQ(seen_.dac[255 * 3 + 2], 1);
  EXPECT_EQ(seen_.dac[0], 10);
  EXPECT_EQ(seen_.dac[2], 30);
  EXPECT_EQ(seen_.dac[3], 63);
  pc::OutByte(0x3C7, 255);
  EXPECT_EQ(pc::InByte(0x3C9), 63);
  EXPECT_EQ(pc::InByte(0x3C9), 32);
}

// Text colour k is shown through attribute palette entry k: the DAC entries
// that fades of the text colours change.
TEST_F(ScanOutTest, TextModeDrawsCellsThroughTheTextDacEntries) {
  SetMode(0x03);
  static constexpr uint8_t TextDacIndex[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  static constexpr uint8_t Full[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                          {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                          {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                          {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  // Row 1: a full block in each foreground colour.
  for (int k = 0; k < 16; ++k) pc::PokeReal16(0xB800, static_cast<uint16_t>(160 + k * 2), static_cast<uint16_t>((k << 8) | 0xDB));
  pc::PokeReal16(0xB800, 0, 0x1E41);  // yellow 'A' on blue
  pc::PokeReal16(0xB800, 2, 0x07C4);  // a box-drawing line continues into the 9th column
  pc::PokeReal8(0x40, 0x51, 24);      // the cursor out of the way
  NextFrame();
  ASSERT_EQ(seen_.last.width, 720);
  ASSERT_EQ(seen_.last.height, 400);
  EXPECT_FALSE(seen_.last.planar);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(Pixel(k * 9 + 3, 16 + 8), TextDacIndex[k]) << k;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(seen_.dac[TextDacIndex[k] * 3 + c], Full[k][c]) << k;
  }
  // 'A' row 7 is the bar: 7 lit dots, then background; no 9th-column copy.
  const uint8_t* a = softpc::vga::Font8x16 + 'A' * 16;
  for (int line = 0; line < 16; ++line) {
    for (int x = 0; x < 8; ++x) {
      uint8_t expected = (a[line] & (0x80 >> x)) ? 62 : 1;
      ASSERT_EQ(Pixel(x, line), expected) << "line " << line << " x " << x;
    }
    ASSERT_EQ(Pixel(8, line), 1);
  }
  EXPECT_EQ(Pixel(9 + 8, 7), 7);  // 0xC4 repeats its 8th dot
  EXPECT_EQ(Pixel(9 + 8, 0), 0);
}

TEST_F(ScanOutTest, TextCursorBlinksAtTheBiosCursorPosition) {
  SetMode(0x03);
  pc::PokeReal8(0x40, 0x50, 2);
  pc::PokeReal8(0x40, 0x51, 1);
  int on = 0, off = 0;
  for (int i = 0; i < 32; ++i) {
    NextFrame();
    uint8_t lines[2] = {Pixel(2 * 9 + 4, 16 + 13), Pixel(2 * 9 + 4, 16 + 14)};
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(Pixel(2 * 9 + 4, 16 + 12), 0);
    (lines[0] == 7 ? on : off)++;
  }
  EXPECT_EQ(on, 16);
  EXPECT_EQ(off, 16);
}

TEST_F(ScanOutTest, TextModeSetLoadsDefaultsAndIsSeenAs70Hz) {
  SetUnchained(0);
  pc::OutByte(0x3C8, 7);
  for (int i = 0; i < 3; ++i) pc::OutByte(0x3C9, 0);
  SetMode(0x03);
  NextFrame();
  NextFrame();
  EXPECT_EQ(seen_.last.refreshHz, 70u);
  EXPECT_EQ(seen_.dac[7 * 3], 42);
  EXPECT_EQ(pc::PeekReal8(0x40, 0x49), 3);
  pc::Registers r;
  r.ax = 0x0F00;
  pc::Int(0x10, r);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 80);
}

TEST_F(MachineTest, FontPointersLeadToTheBiosCharacterSets) {
  struct Case {
    uint8_t which;
    const uint8_t* font;
    int height;
  };
  for (Case c : {Case{6, softpc::vga::Font8x16, 16}, Case{2, softpc::vga::Font8x14, 14}, Case{3, softpc::vga::Font8x8, 8}}) {
    pc::Registers r;
    r.ax = 0x1130;
    r.bx = static_cast<uint16_t>(c.which << 8);
    pc::Int(0x10, r);
    EXPECT_EQ(r.es, 0xC000) << int(c.which);
    for (int i = 0; i < 128 * c.height; ++i) {
      ASSERT_EQ(pc::PeekReal8(r.es, static_cast<uint16_t>(r.bp + i)), c.font[i]) << int(c.which) << " byte " << i;
    }
  }
  // Readable glyphs: the letters have ink, the space has none.
  int ink = 0;
  for (int i = 0; i < 16; ++i) ink += softpc::vga::Font8x16['H' * 16 + i] != 0;
  EXPECT_GT(ink, 8);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(softpc::vga::Font8x16[' ' * 16 + i], 0);
}

TEST_F(MachineTest, VideoBiosHasARomHeaderAndNoS3Mark) {
  EXPECT_EQ(pc::PeekReal8(0xC000, 0), 0x55);
  EXPECT_EQ(pc::PeekReal8(0xC000, 1), 0xAA);
  std::string window = "  ";
  for (uint16_t i = 0; i < 0x200; ++i) {
    window = window.substr(1) + static_cast<char>(pc::PeekReal8(0xC000, i));
    ASSERT_NE(window, " S3") << i;
    ASSERT_NE(window, "S3 ") << i;
  }
}

TEST(DisplayCombination, AnswersVgaOnlyWhenOneIsPresent) {
  for (bool present : {true, false}) {
    softpc::Config config;
    config.vgaPresent = present;
    testing_pc::BootForTest(config);
    pc::Registers r;
    r.ax = 0x1A00;
    r.bx = 0x0010;
    pc::Int(0x10, r);
    EXPECT_EQ(r.bl(), present ? 0x08 : 0x10);
  }
}

}  // namespace
