// Checks the generated data files in the directory named by SKARVALE_GENERATED_DATA: their
// layouts, that the landscape is seamless and uses the height range, that the palette keeps
// its fixed entries apart from the terrain, that the font has the glyphs the overlays use,
// and that the flight stays clear of the ground, wraps around the map and banks gently.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "flight_checks.h"
#include "flightplan.h"
#include "toolkit.h"

namespace {

std::string DataPath(const char* name) {
  const char* dir = std::getenv("SKARVALE_GENERATED_DATA");
  return std::string(dir ? dir : ".") + "/" + name;
}

std::vector<uint8_t> Bytes(const char* name) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(toolkit::ReadFileBytes(DataPath(name), b)) << name;
  return b;
}

TEST(DataFiles, SizesAndMapHeaders) {
  struct Case {
    const char* name;
    size_t size;
    bool map;
  };
  for (const Case& c : {Case{"landtop.bm", 1048580, true}, Case{"landgnd.bm", 1048580, true},
                        Case{"landgnd.pal", 768, false}, Case{"roman-2.fnt", 4096, false}}) {
    std::vector<uint8_t> b = Bytes(c.name);
    ASSERT_EQ(b.size(), c.size) << c.name;
    if (c.map) {
      EXPECT_EQ(b[0] | (b[1] << 8), 1024) << c.name;
      EXPECT_EQ(b[2] | (b[3] << 8), 1024) << c.name;
    }
  }
}

class Landscape : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(toolkit::ReadMap(DataPath("landtop.bm"), heights));
    ASSERT_TRUE(toolkit::ReadMap(DataPath("landgnd.bm"), colours));
    pal = Bytes("landgnd.pal");
    ASSERT_EQ(pal.size(), 768u);
  }
  double Luminance(int i) const { return 0.299 * pal[3 * i] + 0.587 * pal[3 * i + 1] + 0.114 * pal[3 * i + 2]; }
  toolkit::MapFile heights, colours;
  std::vector<uint8_t> pal;
};

TEST_F(Landscape, HeightsUseTheRangeWithFlatWater) {
  std::vector<int> histogram(256, 0);
  for (uint8_t h : heights.cells) ++histogram[h];
  int lo = 0, hi = 255;
  while (!histogram[lo]) ++lo;
  while (!histogram[hi]) --hi;
  EXPECT_GE(hi - lo, 200);
  // Water is one flat level: the lowest height holds a real share of the map.
  EXPECT_GT(histogram[lo], 1024 * 1024 / 20);
  EXPECT_LT(histogram[lo], 1024 * 1024 / 3);
}

// A map that does not tile shows a cliff where row 1023 meets row 0 (or column 1023 column 0).
TEST_F(Landscape, MapsMeetSeamlesslyAcrossTheWrap) {
  auto meanStep = [&](int x0, int y0, int dx, int dy) {
    double sum = 0;
    for (int k = 0; k < 1024; ++k) {
      int x = dx ? x0 : k, y = dy ? y0 : k;
      sum += std::abs(int(heights.At(x + dx, y + dy)) - int(heights.At(x, y)));
    }
    return sum / 1024;
  };
  double inside = 0;
  for (int at : {100, 300, 500, 700, 900}) inside += meanStep(0, at, 0, 1) + meanStep(at, 0, 1, 0);
  inside /= 10;
  EXPECT_LT(meanStep(0, 1023, 0, 1), 3 * inside + 1);
  EXPECT_LT(meanStep(1023, 0, 1, 0), 3 * inside + 1);
}

TEST_F(Landscape, FixedPaletteEntriesStayOutOfTheTerrain) {
  EXPECT_EQ(pal[0], 0);
  EXPECT_EQ(pal[1], 0);
  EXPECT_EQ(pal[2], 0);
  std::vector<bool> used(256, false);
  for (uint8_t c : colours.cells) used[c] = true;
  for (int reserved : {0, 1, 100}) EXPECT_FALSE(used[reserved]) << "index " << reserved;
  // The text colour reads over the sky, also in the grey palette derived from this one.
  EXPECT_GT(Luminance(100) - Luminance(1), 50);
  // No black entry at the top, which the program would replace with its own ramp.
  EXPECT_NE(pal[765] + pal[766] + pal[767], 0);
}

TEST(Font, HoldsTheGlyphsTheOverlaysUse) {
  std::vector<uint8_t> fnt = Bytes("roman-2.fnt");
  ASSERT_EQ(fnt.size(), 4096u);
  auto glyph = [&](int c) { return std::vector<uint8_t>(fnt.begin() + c * 16, fnt.begin() + c * 16 + 16); };
  auto blank = [&](int c) {
    for (uint8_t b : glyph(c))
      if (b) return false;
    return true;
  };
  EXPECT_TRUE(blank(0x00));
  EXPECT_TRUE(blank(0x20));
  for (int c : {0x18, 0x19, 0x1A, 0x1B, 0xF8, int('A'), int('z'), int('0'), 0xB3, 0xDB}) EXPECT_FALSE(blank(c)) << std::hex << c;
  // The four arrows are four different glyphs, and capital A is not a copy of another letter.
  for (int a = 0x18; a <= 0x1B; ++a)
    for (int b = a + 1; b <= 0x1B; ++b) EXPECT_NE(glyph(a), glyph(b)) << std::hex << a << " " << b;
  EXPECT_NE(glyph('A'), glyph('B'));
  // Full block: every pixel of every row set.
  EXPECT_EQ(glyph(0xDB), std::vector<uint8_t>(16, 0xFF));
}

class Flight : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(toolkit::ReadMap(DataPath("landtop.bm"), heights));
    std::vector<uint8_t> b = Bytes("Flight1.Vox");
    ASSERT_EQ(b.size() % toolkit::FlightRecordBytes, 0u);
    ASSERT_TRUE(toolkit::ReadFlight(DataPath("Flight1.Vox"), path));
    ASSERT_GT(path.size(), 1u);
  }
  toolkit::MapFile heights;
  std::vector<toolkit::FlightRecord> path;
};

TEST_F(Flight, LastsTwoToFourMinutes) {
  EXPECT_GE(path.size(), size_t(2 * 60 * toolkit::PathFramesPerSecond));
  EXPECT_LE(path.size(), size_t(4 * 60 * toolkit::PathFramesPerSecond));
}

// The eye must clear every cell the camera passes over, at the records and on the way from
// one record to the next, with the cells next to the track included.
TEST_F(Flight, ClearsTheGroundAtAndBetweenRecords) {
  flightplan::Approach approach = flightplan::ClosestApproach(heights, path);
  EXPECT_GE(approach.closest, 3.0) << "record " << approach.record;
}

TEST_F(Flight, CrossesTheWrapAndMovesSmoothly) {
  flightchecks::Motion motion = flightchecks::CheckMotion(path);
  EXPECT_EQ(motion.fault, "") << "record " << motion.record;
  EXPECT_GE(motion.wrapCrossings, 1);
}

TEST_F(Flight, BanksAndHorizonStayPleasant) {
  flightchecks::Attitude attitude = flightchecks::CheckAttitude(path);
  EXPECT_EQ(attitude.fault, "") << "record " << attitude.record;
  EXPECT_TRUE(attitude.banksLeft);
  EXPECT_TRUE(attitude.banksRight);
}

}  // namespace
