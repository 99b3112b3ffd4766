// The renderer against known table values, hand-built scenes whose pixels
// follow from the projection, and the plain reference renderer over many
// seeded random cameras and the generated landscape, for each way of drawing
// the build has (SSE2 and scalar). Built twice: render_test (320 x 200
// profile) and render400_test (320 x 400 profile).
#include "render/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "modex/modex.h"
#include "softpc/machine.h"
#include "profile/profile.h"
#include "render/render_paths.h"
#include "render/render_reference.h"
#include "support/testmachine.h"
#include "terrain/terrain.h"

namespace render {
// Test names and messages show the path by its name.
void PrintTo(const RenderPath& path, std::ostream* os) { *os << path.name; }
}  // namespace render

namespace {

using namespace render;

bool Is400() { return profile::ScreenLines == 400; }

TEST(RenderTables, CosSinTableEntries) {
  BuildRenderTables();
  struct Case {
    int a;
    int32_t cos, sin;
  };
  for (Case c : {Case{0, 32768, 0}, Case{1, 32767, 201}, Case{128, 23170, 23170}, Case{256, 0, 32768},
                 Case{512, -32768, 0}, Case{768, 0, -32768}, Case{1023, 32767, -201}}) {
    EXPECT_EQ(CosSinTable[c.a].Cos, c.cos) << "angle " << c.a;
    EXPECT_EQ(CosSinTable[c.a].Sin, c.sin) << "angle " << c.a;
  }
}

TEST(RenderTables, ColumnAngleAndScale) {
  BuildRenderTables();
  EXPECT_EQ(ColumnAngle[0], -8388608);
  EXPECT_EQ(ColumnAngle[159], -33482);
  EXPECT_EQ(ColumnAngle[160], 33482);
  EXPECT_EQ(ColumnAngle[319], 8388608);
  EXPECT_EQ(ColumnScale[0], 46341);
  EXPECT_EQ(ColumnScale[319], 46341);
  EXPECT_EQ(ColumnScale[159], 32768);
  EXPECT_EQ(ColumnScale[160], 32768);
  // The field of view is symmetric and widens monotonically to the edges.
  for (int x = 0; x < 160; ++x) {
    EXPECT_EQ(ColumnAngle[x], -ColumnAngle[319 - x]) << x;
    EXPECT_EQ(ColumnScale[x], ColumnScale[319 - x]) << x;
    if (x > 0) {
      EXPECT_GT(ColumnAngle[x], ColumnAngle[x - 1]) << x;
      EXPECT_LE(ColumnScale[x], ColumnScale[x - 1]) << x;
    }
  }
}

TEST(RenderTables, DepthTableOfTheProfile) {
  BuildRenderTables();
  std::vector<int16_t> begins = Is400() ? std::vector<int16_t>{32766, 16383, 10922, 8192, 6553}
                                        : std::vector<int16_t>{16383, 8192, 5461, 4096, 3277, 2730, 2340, 2048};
  for (size_t i = 0; i < begins.size(); ++i) EXPECT_EQ(DepthTable[i], begins[i]) << "entry " << i;
  if (Is400()) {
    EXPECT_EQ(DepthTable[359], 27);  // z = 1200
  } else {
    EXPECT_EQ(DepthTable[159], 34);  // z = 480
    // The step grows after sample 31: z = 32, then 34.
    EXPECT_EQ(DepthTable[31], 512);
    EXPECT_EQ(DepthTable[32], 482);  // 16383 / 34 = 481.85
  }
}

TEST(RenderTables, DepthTableRoundsHalvesToEven) {
  // 5 / 2 = 2.5 and 7 / 2 = 3.5: a tie goes to the even neighbour.
  BuildDepthTable(5);
  EXPECT_EQ(DepthTable[1], 2);
  BuildDepthTable(7);
  EXPECT_EQ(DepthTable[1], 4);
  BuildDepthTable(profile::VertExag);
}

// A booted machine in the profile's planar mode with a terrain store; the
// parameter is the way of drawing under test.
class RenderTest : public ::testing::TestWithParam<RenderPath> {
 protected:
  uint16_t lines = 0;

  void Draw(uint8_t page) const { GetParam().draw(page); }

  void SetUp() override {
    testing_pc::BootForTest();
    terrain::TerrainBase = testing_pc::LockedExtendedBlock(2048);
    ASSERT_NE(terrain::TerrainBase, 0u);
    modex::ModexInit();
    modex::SetPlanarMode(profile::ScreenLines, 40);
    lines = modex::ScreenLines;
    ASSERT_EQ(lines, profile::ScreenLines);
    BuildRenderTables();
    for (auto& page : SkyRows) std::fill(std::begin(page), std::end(page), lines);
    PosX = PosY = Heading = TurnRate = 0;
    EyeHeight = 100 << 16;
    Horizon = 50 << 16;
    DetailLevel = 1;
  }

  static void SetCell(int32_t x, int32_t y, uint8_t height, uint8_t colour) {
    uint32_t offset = ((static_cast<uint32_t>(y) & 1023) * 1024 + (static_cast<uint32_t>(x) & 1023)) * 2;
    flatmem::PokeByte(terrain::TerrainBase + offset, height);
    flatmem::PokeByte(terrain::TerrainBase + offset + 1, colour);
    TerrainChanged();
  }
  template <typename F>
  static void FillMap(F cell) {
    for (int y = 0; y < 1024; ++y) {
      for (int x = 0; x < 1024; ++x) {
        auto [h, c] = cell(x, y);
        SetCell(x, y, h, c);
      }
    }
  }
  uint8_t Pixel(int page, int x, int row) const {
    return softpc::Planes()[(x & 3) * softpc::PlaneBytes + page * modex::PageBytes + row * 80 + x / 4];
  }
  uint8_t PlaneByte(int plane, int page, int byte, int row) const {
    return softpc::Planes()[plane * softpc::PlaneBytes + page * modex::PageBytes + row * 80 + byte];
  }
  // Points column x's ray exactly along increasing map columns.
  static void LookAlongColumnsWith(int x) { Heading = -ColumnAngle[x]; }
  // DepthTable[0] x -2, bits 8..23: a cell two units above the eye projects
  // this far above the horizon row (-128, or -256 at 320 x 400).
  int FullColumnRise() const { return (DepthTable[0] * -2) >> 8; }
};

TEST_P(RenderTest, LevelHorizonWithoutTurnAndTiltWithIt) {
  // Flat land exactly at eye height projects onto the horizon row of each
  // column at every distance.
  FillMap([](int, int) { return std::pair<uint8_t, uint8_t>{100, 7}; });
  struct Case {
    int32_t turnRate;
    int32_t horizon;
  };
  for (Case c : {Case{0, 50 << 16}, Case{0, (120 << 16) + 40000}, Case{3 << 16, 100 << 16}, Case{-(5 << 16) - 123, 90 << 16}}) {
    TurnRate = c.turnRate;
    Horizon = c.horizon;
    for (auto& entry : SkyRows[0]) entry = 0;
    Draw(0);
    int32_t t = static_cast<int32_t>(-static_cast<int64_t>(c.turnRate) * profile::BankFactor / 100);
    int32_t tilt = -t / 160;
    EXPECT_EQ(TiltStep, tilt);
    EXPECT_EQ(RowOffset, t + c.horizon + 320 * tilt);
    for (int x = 0; x < 320; ++x) {
      int32_t row = (t + c.horizon + x * tilt) >> 16;
      ASSERT_EQ(SkyRows[0][x], row) << "turn " << c.turnRate << " column " << x;
      ASSERT_EQ(Pixel(0, x, row), 7);
      ASSERT_EQ(Pixel(0, x, lines - 1), 7);
      if (row > 0) {
        ASSERT_EQ(Pixel(0, x, row - 1), SkyColour);
      }
    }
    if (c.turnRate > 0) {
      EXPECT_LT(SkyRows[0][0], SkyRows[0][319]) << "a positive turn rate raises the left end";
    } else if (c.turnRate == 0) {
      EXPECT_EQ(SkyRows[0][0], SkyRows[0][319]);
    }
  }
}

TEST_P(RenderTest, CellAboveTheEyeFillsTheWholeColumn) {
  // Horizon 100.0, camera cell two units above the eye: row 100 - 128
  // (-156 at 320 x 400) clamps to 0 at the first sample.
  Horizon = 100 << 16;
  EyeHeight = (100 << 16) + 0xFFFF;  // only the integer part counts
  FillMap([](int, int) { return std::pair<uint8_t, uint8_t>{0, 9}; });
  SetCell(5, 6, 102, 33);
  PosX = (5 << 16) + 0x8000;
  PosY = (6 << 16) + 0x1234;
  EXPECT_EQ(FullColumnRise(), Is400() ? -256 : -128);
  for (auto& entry : SkyRows[1]) entry = 0;
  Draw(1);
  for (int x = 0; x < 320; ++x) {
    ASSERT_EQ(SkyRows[1][x], 0) << x;
    for (int row = 0; row < lines; ++row) ASSERT_EQ(Pixel(1, x, row), 33) << x << "," << row;
  }
}

TEST_P(RenderTest, SkyIsWrittenOnlyBelowWhatSkyRowsKnows) {
  // Flat ground below the eye: each column's terrain top lies at row
  // Horizon + a bit; the rows above are sky.
  FillMap([](int, int) { return std::pair<uint8_t, uint8_t>{90, 20}; });
  Draw(0);
  const uint16_t top = SkyRows[0][0];
  ASSERT_GT(top, 20);
  ASSERT_LT(top, lines);

  struct Case {
    uint16_t skyBefore;  // SkyRows entry of column 0 before the frame
    int firstSkyRow;     // rows [firstSkyRow, top) must read as sky afterwards
  };
  for (Case c : {Case{0, 0}, Case{10, 10}, Case{top, top}, Case{uint16_t(top + 5), top}, Case{lines, top}}) {
    modex::FillPage(0, 0xEE);
    SkyRows[0][0] = c.skyBefore;
    Draw(0);
    EXPECT_EQ(SkyRows[0][0], top);
    for (int row = 0; row < top; ++row) {
      ASSERT_EQ(Pixel(0, 0, row), row >= c.firstSkyRow ? SkyColour : 0xEE) << "sky " << c.skyBefore << " row " << row;
    }
    for (int row = top; row < lines; ++row) ASSERT_EQ(Pixel(0, 0, row), 20);
  }
}

TEST_P(RenderTest, DetailTwoCastsEvenColumnsIntoPlanePairs) {
  // A map whose colour changes with every cell, so that the rays of
  // columns 0 and 2 see different landscapes.
  FillMap([](int x, int y) { return std::pair<uint8_t, uint8_t>{uint8_t((x * 7 + y * 3) % 61), uint8_t(x * 13 + y * 5)}; });
  PosX = 300 << 16;
  PosY = 200 << 16;
  Heading = 77 << 16;
  for (auto& entry : SkyRows[0]) entry = 0;
  Draw(0);
  std::vector<uint8_t> column0(lines), column2(lines);
  for (int row = 0; row < lines; ++row) {
    column0[row] = Pixel(0, 0, row);
    column2[row] = Pixel(0, 2, row);
  }
  ASSERT_NE(column0, column2);

  modex::FillPage(1, 0xEE);
  for (int x = 0; x < 320; ++x) SkyRows[1][x] = x % 2 == 0 ? 0 : static_cast<uint16_t>(1000 + x);
  DetailLevel = 2;
  Draw(1);
  for (int row = 0; row < lines; ++row) {
    for (int plane : {0, 1}) ASSERT_EQ(PlaneByte(plane, 1, 0, row), column0[row]) << "row " << row;
    for (int plane : {2, 3}) ASSERT_EQ(PlaneByte(plane, 1, 0, row), column2[row]) << "row " << row;
  }
  for (int x = 1; x < 320; x += 2) ASSERT_EQ(SkyRows[1][x], 1000 + x) << "odd column " << x;
  EXPECT_EQ(SkyRows[1][0], SkyRows[0][0]);
  EXPECT_EQ(SkyRows[1][2], SkyRows[0][2]);
}

TEST_P(RenderTest, PlaneMaskIsSetOncePerDrawnColumn) {
  struct Case {
    uint8_t detail;
    int drawn;
  };
  for (Case c : {Case{1, 320}, Case{2, 160}, Case{4, 80}, Case{0, 0}, Case{3, 0}, Case{8, 0}}) {
    DetailLevel = c.detail;
    softpc::PortLog().clear();
    softpc::RecordPorts(true);
    Draw(0);
    softpc::RecordPorts(false);
    std::vector<uint8_t> masks;
    uint8_t seqIndex = 0xFF;
    for (const softpc::PortAccess& access : softpc::PortLog()) {
      if (access.kind == softpc::PortAccess::OutWord && access.port == 0x3C4) {
        seqIndex = static_cast<uint8_t>(access.value);
        if (seqIndex == 2) masks.push_back(static_cast<uint8_t>(access.value >> 8));
      } else if (access.kind == softpc::PortAccess::Out && access.port == 0x3C4) {
        seqIndex = static_cast<uint8_t>(access.value);
      } else if (access.kind == softpc::PortAccess::Out && access.port == 0x3C5 && seqIndex == 2) {
        masks.push_back(static_cast<uint8_t>(access.value));
      }
    }
    ASSERT_EQ(masks.size(), static_cast<size_t>(c.drawn)) << "detail " << int(c.detail);
    for (size_t i = 0; i < masks.size(); ++i) {
      uint8_t expected = c.detail == 1 ? PlaneMaskTable[i % 4] : c.detail == 2 ? (i % 2 == 0 ? 3 : 12) : 15;
      ASSERT_EQ(masks[i], expected) << "detail " << int(c.detail) << " column " << i;
    }
  }
}

TEST_P(RenderTest, OtherDetailLevelsDrawNothingButTheHorizonStillMoves) {
  TurnRate = 1 << 16;
  modex::FillPage(0, 0xEE);
  DetailLevel = 3;
  Draw(0);
  for (int x = 0; x < 320; ++x) {
    ASSERT_EQ(SkyRows[0][x], lines);
    for (int row = 0; row < lines; ++row) ASSERT_EQ(Pixel(0, x, row), 0xEE);
  }
  EXPECT_EQ(RowOffset, -(2 * profile::BankFactor / 200) * 65536 + Horizon + 320 * TiltStep);
}

TEST_P(RenderTest, NegativeAndFarPositionsWrapToTheLowTenBits) {
  // The camera's own cell fills the whole column (it stands two units above
  // the eye), so the picture shows which cell was read first.
  Horizon = 100 << 16;
  FillMap([](int, int) { return std::pair<uint8_t, uint8_t>{0, 9}; });
  struct Case {
    int32_t posX, posY;
    int cellX, cellY;
  };
  for (Case c : {Case{-32768, 5 << 16, 1023, 5}, Case{5 << 16, -1, 5, 1023}, Case{1024 << 16, 2048 << 16, 0, 0},
                 Case{INT32_MIN, INT32_MIN + 65536 * 3, 0, 3}, Case{-(1025 << 16), 7 << 16, 1023, 7}}) {
    SetCell(c.cellX, c.cellY, 102, 44);
    PosX = c.posX;
    PosY = c.posY;
    Draw(0);
    for (int x = 0; x < 320; x += 53) {
      ASSERT_EQ(Pixel(0, x, 0), 44) << c.posX << "," << c.posY;
      ASSERT_EQ(Pixel(0, x, lines - 1), 44) << c.posX << "," << c.posY;
    }
    SetCell(c.cellX, c.cellY, 0, 9);
  }
}

TEST_P(RenderTest, RayThatGoesNegativeReadsColumn1023) {
  // Looking along decreasing map columns from x = 0.5: the second sample
  // stands at x = -0.5, integer part -1.
  FillMap([](int, int) { return std::pair<uint8_t, uint8_t>{0, 9}; });
  SetCell(1023, 10, 250, 55);
  LookAlongColumnsWith(159);
  Heading += 512 << 16;
  PosX = 0x8000;
  PosY = (10 << 16) + 0x8000;
  EyeHeight = 100 << 16;
  Draw(0);
  // DepthTable[1] x (100 - 250), bits 8..23, above the horizon row 50.
  int row = std::max(0, ((DepthTable[1] * -150) >> 8) + 50);
  EXPECT_EQ(SkyRows[0][159], row);
  EXPECT_EQ(Pixel(0, 159, row), 55);
}

TEST_P(RenderTest, SecondSampleOnTheSameRowDrawsNothing) {
  // Along column 159's ray, samples 0 and 2 (z = 1 and z = 3) project to the
  // same row when their cells are 1 and 3 units below the eye; sample 1 lies
  // far below the screen.
  FillMap([](int, int) { return std::pair<uint8_t, uint8_t>{0, 9}; });
  LookAlongColumnsWith(159);
  PosX = (400 << 16) + 0x8000;
  PosY = (300 << 16) + 0x8000;
  EyeHeight = 100 << 16;
  SetCell(400, 300, 99, 61);
  SetCell(401, 300, 0, 62);
  SetCell(402, 300, 97, 63);
  ASSERT_EQ((DepthTable[0] * 1) >> 8, (DepthTable[2] * 3) >> 8);
  const int row = ((DepthTable[0] * 1) >> 8) + 50;
  Draw(0);
  EXPECT_EQ(Pixel(0, 159, row), 61);
  EXPECT_EQ(Pixel(0, 159, lines - 1), 61);
  EXPECT_NE(Pixel(0, 159, row - 1), 61);
}

TEST_P(RenderTest, RowSumWrapsAtSixteenBits) {
  // Horizon 32700 rows down and the camera cell two units below the eye:
  // 32700 + 127 (+ 255 at 320 x 400) passes 32767, wraps negative and
  // clamps to row 0, so the first sample fills the whole column. Summed in
  // wider arithmetic it would lie far below the screen and draw nothing.
  FillMap([](int, int) { return std::pair<uint8_t, uint8_t>{0, 9}; });
  Horizon = 32700 << 16;
  EyeHeight = 100 << 16;
  SetCell(3, 4, 98, 71);
  PosX = 3 << 16;
  PosY = 4 << 16;
  ASSERT_GT(32700 + ((DepthTable[0] * 2) >> 8), 32767);
  Draw(0);
  for (int x = 0; x < 320; x += 31) {
    EXPECT_EQ(SkyRows[0][x], 0) << x;
    EXPECT_EQ(Pixel(0, x, 0), 71) << x;
    EXPECT_EQ(Pixel(0, x, lines - 1), 71) << x;
  }
}

// Random scenes compared with the plain reference renderer, pixel for pixel
// over all four planes, and SkyRows entry for entry.
class RenderAgainstReference : public RenderTest {
 protected:
  std::mt19937 rng{20240611};

  int32_t Any() { return static_cast<int32_t>(rng()); }
  int32_t Between(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }

  enum class Land { Smooth, Noise, Spikes };
  // A seamless landscape (periods divide 1024) with a noise term, pure
  // noise, so that spans of every length and occlusion occur, or low ground
  // with rare single tall cells, each the only one of its block that can
  // show from afar.
  void RandomLandscape(Land land) {
    std::vector<uint8_t> n(1024 * 1024);
    for (auto& v : n) v = static_cast<uint8_t>(rng());
    const double tau = 6.283185307179586;
    FillMap([&](int x, int y) {
      uint8_t r = n[y * 1024 + x];
      if (land == Land::Noise) return std::pair<uint8_t, uint8_t>{r, static_cast<uint8_t>(r * 3 + 1)};
      if (land == Land::Spikes) {
        const bool spike = (r ^ n[(x * 7 + y * 13) & 0xFFFFF]) == 0;
        return std::pair<uint8_t, uint8_t>{uint8_t(spike ? 150 + r % 106 : r % 40), uint8_t(spike ? 200 : 20 + r % 8)};
      }
      double h = 110 + 60 * std::sin(tau * x / 256) * std::cos(tau * y / 512) + 30 * std::sin(tau * (x + 2 * y) / 128) +
                 10 * std::sin(tau * x / 32) + (r & 7);
      uint8_t height = static_cast<uint8_t>(std::clamp(h, 0.0, 255.0));
      return std::pair<uint8_t, uint8_t>{height, static_cast<uint8_t>(height / 2 + (r & 3))};
    });
  }

  // Anywhere, near a multiple of the map's width (the rays cross the wrap
  // at once, from either side, negative positions included), or nearby.
  int32_t RandomPosition() {
    switch (rng() % 4) {
      case 0: return Any();
      case 1: return Between(-2, 2) * (1024 << 16) + Between(-(8 << 16), 8 << 16);
      default: return Between(-2048 << 16, 2048 << 16);
    }
  }

  void RandomCamera() {
    PosX = RandomPosition();
    PosY = RandomPosition();
    Heading = Any();
    switch (rng() % 5) {
      case 0: EyeHeight = Any(); break;
      case 1: EyeHeight = Between(255 << 16, 2000 << 16); break;
      case 2: EyeHeight = Between(-(300 << 16), 0); break;  // below the lowest ground
      default: EyeHeight = Between(0, 255 << 16); break;
    }
    switch (rng() % 4) {
      case 0: TurnRate = Any(); break;
      case 1: TurnRate = Between(-(200 << 16), 200 << 16); break;
      default: TurnRate = Between(-(4 << 16), 4 << 16); break;
    }
    switch (rng() % 4) {
      case 0: Horizon = Any(); break;
      case 1: Horizon = Between(-(3000 << 16), 3000 << 16); break;
      default: Horizon = Between(-(20 << 16), (lines + 20) << 16); break;
    }
    static const uint8_t details[] = {1, 1, 2, 2, 4, 4, 0, 3};
    DetailLevel = details[rng() % 8];
  }

  void RandomVideoAndSky() {
    uint8_t* planes = softpc::Planes();
    for (size_t i = 0; i < 4 * softpc::PlaneBytes; i += 4) {
      uint32_t v = rng();
      std::memcpy(planes + i, &v, 4);
    }
    for (auto& page : SkyRows) {
      for (auto& entry : page) {
        switch (rng() % 4) {
          case 0: entry = 0; break;
          case 1: entry = lines; break;
          default: entry = static_cast<uint16_t>(rng() % (lines + 1)); break;
        }
      }
    }
  }

  // The port writes of one frame: the plane mask before each drawn column,
  // in screen order, and nothing else, exactly as the reference makes them.
  template <typename F>
  static std::vector<softpc::PortAccess> PortsOf(F draw) {
    softpc::PortLog().clear();
    softpc::RecordPorts(true);
    draw();
    softpc::RecordPorts(false);
    return softpc::PortLog();
  }

  void CompareOnce(uint8_t page, int trial) {
    RandomVideoAndSky();
    std::vector<uint8_t> video(softpc::Planes(), softpc::Planes() + 4 * softpc::PlaneBytes);
    std::vector<uint16_t> sky(&SkyRows[0][0], &SkyRows[0][0] + MaxPages * ScreenColumns);
    const uint8_t maskBefore = pc::MapMask();

    const std::vector<softpc::PortAccess> ports = PortsOf([&] { Draw(page); });
    std::vector<uint8_t> fastVideo(softpc::Planes(), softpc::Planes() + 4 * softpc::PlaneBytes);
    std::vector<uint16_t> fastSky(&SkyRows[0][0], &SkyRows[0][0] + MaxPages * ScreenColumns);
    const int32_t fastRowOffset = RowOffset, fastTilt = TiltStep;
    const uint8_t fastMask = pc::MapMask();

    std::memcpy(softpc::Planes(), video.data(), video.size());
    std::memcpy(&SkyRows[0][0], sky.data(), sky.size() * 2);
    render_reference::SetMask(maskBefore);
    const std::vector<softpc::PortAccess> refPorts = PortsOf([&] { render_reference::RenderTerrain(page); });
    const uint8_t* refVideo = softpc::Planes();

    ASSERT_EQ(RowOffset, fastRowOffset) << "trial " << trial;
    ASSERT_EQ(TiltStep, fastTilt) << "trial " << trial;
    ASSERT_EQ(ports, refPorts) << "trial " << trial << " detail " << int(DetailLevel);
    ASSERT_EQ(fastMask, pc::MapMask()) << "trial " << trial;
    for (size_t i = 0; i < fastSky.size(); ++i) {
      ASSERT_EQ(fastSky[i], (&SkyRows[0][0])[i]) << "trial " << trial << " page " << i / 320 << " column " << i % 320;
    }
    for (size_t i = 0; i < fastVideo.size(); ++i) {
      if (fastVideo[i] != refVideo[i]) {
        size_t offset = i % softpc::PlaneBytes;
        FAIL() << "trial " << trial << " page " << int(page) << " detail " << int(DetailLevel) << ": plane "
               << i / softpc::PlaneBytes << " offset " << offset << " is " << int(fastVideo[i]) << ", reference "
               << int(refVideo[i]);
      }
    }
  }
};

TEST_P(RenderAgainstReference, SmoothLandscape) {
  RandomLandscape(Land::Smooth);
  const int pages = Is400() ? 2 : 3;
  for (int trial = 0; trial < 120; ++trial) {
    RandomCamera();
    ASSERT_NO_FATAL_FAILURE(CompareOnce(static_cast<uint8_t>(trial % pages), trial));
  }
}

TEST_P(RenderAgainstReference, NoiseLandscape) {
  RandomLandscape(Land::Noise);
  const int pages = Is400() ? 2 : 3;
  for (int trial = 0; trial < 60; ++trial) {
    RandomCamera();
    ASSERT_NO_FATAL_FAILURE(CompareOnce(static_cast<uint8_t>(trial % pages), trial));
  }
}

TEST_P(RenderAgainstReference, SparseTallCellsOnLowGround) {
  RandomLandscape(Land::Spikes);
  const int pages = Is400() ? 2 : 3;
  for (int trial = 0; trial < 60; ++trial) {
    RandomCamera();
    // Mostly an eye above the low ground, where the far ground is passed
    // over and only the tall cells stop the march.
    if (trial % 2 == 0) {
      EyeHeight = Between(40 << 16, 200 << 16);
      Horizon = Between(0, lines << 16);
    }
    ASSERT_NO_FATAL_FAILURE(CompareOnce(static_cast<uint8_t>(trial % pages), trial));
  }
}

TEST_P(RenderAgainstReference, CellRaisedBetweenFramesShows) {
  // Flat ground below the eye behind a near ridge at eye height, which
  // hides all of it; then one far cell raised above the ridge: the next
  // frame must see it, whatever the renderer kept from the first.
  FillMap([](int x, int) { return std::pair<uint8_t, uint8_t>{uint8_t(x == 105 ? 60 : 0), 9}; });
  LookAlongColumnsWith(159);
  PosX = (100 << 16) + 0x8000;
  PosY = (300 << 16) + 0x8000;
  EyeHeight = 60 << 16;
  Horizon = 50 << 16;
  ASSERT_NO_FATAL_FAILURE(CompareOnce(0, 0));
  SetCell(303, 300, 255, 77);  // 203 cells ahead: a sample in both profiles
  ASSERT_NO_FATAL_FAILURE(CompareOnce(0, 1));
  EXPECT_LT(SkyRows[0][159], 50) << "the raised cell stands above the horizon";
}

TEST_P(RenderAgainstReference, PageBeyondTheEndOfVideoMemoryWraps) {
  // Page 2 of 320 x 400 runs past the 64 KB planes: offsets wrap at 16 bits
  // like the stores through the A000h window, and nothing outside the
  // planes is touched.
  RandomLandscape(Land::Smooth);
  for (int trial = 0; trial < 10; ++trial) {
    RandomCamera();
    ASSERT_NO_FATAL_FAILURE(CompareOnce(2, trial));
  }
}

// The landscape and the flight the build generates (the shipped data),
// drawn from cameras spread along the flight at every detail level.
TEST_P(RenderAgainstReference, GeneratedLandscapeAlongTheGeneratedFlight) {
  const std::string dir = GENERATED_DATA_DIR;
  auto read = [&](const char* name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<uint8_t> heights = read("landtop.bm"), colours = read("landgnd.bm"), flight = read("Flight1.Vox");
  if (heights.empty() || colours.empty() || flight.size() < 24) GTEST_SKIP() << "no generated data in " << dir;
  // Both maps as generated: 1024 x 1024 after a 4-byte header.
  ASSERT_EQ(heights.size(), 4u + 1024 * 1024);
  ASSERT_EQ(colours.size(), 4u + 1024 * 1024);
  FillMap([&](int x, int y) {
    return std::pair<uint8_t, uint8_t>{heights[4 + y * 1024 + x], colours[4 + y * 1024 + x]};
  });
  auto field = [&](size_t record, int k) {
    int32_t v;
    std::memcpy(&v, flight.data() + record * 24 + 4 * k, 4);
    return v;
  };
  const size_t records = flight.size() / 24;
  const int pages = Is400() ? 2 : 3;
  static const uint8_t details[] = {1, 2, 4};
  for (int trial = 0; trial < 45; ++trial) {
    const size_t record = records * trial / 45;
    PosX = field(record, 0);
    PosY = field(record, 1);
    Heading = field(record, 2);
    EyeHeight = field(record, 3);
    TurnRate = field(record, 4);
    Horizon = field(record, 5) + 65536;
    DetailLevel = details[trial % 3];
    ASSERT_NO_FATAL_FAILURE(CompareOnce(static_cast<uint8_t>(trial % pages), trial));
  }
}

std::string PathName(const ::testing::TestParamInfo<RenderPath>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Paths, RenderTest, ::testing::ValuesIn(RenderPaths().begin(), RenderPaths().end()), PathName);
INSTANTIATE_TEST_SUITE_P(Paths, RenderAgainstReference, ::testing::ValuesIn(RenderPaths().begin(), RenderPaths().end()),
                         PathName);

}  // namespace
