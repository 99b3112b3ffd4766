// What a pass does in place of rendering's input in each flight mode: path
// playback's record lookup against free flight's step at rest and while the
// keys fly (speeds, move, wrap and the ground the eye clears). The rest of a
// pass is the same in both modes; bench/free_flight_cost.sh times whole passes.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "demo/demo.h"
#include "demo/flightpath.h"
#include "flatmem/flatmem.h"
#include "input/input.h"
#include "render/render.h"
#include "support/testmachine.h"
#include "terrain/terrain.h"

namespace {

void SetUpMachine(bool freeFlight) {
  testing_pc::BootForTest();
  terrain::TerrainBase = testing_pc::LockedExtendedBlock(2048);
  for (uint32_t i = 0; i < 1024u * 1024u; ++i) {
    flatmem::PokeByte(terrain::TerrainBase + 2 * i, static_cast<uint8_t>(i * 2654435761u >> 26));
  }
  demo::FlightBase = testing_pc::LockedExtendedBlock(64);
  demo::FrameCount = 64 * 1024 / 24;
  for (int32_t i = 0; i < demo::FrameCount; ++i) {
    demo::FlightFrame f{(100 + i) * 65536, 300 * 65536, i * 4096, 120 * 65536, 0, 99 * 65536};
    for (int k = 0; k < 6; ++k) {
      flatmem::PokeLong(demo::FlightBase + 24 * static_cast<uint32_t>(i) + 4 * k,
                        static_cast<uint32_t>((&f.PosX)[k]));
    }
  }
  render::BuildRenderTables();
  std::fill(std::begin(input::KeyTable), std::end(input::KeyTable), false);
  demo::FreeFlight = freeFlight;
  demo::FrameTime = 66;  // a pass paced at 70 Hz
  if (freeFlight) demo::StartFreeFlight();
}

void PathFrame(benchmark::State& state) {
  SetUpMachine(false);
  int64_t clock = 0;
  for (auto _ : state) {
    demo::ApplyPathFrame(clock);
    clock = (clock + 17045) % (int64_t{17045} * demo::FrameCount);
    benchmark::DoNotOptimize(render::PosX);
  }
}
BENCHMARK(PathFrame);

void FreeFlightAtRest(benchmark::State& state) {
  SetUpMachine(true);
  for (auto _ : state) {
    demo::FlyByKeys();
    benchmark::DoNotOptimize(render::PosX);
  }
}
BENCHMARK(FreeFlightAtRest);

void FreeFlightFlying(benchmark::State& state) {
  SetUpMachine(true);
  input::KeyTable[0x48] = true;  // Up
  input::KeyTable[0x4B] = true;  // Left
  input::KeyTable[0x49] = true;  // Page Up
  for (auto _ : state) {
    demo::FlyByKeys();
    render::Heading = (render::Heading + 65536) & (1024 * 65536 - 1);  // as the turn would
    benchmark::DoNotOptimize(render::PosX);
  }
}
BENCHMARK(FreeFlightFlying);

// Low over the ground, held down by the keys: the eye's clearance looks
// farthest ahead, along the heading and the sideways move.
void FreeFlightFlyingLow(benchmark::State& state) {
  SetUpMachine(true);
  input::KeyTable[0x48] = true;  // Up
  input::KeyTable[0x34] = true;  // Period: strafe right
  input::KeyTable[0x51] = true;  // Page Down
  for (auto _ : state) {
    demo::FlyByKeys();
    render::Heading = (render::Heading + 65536) & (1024 * 65536 - 1);
    benchmark::DoNotOptimize(render::PosX);
  }
}
BENCHMARK(FreeFlightFlyingLow);

}  // namespace
