// Font loading (bit reversal, reports) and glyph drawing into the planes of
// a 200-line planar mode, checked pixel by pixel.
#include "vgafont/vgafont.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "modex/modex.h"
#include "softpc/machine.h"
#include "pc/pc.h"
#include "pc/rtl.h"
#include "rtsupport/rtsupport.h"
#include "support/testmachine.h"

namespace {

using testing_pc::Console;
using testing_pc::ExitCodeOf;
using vgafont::BitmapFont;

// The reports print the file name in capitals, so the expected text is built with this.
std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Counts this process's open descriptors through /proc/self/fd; the iterator's own descriptor is
// in every count, so only differences between counts matter.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class FontTest : public testing_pc::MachineTest {
 protected:
  std::string dir = testing_pc::TempDir();
};

TEST_F(FontTest, LoadReversesTheBitsOfEveryByte) {
  struct Case {
    uint8_t file;
    uint8_t memory;
  } cases[] = {{0x80, 0x01}, {0x0F, 0xF0}, {0x01, 0x80}, {0xA5, 0xA5}, {0x00, 0x00}, {0xFF, 0xFF}, {0xC2, 0x43}};
  std::string bytes(4096, '\0');
  // The case bytes fill the end of a 4096-byte file, in the last glyphs; for example 0xC2 =
  // 11000010b reversed is 01000011b = 0x43.
  for (size_t i = 0; i < std::size(cases); ++i) bytes[4095 - i] = static_cast<char>(cases[i].file);
  const std::string path = dir + "/roman-2.fnt";
  testing_pc::WriteFile(path, bytes);
  // The load must take exactly 8 * 16 * 32 = 4096 bytes of heap, give them back on FreeFont, and
  // close its file.
  const uint32_t freeBefore = rtl::MemAvail();
  const int descriptors = OpenDescriptors();

  BitmapFont font;
  vgafont::LoadFont(path, 16, font);

  EXPECT_EQ(font.Width, 8);
  EXPECT_EQ(font.Height, 16);
  ASSERT_NE(font.Glyphs, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(font.Glyphs[4095 - i], cases[i].memory) << std::hex << int(cases[i].file);
  }
  EXPECT_EQ(rtl::MemAvail(), freeBefore - 4096);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Console(), "");

  vgafont::FreeFont(font);
  EXPECT_EQ(font.Glyphs, nullptr);
  EXPECT_EQ(font.Width, 0);
  EXPECT_EQ(font.Height, 0);
  EXPECT_EQ(rtl::MemAvail(), freeBefore);
}

TEST_F(FontTest, AnyHeightLoads) {
  const std::string path = dir + "/small.fnt";
  // Height 8 needs 8 * 8 * 32 = 2048 bytes, and 0x80 reversed is 0x01.
  testing_pc::WriteFile(path, std::string(256 * 8, '\x80'));
  BitmapFont font;
  vgafont::LoadFont(path, 8, font);
  EXPECT_EQ(font.Height, 8);
  EXPECT_EQ(font.Glyphs[2047], 0x01);
}

TEST_F(FontTest, SizeMismatchReport) {
  const std::string path = dir + "/short.fnt";
  testing_pc::WriteFile(path, std::string(4000, 'x'));
  ASSERT_LE(path.size(), 79u);
  pc::Registers r;
  // Sets mode 13h first, so the return to text mode shows in the BIOS mode byte at 0040:0049.
  r.ax = 0x13;
  pc::Int(0x10, r);
  const int descriptors = OpenDescriptors();
  BitmapFont font;

  EXPECT_EQ(ExitCodeOf([&] { vgafont::LoadFont(path, 16, font); }), 1);

  // 4000 / 1024 = 3.906 prints as 3.9K and 4096 prints as 4.0K; the path is kept within 79
  // characters so the Filename line is not cut.
  EXPECT_EQ(Console(), "Internal Error: Illegal font file. Size mismatch.\n"
                       "Filename: " + Upper(path) + "\n"
                       "File Size: 4000 bytes (3.9K).\n"
                       "Required file Size: 4096 bytes (4.0K).\n"
                       "Program terminated.\n");
  EXPECT_EQ(pc::PeekReal8(0x40, 0x49), 3);  // back in text mode
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // The size check fails before any allocation, so Glyphs stays nullptr.
  EXPECT_EQ(font.Glyphs, nullptr);
}

TEST_F(FontTest, NotFoundReportShowsTheFirst79Characters) {
  const std::string name = dir + "/" + std::string(100, 'f');
  BitmapFont font;
  EXPECT_EQ(ExitCodeOf([&] { vgafont::LoadFont(name, 16, font); }), 1);
  // The report keeps only the first 79 characters of the 100-character name, in capitals.
  const std::string line = "Filename: " + Upper(name.substr(0, 79));
  // The 89-character line wraps at the screen's 80 columns.
  EXPECT_EQ(Console(), "Internal Error: Font file not found or Access denied.\n" + line.substr(0, 80) + "\n" +
                           line.substr(80) + "\nProgram terminated.\n");
}

TEST(LoadFont, FullHeapGivesTheHeapOverflowReport) {
  softpc::Config config;
  // A 1024-byte heap cannot hold 4096 bytes, and HeapErrorReturnsNil makes the allocation return
  // nullptr, so LoadFont reaches its own report.
  config.heapBytes = 1024;
  testing_pc::BootForTest(config);
  rtl::HeapError = rtsupport::HeapErrorReturnsNil;
  const std::string path = testing_pc::TempDir() + "/roman-2.fnt";
  testing_pc::WriteFile(path, std::string(4096, '\0'));
  BitmapFont font;
  EXPECT_EQ(ExitCodeOf([&] { vgafont::LoadFont(path, 16, font); }), 1);
  // rfind at position 0 checks that the console starts with the report.
  EXPECT_EQ(Console().rfind("Internal Error: Heap overflow.\nFailed on allocation of 4096 bytes (4.0K).\n", 0), 0u)
      << Console();
}

TEST_F(FontTest, FreeFontTwiceReportsTheEmptyRecord) {
  const std::string path = dir + "/roman-2.fnt";
  testing_pc::WriteFile(path, std::string(4096, '\0'));
  BitmapFont font;
  vgafont::LoadFont(path, 16, font);
  vgafont::FreeFont(font);
  // The first FreeFont emptied the record, so the second takes the nullptr branch and exits with
  // 1.
  EXPECT_EQ(ExitCodeOf([&] { vgafont::FreeFont(font); }), 1);
  EXPECT_EQ(Console(), "Internal Error: No font to erase. Nil Pointer.\nProgram terminated.\n");
}

// Glyphs drawn by hand, pixels left to right as '#' and '.', turned into
// the in-memory order (bit 0 = leftmost pixel) independently of the loader.
std::vector<uint8_t> GlyphMemory(const std::vector<std::pair<uint8_t, std::vector<std::string>>>& glyphs) {
  std::vector<uint8_t> memory(256 * 16, 0);
  for (const auto& [ch, rows] : glyphs) {
    for (size_t r = 0; r < rows.size(); ++r) {
      // Sets bit x for pixel x, the order ReverseBits gives at load; characters not listed stay
      // all zero.
      uint8_t b = 0;
      for (int x = 0; x < 8; ++x) {
        if (rows[r][static_cast<size_t>(x)] == '#') b = static_cast<uint8_t>(b | (1 << x));
      }
      memory[ch * 16u + r] = b;
    }
  }
  return memory;
}

uint8_t Pixel(int x, int line) {
  // Pixel x lies in plane x mod 4 at byte line * 80 + x / 4, with 80 bytes a line.
  return softpc::Planes()[(x % 4) * softpc::PlaneBytes + static_cast<size_t>(line) * 80 + static_cast<size_t>(x / 4)];
}

class DrawTest : public testing_pc::MachineTest {
 protected:
  static constexpr uint8_t Background = 0x55;
  void SetUp() override {
    MachineTest::SetUp();
    modex::SetPlanarMode(200, 40);
    // 0x55 differs from every colour the tests draw, so an untouched pixel still shows it.
    std::fill(softpc::Planes(), softpc::Planes() + 4 * softpc::PlaneBytes, Background);
  }
};

// Row 8 lights only the leftmost pixel, row 9 only the rightmost, row 10 all eight, and rows 11
// and 12 alternate, so each nibble of the mask is tested on its own.
const std::vector<std::string> GlyphA = {
    "........", "...##...", "..#..#..", ".#....#.", ".#....#.", ".######.", ".#....#.", ".#....#.",
    "#.......", ".......#", "########", "#.#.#.#.", ".#.#.#.#", "##....##", "..####..", "...#....",
};
const std::vector<std::string> GlyphB = {
    "#######.", "#......#", "#......#", "#######.", "#......#", "#......#", "#######.", "........",
    "........", "........", "........", "........", "........", "........", "........", "...#....",
};

TEST_F(DrawTest, TwoCharactersOnPageOne) {
  const std::vector<uint8_t> glyphs = GlyphMemory({{'A', GlyphA}, {'B', GlyphB}});
  ASSERT_EQ(modex::LineStride, 80);

  // With X = 3 and Y = 200, A starts at pixel 12 and B two byte columns (8 pixels) later, at 20.
  vgafont::DrawText("AB", 3, 200, 9, glyphs.data());

  // Page 1 of the 200-line mode starts at line 200; X = 3 is pixel 12.
  for (int line = 198; line < 218; ++line) {
    for (int x = 0; x < 320; ++x) {
      uint8_t expected = Background;
      int row = line - 200;
      if (row >= 0 && row < 16 && x >= 12 && x < 28) {
        const auto& glyph = x < 20 ? GlyphA : GlyphB;
        // (x - 12) % 8 is the pixel within whichever glyph x falls in.
        if (glyph[static_cast<size_t>(row)][static_cast<size_t>((x - 12) % 8)] == '#') expected = 9;
      }
      ASSERT_EQ(Pixel(x, line), expected) << "x " << x << " line " << line;
    }
  }
  // The map mask stays at the high nibble of the last row: pixels 4..7 of
  // B's row 15, "...#...." has none there.
  EXPECT_EQ(pc::MapMask(), 0x0);
}

TEST_F(DrawTest, EveryRowIsTwoMaskWritesAndTwoStores) {
  const std::vector<uint8_t> glyphs = GlyphMemory({{'A', GlyphA}});
  softpc::PortLog().clear();
  softpc::RecordPorts(true);
  vgafont::DrawGlyph('A', 0, 0, 3, glyphs.data());
  softpc::RecordPorts(false);
  std::vector<softpc::PortAccess> masks;
  for (const softpc::PortAccess& a : softpc::PortLog()) {
    if (a.port == 0x3C4) masks.push_back(a);
  }
  // There are 16 rows of two OutWords each; every value is mask << 8 | 02h, the map-mask index.
  ASSERT_EQ(masks.size(), 32u);
  // Row 0 is empty: both stores go out under an empty mask.
  EXPECT_EQ(masks[0], (softpc::PortAccess{softpc::PortAccess::OutWord, 0x3C4, 0x0002}));
  EXPECT_EQ(masks[1], (softpc::PortAccess{softpc::PortAccess::OutWord, 0x3C4, 0x0002}));
  // Row 10 is full: all four planes in both columns.
  EXPECT_EQ(masks[20].value, 0x0F02);
  EXPECT_EQ(masks[21].value, 0x0F02);
  // Row 8, "#.......": pixel 0 only.
  EXPECT_EQ(masks[16].value, 0x0102);
  EXPECT_EQ(masks[17].value, 0x0002);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(x, 0), Background) << x;
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(x, 10), 3) << x;
  // The last row "...#....": map mask left at its high nibble, 0.
  EXPECT_EQ(pc::MapMask(), 0x0);
}

TEST_F(DrawTest, EmptyTextTouchesNothing) {
  const std::vector<uint8_t> glyphs = GlyphMemory({});
  softpc::PortLog().clear();
  softpc::RecordPorts(true);
  vgafont::DrawText("", 3, 200, 9, glyphs.data());
  softpc::RecordPorts(false);
  // With no glyph drawn, there is no map-mask write either.
  EXPECT_TRUE(softpc::PortLog().empty());
}

TEST_F(DrawTest, OffsetsWrapAtTheSegment) {
  const std::vector<uint8_t> glyphs = GlyphMemory({{'A', GlyphA}});
  // D = 818 x 80 + 4 = 65444; row 1 at 65524 still fits, row 2 at 65604
  // wraps to offset 68 (line 0, pixels 272..279), as a 16-bit offset does.
  vgafont::DrawGlyph('A', 4, 818, 7, glyphs.data());
  EXPECT_EQ(Pixel(16 + 3, 819), 7);  // row 1 "...##..."
  EXPECT_EQ(Pixel(272 + 2, 0), 7);   // row 2 "..#..#..", pixel 2
  EXPECT_EQ(Pixel(276 + 1, 0), 7);   // and pixel 5, in the second column
  // Row 2 pixel 0 is '.', so the wrapped store leaves it alone.
  EXPECT_EQ(Pixel(272 + 0, 0), Background);
}

}  // namespace
