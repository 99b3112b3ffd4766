// Map files into the terrain store: row counts, clipping, the countdown,
// buffer leftovers, read errors, and the wrapping cell read.
#include "terrain/terrain.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "filesearch/filesearch.h"
#include "pc/rtl.h"
#include "support/installed_data.h"
#include "support/testmachine.h"

namespace {

using terrain::ReadTerrainCell;
using terrain::TerrainBase;

// Writes a little-endian width and height, then rowsPresent rows of width bytes; a rowsPresent
// below height makes a file that ends early.
std::string MapFile(uint16_t width, uint16_t height, uint32_t rowsPresent, uint8_t (*pixel)(uint32_t x, uint32_t y)) {
  std::string s;
  s.push_back(static_cast<char>(width & 0xFF));
  s.push_back(static_cast<char>(width >> 8));
  s.push_back(static_cast<char>(height & 0xFF));
  s.push_back(static_cast<char>(height >> 8));
  for (uint32_t y = 0; y < rowsPresent; ++y) {
    for (uint32_t x = 0; x < width; ++x) s.push_back(static_cast<char>(pixel(x, y)));
  }
  return s;
}

// Each test gets a fresh machine, a working directory that holds the map files it writes, a 2048
// KB block for TerrainBase and a zeroed MapRowBuffer; TearDown restores the old directory.
struct TerrainTest : ::testing::Test {
  std::string dir;
  std::filesystem::path oldCwd = std::filesystem::current_path();
  void SetUp() override {
    dir = testing_pc::TempDir();
    testing_pc::BootForTest({}, {dir + "/flyover200"});
    filesearch::FileSearchInit();
    std::filesystem::current_path(dir);
    TerrainBase = testing_pc::LockedExtendedBlock(2048);
    // MapRowBuffer is a global carried from load to load, so it is cleared here for the leftover
    // checks.
    std::fill(std::begin(terrain::MapRowBuffer), std::end(terrain::MapRowBuffer), 0);
  }
  void TearDown() override { std::filesystem::current_path(oldCwd); }
  uint8_t Height(uint32_t x, uint32_t y) { return static_cast<uint8_t>(ReadTerrainCell(x, y)); }
  uint8_t Colour(uint32_t x, uint32_t y) { return static_cast<uint8_t>(ReadTerrainCell(x, y) >> 8); }
};

TEST_F(TerrainTest, FullMapsFillTheirOwnBytesWithTheCountdown) {
  testing_pc::WriteFile(dir + "/landtop.bm", MapFile(1024, 1024, 1024, [](uint32_t x, uint32_t y) { return uint8_t(x ^ y); }));
  testing_pc::WriteFile(dir + "/landgnd.bm", MapFile(1024, 1024, 1024, [](uint32_t x, uint32_t y) { return uint8_t(x + 3 * y); }));
  ASSERT_TRUE(terrain::LoadTerrainMaps());
  for (uint32_t y : {0u, 1u, 511u, 1023u}) {
    for (uint32_t x : {0u, 7u, 640u, 1023u}) {
      EXPECT_EQ(Height(x, y), uint8_t(x ^ y));
      EXPECT_EQ(Colour(x, y), uint8_t(x + 3 * y));
    }
  }
  // The last cell, (1023, 1023), sits at 2 * (1024 * 1024 - 1) = 2097150: the height is there and
  // the colour is in the next byte.
  EXPECT_EQ(flatmem::PeekByte(TerrainBase + 2097150), uint8_t(1023 ^ 1023));
  EXPECT_EQ(flatmem::PeekByte(TerrainBase + 2097151), uint8_t(1023 + 3 * 1023));

  std::string countdown;
  // One number every 8 rows, 1016 - r: it runs from 1016 at row 0 down to 0 at row 1016, 128
  // numbers in all.
  for (int n = 1016; n >= 0; n -= 8) countdown += rtl::IntStr(n, 4) + "\b\b\b\b";
  EXPECT_EQ(testing_pc::Console(), "Height Map...file found...loading..." + countdown + "\n" +
                                       "Color Map...file found...loading..." + countdown + "\n");
}

TEST_F(TerrainTest, CellReadsWrapInBothDirections) {
  testing_pc::WriteFile(dir + "/landtop.bm", MapFile(1024, 1024, 1024, [](uint32_t x, uint32_t y) { return uint8_t((x * 7 + y * 13) >> 2); }));
  ASSERT_TRUE(terrain::LoadMapFile(1));
  struct Case { int32_t x, y; uint32_t cellX, cellY; };
  // -1 and -1025 mask to 1023, 1024 and 2048 mask to 0, and 1029 masks to 5.
  for (const Case& c : std::vector<Case>{{-1, 0, 1023, 0}, {1024, 2048, 0, 0}, {-1025, -1, 1023, 1023}, {5, 1029, 5, 5}}) {
    EXPECT_EQ(ReadTerrainCell(c.x, c.y), ReadTerrainCell(c.cellX, c.cellY)) << c.x << "," << c.y;
  }
}

TEST_F(TerrainTest, ShortAndZeroAndOverlongHeights) {
  struct Case { uint16_t height; uint32_t rowsRead; std::string lastNumber; };
  // Height 100 reads rows 0..99 and prints its last number at row 96, 1016 - 96 = 920; height 0
  // reads nothing and prints no number; 2000 is cut to 1024 rows, ending at 0.
  for (const Case& c : std::vector<Case>{{100, 100, " 920"}, {0, 0, ""}, {2000, 1024, "   0"}}) {
    // Called again so that each case starts from a fresh boot and a zeroed buffer.
    SetUp();
    testing_pc::WriteFile(dir + "/landtop.bm", MapFile(1024, c.height, std::min<uint32_t>(c.height, 1100), [](uint32_t, uint32_t) { return uint8_t(9); }));
    ASSERT_TRUE(terrain::LoadMapFile(1));
    EXPECT_EQ(Height(0, c.rowsRead == 0 ? 0 : c.rowsRead - 1), c.rowsRead == 0 ? 0 : 9) << c.height;
    if (c.rowsRead < 1024) {
      // The first row not read keeps its zero.
      EXPECT_EQ(Height(5, c.rowsRead), 0) << c.height;
    }
    std::string out = testing_pc::Console();
    std::string expectedTail = c.lastNumber.empty() ? "loading...\n" : c.lastNumber + "\b\b\b\b\n";
    EXPECT_EQ(out.substr(out.size() - expectedTail.size()), expectedTail) << c.height;
  }
}

TEST_F(TerrainTest, NarrowMapRepeatsBufferLeftoversAndWideMapIsClipped) {
  // A narrow colour map after a full height map: columns from its width on
  // keep what the buffer held from the height map's last row.
  testing_pc::WriteFile(dir + "/landtop.bm", MapFile(1024, 1024, 1024, [](uint32_t x, uint32_t) { return uint8_t(x); }));
  testing_pc::WriteFile(dir + "/landgnd.bm", MapFile(10, 2, 2, [](uint32_t, uint32_t y) { return uint8_t(200 + y); }));
  ASSERT_TRUE(terrain::LoadTerrainMaps());
  // Columns 0..9 take 200 + y; column 10 keeps 10 from the buffer's last height row, column 500
  // keeps 500 mod 256, and row 2 is never written.
  EXPECT_EQ(Colour(9, 0), 200);
  EXPECT_EQ(Colour(10, 0), 10);
  EXPECT_EQ(Colour(500, 1), uint8_t(500));
  EXPECT_EQ(Colour(500, 2), 0);

  SetUp();
  // With 1500-byte rows, each row is read whole and its first 1024 bytes kept, so column 1023
  // holds 1023 / 8 + y = 127 + y.
  testing_pc::WriteFile(dir + "/landtop.bm", MapFile(1500, 3, 3, [](uint32_t x, uint32_t y) { return uint8_t(x / 8 + y); }));
  ASSERT_TRUE(terrain::LoadMapFile(1));
  for (uint32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(Height(1023, y), uint8_t(1023 / 8 + y));
    EXPECT_EQ(Height(0, y), uint8_t(y));  // rows start where they should: the extra bytes were consumed
  }
}

TEST_F(TerrainTest, LoadingOnePlaneLeavesTheOtherAlone) {
  testing_pc::WriteFile(dir + "/landgnd.bm", MapFile(1024, 1024, 1024, [](uint32_t, uint32_t) { return uint8_t(77); }));
  // Heights are preset to i mod 256, so the last cell should still hold (1024 * 1024 - 1) mod 256
  // = 255 after the colour load.
  for (uint32_t i = 0; i < 1024 * 1024; ++i) flatmem::PokeByte(TerrainBase + 2 * i, uint8_t(i));
  ASSERT_TRUE(terrain::LoadMapFile(2));
  EXPECT_EQ(Height(3, 0), 3);
  EXPECT_EQ(Height(1023, 1023), uint8_t(1024 * 1024 - 1));
  EXPECT_EQ(Colour(1023, 1023), 77);
}

TEST_F(TerrainTest, ReadErrorsEndTheProgramWithTheirNumbers) {
  // The header promises 4 rows but only 3 are present, so reading the fourth ends the program with
  // run-time error 100.
  testing_pc::WriteFile(dir + "/landtop.bm", MapFile(1024, 4, 3, [](uint32_t, uint32_t) { return uint8_t(1); }));
  EXPECT_EQ(testing_pc::ExitCodeOf([] { terrain::LoadMapFile(1); }), 100);
  EXPECT_NE(testing_pc::Console().find("Runtime error 100 at "), std::string::npos);

  SetUp();
  // The width 0400h = 1024 is read, but only one of the two height bytes is there, which fails the
  // same way.
  testing_pc::WriteFile(dir + "/landtop.bm", std::string("\x00\x04\x00", 3));
  EXPECT_EQ(testing_pc::ExitCodeOf([] { terrain::LoadMapFile(1); }), 100);
}

TEST_F(TerrainTest, MissingFileStopsLoadingWithTheAbortLine) {
  SKIP_IF_DATA_INSTALLED();
  // Only the height map is written, so loading stops at the colour map, and its abort line is the
  // console's last 40 characters.
  testing_pc::WriteFile(dir + "/landtop.bm", MapFile(4, 1, 1, [](uint32_t, uint32_t) { return uint8_t(1); }));
  EXPECT_FALSE(terrain::LoadTerrainMaps());
  std::string out = testing_pc::Console();
  EXPECT_EQ(out.substr(out.size() - 40), "Color Map...file not found...aborting...");
}

}  // namespace
