// The renderer's tables, camera and frame set-up, the block maxima of the map
// that both marches use to pass over runs of samples that cannot show, and
// the list of marches the build compiled (render_paths.h).
#include "render/render.h"

#include <algorithm>
#include <cmath>

#include "flatmem/flatmem.h"
#include "modex/modex.h"
#include "profile/profile.h"
#include "render/render_common.h"
#include "render/render_paths.h"
#include "terrain/terrain.h"

namespace render {

int32_t PosX = 0;
int32_t PosY = 0;
int32_t Heading = 0;
int32_t EyeHeight = 0;
int32_t TurnRate = 0;
int32_t Horizon = 0;
uint8_t DetailLevel = 1;

CosSin CosSinTable[AngleUnits];
int32_t ColumnAngle[ScreenColumns];
int32_t ColumnScale[ScreenColumns];
int16_t DepthTable[MaxDepthSteps + 1];
const uint8_t PlaneMaskTable[4] = {1, 2, 4, 8};
uint16_t SkyRows[MaxPages][ScreenColumns];
int32_t RowOffset = 0;
int32_t TiltStep = 0;

namespace internal {

alignas(64) uint8_t Maxima[MaximaBytes];

namespace {

// The map the maxima describe; empty until the first frame after
// BuildRenderTables or TerrainChanged scans it.
const uint8_t* MaximaMap = nullptr;
// The plain maxima of each level, before the 2 x 2 groups are taken.
uint8_t PlainMaxima[MaximaBytes];

void BuildMaxima(const uint8_t* map, BlockScan scan) {
  // Plain block maxima of side 16 from the march's own scan, then each
  // level from the one below, then the groups of four.
  uint8_t* const plain = PlainMaxima;
  scan(map, plain + LevelStart(FirstLevel));
  for (int s = FirstLevel + 1; s <= LastLevel; ++s) {
    const int n = 1024 >> s;
    const uint8_t* below = plain + LevelStart(s - 1);
    uint8_t* level = plain + LevelStart(s);
    for (int by = 0; by < n; ++by) {
      for (int bx = 0; bx < n; ++bx) {
        const uint8_t* b = below + (2 * by) * (2 * n) + 2 * bx;
        level[by * n + bx] = std::max({b[0], b[1], b[2 * n], b[2 * n + 1]});
      }
    }
  }
  for (int s = FirstLevel; s <= LastLevel; ++s) {
    const int n = 1024 >> s;
    const uint8_t* level = plain + LevelStart(s);
    for (int by = 0; by < n; ++by) {
      for (int bx = 0; bx < n; ++bx) {
        const int bx1 = (bx + 1) & (n - 1), by1 = (by + 1) & (n - 1);
        Maxima[LevelStart(s) + by * n + bx] = std::max(
            {level[by * n + bx], level[by * n + bx1], level[by1 * n + bx], level[by1 * n + bx1]});
      }
    }
  }
  MaximaMap = map;
}

}  // namespace

Frame BeginFrame(uint8_t page, BlockScan scan) {
  Frame frame{};
  frame.lines = std::min<uint32_t>(modex::ScreenLines, MaxRows);
  const int32_t t = static_cast<int32_t>(-static_cast<uint32_t>(TurnRate) * static_cast<uint32_t>(profile::BankFactor)) / 100;
  TiltStep = static_cast<int32_t>(-static_cast<uint32_t>(t)) / 160;
  RowOffset = WrapAdd(t, Horizon);

  frame.detail = DetailLevel;
  frame.eye = static_cast<uint16_t>(EyeHeight >> 16);
  frame.pageStart = static_cast<uint32_t>(page) * modex::PageBytes;
  frame.map = flatmem::Linear() + terrain::TerrainBase;
  // Rescanned only for a frame that reads the map at all.
  const uint8_t detail = frame.detail;
  if (MaximaMap != frame.map && frame.lines > 0 && (detail == 1 || detail == 2 || detail == 4)) {
    BuildMaxima(frame.map, scan);
  }

  // Runs of samples may be ruled out only where the projection is monotonic
  // in the height: the depth factors fall (or stay) with distance, the eye
  // minus any height fits 16 bits, and the row sum of no sample at any
  // height leaves the 16-bit range; the last is checked per column.
  const int steps = profile::DepthSteps;
  bool monotonic = MaximaMap == frame.map && static_cast<int16_t>(frame.eye) >= -32768 + 255 && DepthTable[steps - 1] >= 0;
  for (int i = 1; i < steps && monotonic; ++i) monotonic = DepthTable[i] <= DepthTable[i - 1];
  frame.monotonic = monotonic;
  if (monotonic) {
    const int32_t e = static_cast<int16_t>(frame.eye);
    const int32_t rises[4] = {(DepthTable[0] * e) >> 8, (DepthTable[steps - 1] * e) >> 8,
                              (DepthTable[0] * (e - 255)) >> 8, (DepthTable[steps - 1] * (e - 255)) >> 8};
    frame.lowest = *std::min_element(rises, rises + 4);
    frame.highest = *std::max_element(rises, rises + 4);
  }
  return frame;
}

int NearSamples() {
  const int steps = profile::DepthSteps;
  const int growth = profile::StepGrowth;
  int samples = 0;
  for (int distance = 0, step = 1; samples < steps; ++step) {
    distance += step * growth;
    if (distance > NearDistance) break;
    samples += growth;
  }
  return std::min(samples, steps);
}

}  // namespace internal

namespace {

constexpr long double TwoPi = 6.283185307179586232L;

int32_t RoundToInt(long double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// The marches the build compiles (render/CMakeLists.txt), the first one
// the fastest.
constexpr RenderPath Paths[] = {
#if RENDER_SSE2
    {"Sse2", RenderTerrainSse2},
#endif
    {"Scalar", RenderTerrainScalar},
};

}  // namespace

void BuildRenderTables() {
  for (int a = 0; a < AngleUnits; ++a) {
    long double angle = a / 1024.0L * TwoPi;
    CosSinTable[a].Cos = RoundToInt(std::cos(angle) * 65536.0L / 2.0L);
    CosSinTable[a].Sin = RoundToInt(std::sin(angle) * 65536.0L / 2.0L);
  }
  for (int x = 0; x < ScreenColumns; ++x) {
    // The per-column values went through single-precision variables; the
    // rounding they cause is part of the tables' values.
    float d = static_cast<float>((x - 159.5L) / 159.5L * 1.0L);
    float angle = static_cast<float>(std::atan(static_cast<long double>(d)));
    ColumnAngle[x] = RoundToInt(angle / TwoPi * 1024.0L * 65536.0L);
    float scale = static_cast<float>(std::sqrt(static_cast<long double>(d) * d + 1.0L) * 65536.0L * 1.0L / 2.0L);
    ColumnScale[x] = RoundToInt(scale);
  }
  BuildDepthTable(profile::VertExag);
  TerrainChanged();
}

void BuildDepthTable(int32_t vertExag) {
  float z = 1.0f;
  float dz = 1.0f;
  for (int i = 0; i <= profile::DepthSteps && i <= MaxDepthSteps; ++i) {
    DepthTable[i] = static_cast<int16_t>(RoundToInt(vertExag / static_cast<long double>(z)));
    if ((i + 1) % profile::StepGrowth == 0) dz += 1.0f;
    z += dz;
  }
}

void TerrainChanged() { internal::MaximaMap = nullptr; }

void RenderTerrain(uint8_t page) { Paths[0].draw(page); }

std::span<const RenderPath> RenderPaths() { return Paths; }

}  // namespace render
