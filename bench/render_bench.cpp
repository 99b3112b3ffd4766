// RenderTerrain over a generated seamless landscape along a moving, turning
// camera, at detail levels 1, 2 and 4, beside the scalar march (the one the
// 386 build uses) and the plain reference renderer, for ratios measured in
// the same run. Built once per profile (render200_bench, render400_bench).
// Each reports ns per ray sample taken.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "modex/modex.h"
#include "softpc/machine.h"
#include "pc/pc.h"
#include "profile/profile.h"
#include "render/render.h"
#include "render/render_paths.h"
#include "render/render_reference.h"
#include "terrain/terrain.h"
#include "xms/xms.h"

namespace {

// One frame's viewpoint in the 16.16 fixed point the render globals take; heading counts 1024
// units to a full turn, so 65536 * 1024 is one revolution.
struct Camera {
  int32_t posX, posY, heading, eyeHeight, turnRate, horizon;
};

// Frames in one lap of the flight; with RENDER_BENCH_LAP set, each benchmark runs exactly this
// many iterations.
constexpr int CameraCount = 256;

// Keeps only the low 8 bits of the cell, the whole-unit height that both the camera placement and
// the sample count compare against.
uint8_t HeightAt(int x, int y) {
  return static_cast<uint8_t>(terrain::ReadTerrainCell(x, y));
}

// Value noise on a lattice of `cell` cells that wraps at 1024.
struct Lattice {
  int cell;
  std::vector<float> v;
  // Draws (1024 / cellSize) squared values in [-1, 1) from the shared generator, so the order in
  // which octaves are built fixes every value; cellSize must divide 1024 for the wrap to line up.
  Lattice(int cellSize, std::mt19937& rng) : cell(cellSize), v((1024 / cellSize) * (1024 / cellSize)) {
    for (float& f : v) f = std::uniform_real_distribution<float>(-1, 1)(rng);
  }
  // Bilinear blend of the four surrounding lattice values with smoothstep weights; x1 and y1 wrap
  // modulo n, so column 1023 blends into column 0. For cell 256 and x 300: x0 1, x1 2, fx 44/256 =
  // 0.172, smoothed to about 0.079. x and y must lie in 0..1023.
  float At(int x, int y) const {
    const int n = 1024 / cell;
    float fx = float(x % cell) / cell, fy = float(y % cell) / cell;
    int x0 = x / cell, y0 = y / cell, x1 = (x0 + 1) % n, y1 = (y0 + 1) % n;
    auto smooth = [](float t) { return t * t * (3 - 2 * t); };
    float sx = smooth(fx), sy = smooth(fy);
    float a = v[y0 * n + x0] + (v[y0 * n + x1] - v[y0 * n + x0]) * sx;
    float b = v[y1 * n + x0] + (v[y1 * n + x1] - v[y1 * n + x0]) * sx;
    return a + (b - a) * sy;
  }
};

// Writes two bytes per cell straight into flat memory at TerrainBase: the height, then a colour of
// 16 + height / 2 plus 0..3. The fixed seed makes every run draw the same landscape.
void GenerateLandscape() {
  std::mt19937 rng(1234);
  std::vector<Lattice> octaves;
  for (int cell : {256, 128, 64, 32, 16, 8, 4}) octaves.emplace_back(cell, rng);
  const double tau = 6.283185307179586;
  uint8_t* map = flatmem::Linear() + terrain::TerrainBase;
  for (int y = 0; y < 1024; ++y) {
    for (int x = 0; x < 1024; ++x) {
      // The periods 512, 1024 and 256 all divide 1024, so the map tiles without a seam; seven
      // octaves from 70 down to about 1.1 add at most about 139 more before the clamp to 0..255.
      double h = 100 + 35 * std::sin(tau * x / 512) * std::cos(tau * y / 1024) + 20 * std::sin(tau * (x + y) / 256);
      float amplitude = 70;
      for (const Lattice& l : octaves) {
        h += amplitude * l.At(x, y);
        amplitude *= 0.5f;
      }
      uint8_t height = static_cast<uint8_t>(std::clamp(h, 0.0, 255.0));
      map[(y * 1024 + x) * 2] = height;
      map[(y * 1024 + x) * 2 + 1] = static_cast<uint8_t>(16 + height / 2 + (rng() & 3));
    }
  }
}

// Needs the landscape in place, because each eye height is read from it.
std::vector<Camera> FlightAlong() {
  std::vector<Camera> cams;
  double x = 300, y = 700, heading = 100;
  for (int k = 0; k < CameraCount; ++k) {
    double turn = 3.0 * std::sin(k / 20.0);  // angle units per frame
    heading += turn;
    double a = heading / 1024 * 6.283185307179586;
    x += 1.5 * std::cos(a);
    y += 1.5 * std::sin(a);
    int ground = 0;
    // Highest ground on a 5 x 5 grid of samples 4 cells apart around the camera; the eye sits 35
    // above it, capped at 255.
    for (int dy = -8; dy <= 8; dy += 4) {
      for (int dx = -8; dx <= 8; dx += 4) ground = std::max<int>(ground, HeightAt(int(x) + dx, int(y) + dy));
    }
    Camera c;
    c.posX = static_cast<int32_t>(x * 65536);
    c.posY = static_cast<int32_t>(y * 65536);
    // Adding 1024 keeps the fmod result non-negative for headings down to -1024.
    c.heading = static_cast<int32_t>(std::fmod(heading + 1024, 1024) * 65536);
    c.eyeHeight = std::min(ground + 35, 255) << 16;
    c.turnRate = static_cast<int32_t>(turn * 3 * 65536);
    // Horizon at 40 % of the screen lines, swinging by 10 rows: 80 +/- 10 on the 200-line profile.
    c.horizon = static_cast<int32_t>((profile::ScreenLines * 0.4 + 10 * std::sin(k / 13.0)) * 65536);
    cams.push_back(c);
  }
  return cams;
}

void Apply(const Camera& c, uint8_t detail) {
  render::PosX = c.posX;
  render::PosY = c.posY;
  render::Heading = c.heading;
  render::EyeHeight = c.eyeHeight;
  render::TurnRate = c.turnRate;
  render::Horizon = c.horizon;
  render::DetailLevel = detail;
}

// Samples the renderer takes for this camera: the march of each drawn
// column, stopping where the column fills up.
int64_t SamplesTaken(const Camera& c, uint8_t detail) {
  Apply(c, detail);
  // Bank offset t from the turn rate; the row offset starts at horizon + t and moves by -t/160 per
  // column, so it ends near horizon - t. For t = 160 rows, tilt is -1 row per column.
  const int32_t t = static_cast<int32_t>(-static_cast<int64_t>(c.turnRate) * profile::BankFactor / 100);
  const int32_t tilt = -t / 160;
  int32_t rowOffset = t + c.horizon;
  int64_t samples = 0;
  for (int x = 0; x < 320; ++x, rowOffset += tilt) {
    // Only every detail-th column is marched: at detail 2, columns 0, 2, 4 and so on.
    if (x % detail != 0) continue;
    uint32_t a = ((static_cast<uint32_t>(render::ColumnAngle[x]) + static_cast<uint32_t>(c.heading)) >> 16) & 1023;
    // The per-sample step is the column's direction scaled by ColumnScale / 16384 and rounded;
    // long double keeps the product exact.
    int32_t sx = static_cast<int32_t>(std::nearbyint(render::CosSinTable[a].Cos * (long double)render::ColumnScale[x] / 16384));
    int32_t sy = static_cast<int32_t>(std::nearbyint(render::CosSinTable[a].Sin * (long double)render::ColumnScale[x] / 16384));
    int32_t bx = sx, by = sy, rx = c.posX, ry = c.posY;
    for (int i = 0; i < profile::DepthSteps; ++i) {
      ++samples;
      int16_t diff = static_cast<int16_t>((c.eyeHeight >> 16) - HeightAt(rx >> 16, ry >> 16));
      // The sum is formed in 16 bits and read back signed, so a wrapped result of 0x8000 or above
      // also counts as filled and ends the march.
      int16_t row = static_cast<int16_t>(static_cast<uint16_t>((render::DepthTable[i] * diff) >> 8) +
                                         static_cast<uint16_t>(rowOffset >> 16));
      if (row <= 0) break;
      // Every StepGrowth-th sample widens the step by its base, so samples thin out with distance.
      if ((i + 1) % profile::StepGrowth == 0) {
        sx += bx;
        sy += by;
      }
      rx += sx;
      ry += sy;
    }
  }
  return samples;
}

// Boots once, headless on a virtual clock, and allocates 2048 KB for 1024 x 1024 two-byte cells.
// The cameras are built last, because they read the generated terrain.
struct Scene {
  std::vector<Camera> cams;
  Scene() {
    softpc::Config config;
    config.display = softpc::DisplayKind::None;
    config.clock = softpc::ClockKind::Virtual;
    softpc::Boot(config, {"/opt/skarvale/bin/render_bench"});
    xms::XmsInit();
    XmsHandle handle = 0;
    xms::XmsAlloc(2048, handle);
    terrain::TerrainBase = xms::XmsLock(handle);
    modex::ModexInit();
    modex::SetPlanarMode(profile::ScreenLines, 40);
    render::BuildRenderTables();
    GenerateLandscape();
    render::TerrainChanged();
    cams = FlightAlong();
  }
};

// Built on first use and shared by every benchmark and detail level.
Scene& TheScene() {
  static Scene scene;
  return scene;
}

template <void (*Render)(uint8_t)>
void RunFrames(benchmark::State& state) {
  Scene& scene = TheScene();
  const uint8_t detail = static_cast<uint8_t>(state.range(0));
  int64_t samplesPerLap = 0;
  // Samples per lap are counted once, outside the timed loop.
  for (const Camera& c : scene.cams) samplesPerLap += SamplesTaken(c, detail);
  // Page count selects which SkyRows entry and page each frame renders into.
  const int pages = profile::ScreenLines == 400 ? 2 : 3;
  int64_t samples = 0;
  size_t k = 0;
  for (auto _ : state) {
    const Camera& c = scene.cams[k % scene.cams.size()];
    Apply(c, detail);
    const uint8_t page = static_cast<uint8_t>(k % pages);
    // As the frame loop leaves it: the page's sky is repainted in full.
    std::fill(std::begin(render::SkyRows[page]), std::end(render::SkyRows[page]), 0);
    Render(page);
    benchmark::ClobberMemory();
    ++k;
  }
  // Laps completed scale the per-lap count: 512 iterations over 256 cameras give twice
  // samplesPerLap, and partial laps count pro rata.
  samples = samplesPerLap * static_cast<int64_t>(k) / static_cast<int64_t>(scene.cams.size());
  // Seconds per sample, shown with its SI prefix ("3.4n" = 3.4 ns).
  state.counters["per_sample"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["samples_per_frame"] = static_cast<double>(samplesPerLap) / scene.cams.size();
}

void BM_RenderTerrain(benchmark::State& state) { RunFrames<render::RenderTerrain>(state); }
void BM_RenderTerrainScalar(benchmark::State& state) { RunFrames<render::RenderTerrainScalar>(state); }
void BM_ReferenceRenderer(benchmark::State& state) { RunFrames<render_reference::RenderTerrain>(state); }

}  // namespace

// RENDER_BENCH_LAP=1 renders exactly one lap of the cameras per benchmark,
// for instruction counts that compare between builds (callgrind).
int main(int argc, char** argv) {
  const bool lap = std::getenv("RENDER_BENCH_LAP") != nullptr;
  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&);
  };
  for (Entry e : {Entry{"BM_RenderTerrain", BM_RenderTerrain}, Entry{"BM_RenderTerrainScalar", BM_RenderTerrainScalar},
                  Entry{"BM_ReferenceRenderer", BM_ReferenceRenderer}}) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(e.name, e.fn);
    b->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
    // One lap exactly, so k ends equal to the camera count.
    if (lap) b->Iterations(CameraCount);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
