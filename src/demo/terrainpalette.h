// The three terrain palettes the viewer switches between while flying: the
// terrain colours (slot 1, from "landgnd.pal" or built from ten colour
// stops), and two derived from their brightness, grey (slot 2) and false
// colour (slot 3). Built once at start-up; only read during the flight.
#pragma once

#include <array>
#include <cstdint>

#include "palette/palette.h"

namespace demo {

// The three slots, numbered 1..3 as the program and its panel count them.
// The program allocates them with palette::NewPalette and disposes them.
struct PaletteSlots {
  std::array<palette::PaletteBuf*, 3> slots{};
  palette::PaletteBuf*& operator[](int slot) { return slots[static_cast<size_t>(slot - 1)]; }
  palette::PaletteBuf* operator[](int slot) const { return slots[static_cast<size_t>(slot - 1)]; }
};
extern PaletteSlots TerrainPalettes;
// Slot last put on screen by CyclePalette (1..3, starts at 1).
extern uint8_t PaletteIndex;

// Stop k of the built-in terrain palette stands at entry 3 + 28k.
extern const std::array<palette::RGBTriple, 10> ColourStops;

// Writes "Palette..." and fills slot 1 from the palette file, or from
// ColourStops when there is none; a bad file ends the program.
void BuildTerrainPalette();
// Replaces black entries at the top of slot 1 by a ramp from (47, 79, 79)
// to (163, 148, 128); a non-black entry 255 or an all-black 1..255 stays.
void FillPaletteTail();
// Fills slot 2 (grey) and slot 3 (false colour) from slot 1's luminance.
void BuildLuminancePalettes();
// Cross-fades the DAC from slot PaletteIndex to the next over 32 retraces
// and makes that slot the active one (1 -> 2 -> 3 -> 1).
void CyclePalette();

}  // namespace demo
