// The terrain store: a 1024 x 1024 map of two-byte cells (height, colour) in
// extended memory at TerrainBase, filled from the height and colour map files
// and read by the renderer one cell per ray sample, wrapping in both
// directions.
#pragma once

#include <cstdint>

#include "flatmem/flatmem.h"

namespace terrain {

constexpr uint32_t TerrainBytes = 1024 * 1024 * 2;

// Address of the locked 2048 KB block; set by the program sequence.
extern LinearAddr TerrainBase;
// One row of a map file; zero at start, kept from row to row and file to file.
extern uint8_t MapRowBuffer[1024];

// Loads "landtop.bm" into the height bytes, then "landgnd.bm" into the
// colour bytes, with the report lines. Returns false when a file was not
// found ("file not found...aborting..." written): the caller then goes on
// with its shutdown. A found file that cannot be read is a run-time error.
bool LoadTerrainMaps();
// Loads one map file into byte `plane - 1` of every cell (plane 1 or 2).
bool LoadMapFile(int plane);

// The cell at column x mod 1024, row y mod 1024: height in the low byte,
// colour in the high byte.
inline uint16_t ReadTerrainCell(int32_t x, int32_t y) {
  uint32_t index = ((static_cast<uint32_t>(y) & 1023u) << 10) | (static_cast<uint32_t>(x) & 1023u);
  return flatmem::PeekWord(TerrainBase + index * 2);
}

}  // namespace terrain
