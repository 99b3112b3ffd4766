// The voxel column renderer and its tables. Each drawn column is marched
// front to back into a small column buffer (branch-free per sample), then
// the buffer and the new sky rows are copied into the page in one pass per
// selected plane, straight into plane memory under the current map mask.
#include "render/render.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "flatmem/flatmem.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "profile/profile.h"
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

namespace {

constexpr long double TwoPi = 6.283185307179586232L;
constexpr int LineBytes = 80;

int32_t RoundToInt(long double v) { return static_cast<int32_t>(std::nearbyint(v)); }
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Colours of the rows of the column being drawn, indexed by screen row. The
// span fill stores whole 16-byte blocks ending at the old column top, so up
// to 15 bytes in front of row 0 may be written: that is what Pad is for.
constexpr int Pad = 16;
alignas(64) uint8_t ColumnBuffer[Pad + 512 + 16];

// Marches one ray: returns the final column top and leaves the colours of
// rows [top, lines) in ColumnBuffer. The fill of buffer rows above the new
// top is harmless (later samples or the sky overwrite what is used), which
// lets every sample store unconditionally; only a span longer than 16 rows
// loops, and that happens for a few near samples per column.
uint32_t MarchColumn(uint32_t rayX, uint32_t rayY, uint32_t stepX, uint32_t stepY, uint32_t lines,
                     uint16_t eye, uint16_t rowOffset) {
  const uint8_t* const map = flatmem::Linear() + terrain::TerrainBase;
  uint8_t* const rows = ColumnBuffer + Pad;
  const uint32_t baseX = stepX;
  const uint32_t baseY = stepY;
  const int steps = profile::DepthSteps;
  const int growth = profile::StepGrowth;
  uint32_t top = lines;
  int i = 0;
  while (i < steps) {
    const int end = steps - i > growth ? i + growth : steps;
    for (; i < end; ++i) {
      uint16_t cell;
      std::memcpy(&cell, map + (((rayY >> 5) & 0x1FF800u) | ((rayX >> 15) & 0x7FEu)), 2);
      const int32_t diff = static_cast<int16_t>(eye - (cell & 0xFF));
      const int32_t product = DepthTable[i] * diff;
      int32_t row = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(product) >> 8) + rowOffset);
      row = row < 0 ? 0 : row;
      const uint32_t newTop = static_cast<uint32_t>(row) < top ? static_cast<uint32_t>(row) : top;
      const __m128i colour = _mm_set1_epi8(static_cast<char>(cell >> 8));
      int32_t fillEnd = static_cast<int32_t>(top);
      do {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + fillEnd - 16), colour);
        fillEnd -= 16;
      } while (fillEnd > static_cast<int32_t>(newTop));
      top = newTop;
      if (top == 0) return 0;
      rayX += stepX;
      rayY += stepY;
    }
    // The step grows after every StepGrowth samples, before the ray moves on.
    stepX += baseX;
    stepY += baseY;
    rayX += baseX;
    rayY += baseY;
  }
  return top;
}

// Copies rows [top, lines) of the column buffer and the sky rows
// [sky, top) into one plane column starting at `column` (row 0).
void StoreColumn(uint8_t* column, uint32_t top, uint32_t sky, uint32_t lines) {
  const uint8_t* rows = ColumnBuffer + Pad;
  for (uint32_t r = top; r < lines; ++r) column[r * LineBytes] = rows[r];
  for (uint32_t r = sky; r < top; ++r) column[r * LineBytes] = SkyColour;
}

// The same stores at 16-bit offsets that wrap inside the 64 KB planes, for a
// page that runs past the end of video memory.
void StoreColumnWrapped(uint8_t* plane, uint32_t start, uint32_t top, uint32_t sky, uint32_t lines) {
  const uint8_t* rows = ColumnBuffer + Pad;
  for (uint32_t r = top; r < lines; ++r) plane[static_cast<uint16_t>(start + r * LineBytes)] = rows[r];
  for (uint32_t r = sky; r < top; ++r) plane[static_cast<uint16_t>(start + r * LineBytes)] = SkyColour;
}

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

void RenderTerrain(uint8_t page) {
  const uint32_t lines = modex::ScreenLines;
  const int32_t t = static_cast<int32_t>(-static_cast<uint32_t>(TurnRate) * static_cast<uint32_t>(profile::BankFactor)) / 100;
  TiltStep = static_cast<int32_t>(-static_cast<uint32_t>(t)) / 160;
  RowOffset = WrapAdd(t, Horizon);

  const uint8_t detail = DetailLevel;
  const uint16_t eye = static_cast<uint16_t>(EyeHeight >> 16);
  const uint32_t pageStart = static_cast<uint32_t>(page) * modex::PageBytes;
  const bool pageFits = lines > 0 && pageStart + lines * LineBytes <= pc::PlaneBytes;
  uint8_t* const planes = pc::Planes();

  for (int x = 0; x < ScreenColumns; ++x) {
    uint8_t mask = 0;
    if (detail == 1) {
      mask = PlaneMaskTable[x & 3];
    } else if (detail == 2) {
      if ((x & 1) == 0) mask = (x & 3) == 0 ? 3 : 12;
    } else if (detail == 4) {
      if ((x & 3) == 0) mask = 15;
    }
    if (mask != 0 && lines > 0) {
      modex::SetPlaneMask(mask);
      const uint32_t a = ((static_cast<uint32_t>(ColumnAngle[x]) + static_cast<uint32_t>(Heading)) >> 16) & 1023;
      const int32_t stepX = RoundToInt(static_cast<long double>(CosSinTable[a].Cos * ColumnScale[x]) / 16384.0L);
      const int32_t stepY = RoundToInt(static_cast<long double>(CosSinTable[a].Sin * ColumnScale[x]) / 16384.0L);
      const uint32_t top = MarchColumn(static_cast<uint32_t>(PosX), static_cast<uint32_t>(PosY),
                                       static_cast<uint32_t>(stepX), static_cast<uint32_t>(stepY), lines, eye,
                                       static_cast<uint16_t>(RowOffset >> 16));
      uint16_t& sky = SkyRows[page][x];
      const uint32_t skyFrom = sky < top ? sky : top;
      // Whatever the mask register holds now is what a byte store reaches.
      const uint8_t planeMask = pc::MapMask();
      const uint32_t start = pageStart + static_cast<uint32_t>(x >> 2);
      for (int p = 0; p < 4; ++p) {
        if ((planeMask & (1 << p)) == 0) continue;
        uint8_t* plane = planes + p * pc::PlaneBytes;
        if (pageFits) {
          StoreColumn(plane + start, top, skyFrom, lines);
        } else {
          StoreColumnWrapped(plane, start, top, skyFrom, lines);
        }
      }
      sky = static_cast<uint16_t>(top);
    }
    RowOffset = WrapAdd(RowOffset, TiltStep);
  }
}

}  // namespace render
