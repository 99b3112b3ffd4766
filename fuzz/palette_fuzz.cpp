// Palette files of any content (or none) through the terrain palette
// builders, then a few colour ramps with arbitrary ends. The grey slot must
// stay grey, both derived slots must keep entry 0 black, and the top of the
// terrain palette must end non-black unless all of it above 0 is black.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "demo/terrainpalette.h"
#include "filesearch/filesearch.h"
#include "fuzz_support.h"
#include "palette/palette.h"

namespace {

bool IsBlack(const palette::PaletteBuf& p, int i) { return p[3 * i] == 0 && p[3 * i + 1] == 0 && p[3 * i + 2] == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  auto& harness = fuzzing::Harness::Get();
  const uint8_t mode = input.ConsumeIntegral<uint8_t>();
  struct Ramp {
    uint16_t start, end;
    uint8_t c[6];
  };
  std::vector<Ramp> ramps(input.ConsumeIntegralInRange<size_t>(0, 4));
  for (Ramp& r : ramps) {
    r.start = input.ConsumeIntegral<uint16_t>();
    r.end = input.ConsumeIntegral<uint16_t>();
    for (uint8_t& v : r.c) v = input.ConsumeIntegral<uint8_t>();
  }
  std::vector<uint8_t> file = input.ConsumeRemainingBytes<uint8_t>();
  // Most inputs become a well-sized file so that the builders get to run.
  if ((mode & 1) != 0) file.resize(palette::PaletteBytes);
  harness.RemoveFile("landgnd.pal");
  if ((mode & 2) == 0) harness.WriteFile("landgnd.pal", file.data(), file.size());

  harness.Boot();
  bool built = false;
  fuzzing::RunProgram([&] {
    filesearch::FileSearchInit();
    for (int slot = 1; slot <= 3; ++slot) {
      demo::TerrainPalettes[slot] = nullptr;
      palette::NewPalette(demo::TerrainPalettes[slot]);
    }
    demo::BuildTerrainPalette();
    demo::FillPaletteTail();
    demo::BuildLuminancePalettes();
    built = true;

    palette::PaletteBuf& terrain = *demo::TerrainPalettes[1];
    const palette::PaletteBuf& grey = *demo::TerrainPalettes[2];
    const palette::PaletteBuf& falseColour = *demo::TerrainPalettes[3];
    if (!IsBlack(grey, 0) || !IsBlack(falseColour, 0)) abort();
    for (int i = 0; i < 256; ++i) {
      if (grey[3 * i] != grey[3 * i + 1] || grey[3 * i] != grey[3 * i + 2]) abort();
    }
    bool allBlackAbove0 = true;
    for (int i = 1; i < 256; ++i) allBlackAbove0 = allBlackAbove0 && IsBlack(terrain, i);
    if (!allBlackAbove0 && IsBlack(terrain, 255)) abort();

    for (const Ramp& r : ramps) {
      palette::GradientFill(terrain, r.start, r.c[0], r.c[1], r.c[2], r.end, r.c[3], r.c[4], r.c[5]);
    }
    if ((mode & 4) != 0) palette::LoadPalette(harness.Path("landgnd.pal"), terrain);
    for (int slot = 1; slot <= 3; ++slot) palette::DisposePalette(demo::TerrainPalettes[slot]);
  });
  // A well-sized file (or none) must always build.
  const bool wellSized = (mode & 2) != 0 || file.size() == palette::PaletteBytes;
  if (wellSized && !built) abort();
  return 0;
}
