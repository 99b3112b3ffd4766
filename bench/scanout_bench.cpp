// Scan-out of a 320 x 200 unchained frame: the VGA model's plane interleave
// alone, and followed by the conversions of each back end (the window's ARGB
// texture, the video pipe's RGB24, an indexed PNG file).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "softpc/devices.h"
#include "softpc/host/backend.h"
#include "softpc/machine.h"
#include "support/testmachine.h"

namespace {

// Boots a headless machine showing a 320 x 200 unchained page full of
// varied pixels, and keeps a copy of each scanned-out frame's pointers.
struct Fixture {
  softpc::ScanFrame frame;
  Fixture() {
    softpc::Config config;
    config.display = softpc::DisplayKind::None;
    config.clock = softpc::ClockKind::Virtual;
    softpc::Boot(config, {"scanout_bench"});
    testing_pc::SetUnchainedMode();
    uint8_t* planes = softpc::Planes();
    for (size_t i = 0; i < 4 * softpc::PlaneBytes; ++i) planes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    softpc::host::ObserveFrames([this](const softpc::ScanFrame& f) { frame = f; });
  }
};

Fixture& F() {
  static Fixture fixture;
  return fixture;
}

void BM_ScanOutPlanar(benchmark::State& state) {
  Fixture& f = F();
  uint64_t n = 1;
  for (auto _ : state) {
    softpc::vga::ScanOut(n++);
    benchmark::DoNotOptimize(f.frame.pixels);
  }
  state.SetLabel(std::to_string(f.frame.width) + "x" + std::to_string(f.frame.height));
}
BENCHMARK(BM_ScanOutPlanar);

void BM_ScanOutToWindowTexture(benchmark::State& state) {
  Fixture& f = F();
  std::vector<uint32_t> texture(320 * 480);
  uint32_t table[256];
  uint64_t n = 1;
  for (auto _ : state) {
    softpc::vga::ScanOut(n++);
    softpc::host::BuildArgbTable(f.frame.dac, table);
    softpc::host::IndexedToArgb(f.frame.pixels, size_t{f.frame.width} * f.frame.height, table, texture.data());
    benchmark::DoNotOptimize(texture.data());
  }
}
BENCHMARK(BM_ScanOutToWindowTexture);

void BM_ScanOutToVideoRgb(benchmark::State& state) {
  Fixture& f = F();
  std::vector<uint8_t> rgb(320 * 480 * 3);
  uint64_t n = 1;
  for (auto _ : state) {
    softpc::vga::ScanOut(n++);
    softpc::host::IndexedToRgb24(f.frame.pixels, size_t{f.frame.width} * f.frame.height, f.frame.dac, rgb.data());
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_ScanOutToVideoRgb);

void BM_ScanOutToIndexedPng(benchmark::State& state) {
  Fixture& f = F();
  std::string path = (std::filesystem::temp_directory_path() / "scanout_bench.png").string();
  uint64_t n = 1;
  std::string error;
  for (auto _ : state) {
    softpc::vga::ScanOut(n++);
    if (!softpc::host::WritePalettePng(path, f.frame.width, f.frame.height, f.frame.pixels, f.frame.dac, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_ScanOutToIndexedPng)->Unit(benchmark::kMicrosecond);

}  // namespace
