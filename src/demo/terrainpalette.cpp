// Building the terrain palettes: slot 1 from its file or the colour stops,
// its black top replaced by a ramp, then grey and false colour from the
// luminance of each slot 1 entry. And the cross-fade from one slot to the
// next.
#include "demo/terrainpalette.h"

#include <cmath>

#include "filesearch/filesearch.h"
#include "pc/rtl.h"

namespace demo {

PaletteSlots TerrainPalettes;
uint8_t PaletteIndex = 1;

const std::array<palette::RGBTriple, 10> ColourStops = {{
    {102, 205, 170},
    {32, 178, 170},
    {46, 139, 87},
    {34, 139, 34},
    {138, 171, 130},
    {187, 100, 53},
    {205, 133, 63},
    {199, 120, 38},
    {138, 31, 36},
    {189, 183, 107},
}};

namespace {

constexpr palette::RGBTriple TailFirst = {47, 79, 79};
constexpr palette::RGBTriple TailLast = {163, 148, 128};
constexpr uint16_t CrossFadeSteps = 32;

palette::RGBTriple EntryOf(const palette::PaletteBuf& p, int i) {
  const size_t at = 3u * static_cast<size_t>(i);
  return {p[at], p[at + 1], p[at + 2]};
}

// BT.601 luma, kept as a single-precision float as the palettes use it.
float Luminance(palette::RGBTriple c) {
  long double l = 0.299L * c.R + 0.587L * c.G + 0.114L * c.B;
  return static_cast<float>(l);
}

// The false-colour scale: dark purple, black, violet, blue, pale blue.
void FillLuminanceRamp(palette::PaletteBuf& ramp) {
  palette::GradientFill(ramp, 0, 96, 0, 96, 64, 0, 0, 0);
  palette::GradientFill(ramp, 64, 0, 0, 0, 128, 40, 0, 128);
  palette::GradientFill(ramp, 128, 40, 0, 128, 192, 0, 0, 255);
  palette::GradientFill(ramp, 192, 0, 0, 255, 255, 165, 165, 255);
}

}  // namespace

void BuildTerrainPalette() {
  palette::PaletteBuf& terrain = *TerrainPalettes[1];
  rtl::Write("Palette...");
  filesearch::DataFileName = std::string("landgnd") + ".pal";
  if (filesearch::FindDataFile(filesearch::DataFileName)) {
    rtl::WriteLn("file found...loading...");
    palette::LoadPalette(filesearch::DataFileName, terrain);
    return;
  }
  rtl::WriteLn("file not found...creating...");
  palette::SetPaletteEntry(terrain, 0, 0, 0, 0);
  palette::SetPaletteEntry(terrain, 2, 0, 128, 20);
  palette::SetPaletteEntry(terrain, 1, 0, 191, 255);
  for (int k = 0; k <= 8; ++k) {
    // Neighbouring ramps share their end entry, so every stop lands exactly.
    auto a = static_cast<uint16_t>(std::lrint(k / 9.0L * 252.0L) + 3);
    auto b = static_cast<uint16_t>(std::lrint((k + 1) / 9.0L * 252.0L) + 3);
    palette::GradientFillRGB(terrain, a, ColourStops[static_cast<size_t>(k)], b,
                             ColourStops[static_cast<size_t>(k + 1)]);
  }
}

void FillPaletteTail() {
  palette::PaletteBuf& terrain = *TerrainPalettes[1];
  int i = 255;
  while (EntryOf(terrain, i) == palette::RGBTriple{0, 0, 0} && i > 0) --i;
  if (i != 0 && i != 255) {
    palette::GradientFill(terrain, static_cast<uint16_t>(i + 1), TailFirst.R, TailFirst.G, TailFirst.B, 255,
                          TailLast.R, TailLast.G, TailLast.B);
  }
}

void BuildLuminancePalettes() {
  const palette::PaletteBuf& terrain = *TerrainPalettes[1];
  palette::PaletteBuf& grey = *TerrainPalettes[2];
  palette::PaletteBuf& falseColour = *TerrainPalettes[3];

  float lmax = 0.0f;
  for (int i = 0; i < 256; ++i) {
    float l = Luminance(EntryOf(terrain, i));
    if (l > lmax) lmax = l;
    auto g = static_cast<uint8_t>(std::lrint(static_cast<long double>(l)));
    palette::SetPaletteEntry(grey, static_cast<uint16_t>(i), g, g, g);
  }

  palette::PaletteBuf* ramp = nullptr;
  palette::NewPalette(ramp);
  FillLuminanceRamp(*ramp);
  for (int i = 0; i < 256; ++i) {
    float l = Luminance(EntryOf(terrain, i));
    // An all-black palette has no brightest entry to scale by: every entry
    // takes the bottom of the scale (0/0 has no value to give).
    int k = 0;
    if (lmax > 0.0f) k = static_cast<int>(std::trunc(static_cast<long double>(l) / lmax * 255.9999L));
    palette::RGBTriple c = EntryOf(*ramp, k);
    palette::SetPaletteEntry(falseColour, static_cast<uint16_t>(i), c.R, c.G, c.B);
  }
  palette::DisposePalette(ramp);

  palette::SetPaletteEntry(grey, 0, 0, 0, 0);
  palette::SetPaletteEntry(falseColour, 0, 0, 0, 0);
}

void CyclePalette() {
  const int next = PaletteIndex % 3 + 1;
  palette::CrossFadePalettes(*TerrainPalettes[PaletteIndex], *TerrainPalettes[next], CrossFadeSteps);
  PaletteIndex = static_cast<uint8_t>(next);
}

}  // namespace demo
