// The three terrain palettes: built-in ramps or the palette file, the black
// top replaced by the tail ramp, grey and false colour from luminance, and
// the cycle through the slots.
#include "demo/terrainpalette.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filesearch/filesearch.h"
#include "softpc/machine.h"
#include "pc/pc.h"
#include "support/installed_data.h"
#include "pc/rtl.h"
#include "support/testmachine.h"

namespace {

using palette::PaletteBuf;
using testing_pc::Console;
using testing_pc::ExitCodeOf;

// Entry i is read from bytes 3i..3i+2 of the buffer, so entry 255 spans bytes 765..767.
std::vector<int> Entry(const PaletteBuf& p, int i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }

// The first three values are narrowed to uint8_t, so the vector must hold at least three.
void Set(PaletteBuf& p, int i, std::vector<int> rgb) {
  palette::SetPaletteEntry(p, static_cast<uint16_t>(i), uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]));
}

// A machine whose program directory and current directory are an empty
// temporary directory, with the three slots allocated as the program does.
class TerrainPaletteTest : public ::testing::Test {
 protected:
  // Members are initialised before SetUp runs, so previousDir holds the working directory from
  // before SetUp changes it.
  std::string dir = testing_pc::TempDir();
  std::filesystem::path previousDir = std::filesystem::current_path();

  void SetUp() override {
    // The program is named as dir/flyover200, which makes dir its program directory.
    testing_pc::BootForTest({}, {dir + "/flyover200"});
    std::filesystem::current_path(dir);
    filesearch::FileSearchInit();
    for (int slot = 1; slot <= 3; ++slot) palette::NewPalette(demo::TerrainPalettes[slot]);
    // PaletteIndex is a global that outlives each test, so it is set back to 1 here for
    // CyclePalette to start from slot 1.
    demo::PaletteIndex = 1;
  }
  // Puts the working directory back, so later tests do not run inside this test's temporary
  // directory.
  void TearDown() override { std::filesystem::current_path(previousDir); }

  PaletteBuf& Slot(int k) { return *demo::TerrainPalettes[k]; }

};

TEST_F(TerrainPaletteTest, BuiltInPaletteFromTheColourStops) {
  // The built-in ramps are only used when no palette file is found.
  SKIP_IF_DATA_INSTALLED();
  demo::BuildTerrainPalette();
  EXPECT_EQ(Console(), "Palette...file not found...creating...\n");

  const PaletteBuf& p = Slot(1);
  EXPECT_EQ(Entry(p, 0), (std::vector<int>{0, 0, 0}));
  // Entries 0..2 are fixed; the first colour stop stands at entry 3.
  EXPECT_EQ(Entry(p, 1), (std::vector<int>{0, 191, 255}));
  EXPECT_EQ(Entry(p, 2), (std::vector<int>{0, 128, 20}));
  for (int k = 0; k < 10; ++k) {
    const palette::RGBTriple& stop = demo::ColourStops[static_cast<size_t>(k)];
    // Stop 9 lands at 3 + 28 * 9 = 255, the last entry.
    EXPECT_EQ(Entry(p, 3 + 28 * k), (std::vector<int>{stop.R, stop.G, stop.B})) << "stop " << k;
  }
  // Halfway between stops 0 and 1: the green 191.5 goes to the even 192.
  EXPECT_EQ(Entry(p, 17), (std::vector<int>{67, 192, 170}));
  EXPECT_EQ(Entry(p, 255), (std::vector<int>{189, 183, 107}));

  // Its top is not black, so the tail leaves it alone.
  const PaletteBuf before = p;
  // The whole buffer is compared with the copy, so a change to any entry fails the test.
  demo::FillPaletteTail();
  EXPECT_EQ(p, before);
}

// The file lies in dir while the working directory is dir/elsewhere, so it can only be found
// beside the program.
TEST_F(TerrainPaletteTest, PaletteFileBesideTheProgram) {
  std::string bytes(768, '\0');
  // 768 bytes is 256 entries of three; i * 13 + 1 wraps at 256, giving a pattern a shifted or
  // partial load would not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
  std::filesystem::create_directories(dir + "/elsewhere");
  std::filesystem::current_path(dir + "/elsewhere");
  testing_pc::WriteFile(dir + "/landgnd.pal", bytes);

  demo::BuildTerrainPalette();

  EXPECT_EQ(Console(), "Palette...file found...loading...\n");
  EXPECT_EQ(std::string(Slot(1).begin(), Slot(1).end()), bytes);
  EXPECT_EQ(filesearch::DataFileName, dir + "/landgnd.pal");
}

TEST_F(TerrainPaletteTest, PaletteFileOfTheWrongSizeStops) {
  // 700 bytes is not 768, which gives the size-mismatch report and exit code 1.
  testing_pc::WriteFile(dir + "/landgnd.pal", std::string(700, '\0'));
  EXPECT_EQ(ExitCodeOf([] { demo::BuildTerrainPalette(); }), 1);
  EXPECT_NE(Console().find("Internal Error: Illegal palette file. Size mismatch."), std::string::npos);
}

TEST_F(TerrainPaletteTest, TailReplacesABlackTop) {
  struct Case {
    const char* what;
    int lastLit;                        // entries above it are black; -1: all black
    std::vector<std::pair<int, std::vector<int>>> expected;
  } cases[] = {
      {"black from 200", 199,
       {{199, {9, 9, 9}}, {200, {47, 79, 79}}, {255, {163, 148, 128}}, {201, {49, 80, 80}}}},
      {"only entry 255 black", 254, {{254, {9, 9, 9}}, {255, {163, 148, 128}}}},
      {"top not black", 255, {{255, {9, 9, 9}}, {200, {9, 9, 9}}}},
      {"only entry 0 lit", 0, {{0, {9, 9, 9}}, {1, {0, 0, 0}}, {255, {0, 0, 0}}}},
      {"all black", -1, {{0, {0, 0, 0}}, {255, {0, 0, 0}}}},
  };
  // In "black from 200" the ramp spans 56 entries, 200..255, in 55 steps: red 47 + 116 / 55 = 49.1
  // goes to 49, green 79 + 69 / 55 = 80.25 to 80, blue 79 + 49 / 55 = 79.9 to 80.
  for (const Case& c : cases) {
    PaletteBuf& p = Slot(1);
    // The same slot is reused for every case, so it is cleared first.
    p.fill(0);
    for (int i = 0; i <= c.lastLit; ++i) Set(p, i, {9, 9, 9});
    demo::FillPaletteTail();
    for (const auto& [entry, rgb] : c.expected) EXPECT_EQ(Entry(p, entry), rgb) << c.what << ", entry " << entry;
  }
}

TEST_F(TerrainPaletteTest, LuminancePalettesFollowTheTail) {
  PaletteBuf& terrain = Slot(1);
  // Entries 0..199 are lit and 200..255 are black, so the tail ramp covers 200..255.
  for (int i = 0; i < 200; ++i) Set(terrain, i, {40, 40, 40});
  demo::FillPaletteTail();
  // Both derived slots are built after the tail, so the ramp's colours are in them. Luminance is
  // 0.299 R + 0.587 G + 0.114 B: for (163, 148, 128) that is 48.737 + 86.876 + 14.592 = 150.205.
  demo::BuildLuminancePalettes();
  // Entry 255 (163, 148, 128) is the brightest: luminance 150.205.
  EXPECT_EQ(Entry(Slot(2), 255), (std::vector<int>{150, 150, 150}));
  // The brightest entry takes (165, 165, 255) here, as entry 5 does in the next test, though their
  // luminances are 150.205 and 255.
  EXPECT_EQ(Entry(Slot(3), 255), (std::vector<int>{165, 165, 255}));
  EXPECT_EQ(Entry(Slot(2), 200), (std::vector<int>{69, 69, 69}));  // (47, 79, 79): 69.432
}

TEST_F(TerrainPaletteTest, GreyAndFalseColourSlots) {
  PaletteBuf& terrain = Slot(1);
  Set(terrain, 0, {50, 60, 70});
  Set(terrain, 1, {0, 191, 255});     // luminance 141.187
  Set(terrain, 5, {255, 255, 255});   // the brightest
  Set(terrain, 6, {100, 0, 0});       // 29.9 of 255: ramp entry 30
  Set(terrain, 7, {2, 1, 0});         // 1.185: ramp entry 1
  // The free memory is noted before the build, to show that the luminance ramp is released
  // afterwards.
  const uint32_t freeBefore = rtl::MemAvail();

  demo::BuildLuminancePalettes();

  struct Case {
    int entry;
    std::vector<int> grey;
    std::vector<int> falseColour;
  } cases[] = {
      {0, {0, 0, 0}, {0, 0, 0}},              // entry 0 always black
      {1, {141, 141, 141}, {32, 0, 154}},     // k = 141, in the violet-to-blue segment
      {5, {255, 255, 255}, {165, 165, 255}},
      {6, {30, 30, 30}, {51, 0, 51}},
      {7, {1, 1, 1}, {94, 0, 94}},            // ramp entry 1: 94.5 went to 94
      {8, {0, 0, 0}, {96, 0, 96}},            // black entries take the bottom of the scale
      {255, {0, 0, 0}, {96, 0, 96}},
  };
  // Entry 0 is black in both slots even though it was set to (50, 60, 70).
  for (const Case& c : cases) {
    EXPECT_EQ(Entry(Slot(2), c.entry), c.grey) << "grey " << c.entry;
    EXPECT_EQ(Entry(Slot(3), c.entry), c.falseColour) << "false colour " << c.entry;
  }
  // The luminance ramp was given back.
  EXPECT_EQ(rtl::MemAvail(), freeBefore);
}

TEST_F(TerrainPaletteTest, AllBlackPaletteGivesADefinedFalseColourSlot) {
  // Filling with 77 shows that every entry of both slots is written, none left from before.
  Slot(2).fill(77);
  Slot(3).fill(77);
  demo::BuildLuminancePalettes();
  EXPECT_EQ(Slot(2), PaletteBuf{});
  EXPECT_EQ(Entry(Slot(3), 0), (std::vector<int>{0, 0, 0}));
  // ASSERT stops at the first wrong entry rather than reporting up to 255 of them.
  for (int i = 1; i < 256; ++i) ASSERT_EQ(Entry(Slot(3), i), (std::vector<int>{96, 0, 96})) << i;
}

std::vector<uint8_t> Dac() {
  // Port 3C7h sets the DAC read index to 0; each read of 3C9h then gives the next component, so
  // 768 reads cover the whole DAC.
  pc::OutByte(0x3C7, 0);
  std::vector<uint8_t> dac(768);
  for (uint8_t& v : dac) v = pc::InByte(0x3C9);
  return dac;
}

std::vector<uint8_t> Shown(const PaletteBuf& p) {
  std::vector<uint8_t> v;
  // The DAC holds 6-bit components, so each palette byte is shown shifted right by two: 180
  // becomes 45.
  for (uint8_t c : p) v.push_back(static_cast<uint8_t>(c >> 2));
  return v;
}

TEST_F(TerrainPaletteTest, CyclePaletteRoundTrip) {
  // Slots hold 60, 120 and 180 in every byte, so the DAC contents tell which slot is shown.
  for (int slot = 1; slot <= 3; ++slot) Slot(slot).fill(static_cast<uint8_t>(slot * 60));
  const std::vector<uint8_t> expectedOrder = {2, 3, 1};
  for (uint8_t next : expectedOrder) {
    const uint8_t from = demo::PaletteIndex;
    softpc::PortLog().clear();
    softpc::RecordPorts(true);
    demo::CyclePalette();
    softpc::RecordPorts(false);
    EXPECT_EQ(demo::PaletteIndex, next);
    EXPECT_EQ(Dac(), Shown(Slot(next))) << "ends on slot " << int(next);
    size_t indexWrites = 0;
    std::vector<uint8_t> firstLoad;
    for (const softpc::PortAccess& a : softpc::PortLog()) {
      // Each write to 3C8h starts one palette load, and the fade is 32 of them.
      if (a.kind == softpc::PortAccess::Out && a.port == 0x3C8) ++indexWrites;
      // The first 768 data bytes are the first load, which must still show the slot being left.
      if (a.kind == softpc::PortAccess::Out && a.port == 0x3C9 && firstLoad.size() < 768) {
        firstLoad.push_back(static_cast<uint8_t>(a.value));
      }
    }
    EXPECT_EQ(indexWrites, 32u);
    EXPECT_EQ(firstLoad, Shown(Slot(from))) << "starts on slot " << int(from);
  }
}

}  // namespace
