// A plainly written second renderer for the tests and the benchmark: every
// step as the frame and column algorithm states it, one masked byte store per
// pixel through the A000h window. It shares the tables and the camera with
// the real renderer and is kept out of the render library on purpose.
#pragma once

#include <cmath>
#include <cstdint>

#include "modex/modex.h"
#include "pc/pc.h"
#include "profile/profile.h"
#include "render/render.h"
#include "terrain/terrain.h"

namespace render_reference {

// Sequencer map mask through the index/data pair, without going through
// modex, so that a fault there cannot hide the same fault here.
inline void SetMask(uint8_t mask) { pc::OutWord(0x3C4, static_cast<uint16_t>((mask << 8) | 0x02)); }

inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Same contract as render::RenderTerrain.
inline void RenderTerrain(uint8_t page) {
  using namespace render;
  const uint16_t lines = modex::ScreenLines;
  int32_t t = Wrap32(-static_cast<int64_t>(TurnRate) * profile::BankFactor) / 100;
  TiltStep = Wrap32(-static_cast<int64_t>(t)) / 160;
  RowOffset = Wrap32(static_cast<int64_t>(t) + Horizon);

  for (int x = 0; x < ScreenColumns; ++x) {
    bool drawn = false;
    uint8_t mask = 0;
    switch (DetailLevel) {
      case 1: drawn = true; mask = PlaneMaskTable[x % 4]; break;
      case 2: drawn = x % 2 == 0; mask = x % 4 == 0 ? 3 : 12; break;
      case 4: drawn = x % 4 == 0; mask = 15; break;
      default: break;
    }
    if (drawn) {
      SetMask(mask);
      uint16_t columnTop = lines;
      int32_t rayX = PosX;
      int32_t rayY = PosY;
      uint32_t a = ((static_cast<uint32_t>(ColumnAngle[x]) + static_cast<uint32_t>(Heading)) >> 16) & 1023;
      int32_t stepX = static_cast<int32_t>(
          std::nearbyint(static_cast<long double>(CosSinTable[a].Cos * ColumnScale[x]) / 16384.0L));
      int32_t stepY = static_cast<int32_t>(
          std::nearbyint(static_cast<long double>(CosSinTable[a].Sin * ColumnScale[x]) / 16384.0L));
      const int32_t baseStepX = stepX;
      const int32_t baseStepY = stepY;
      uint16_t writePos = static_cast<uint16_t>(page * modex::PageBytes + (lines - 1) * 80 + x / 4);
      bool full = false;
      for (int i = 0; i < profile::DepthSteps && !full; ++i) {
        uint16_t cell = terrain::ReadTerrainCell(rayX >> 16, rayY >> 16);
        uint8_t h = static_cast<uint8_t>(cell);
        uint8_t c = static_cast<uint8_t>(cell >> 8);
        int16_t diff = static_cast<int16_t>((EyeHeight >> 16) - h);
        int32_t product = DepthTable[i] * diff;
        int16_t row = static_cast<int16_t>(static_cast<uint16_t>(product >> 8) +
                                           static_cast<uint16_t>(RowOffset >> 16));
        if (row < 0) row = 0;
        if (row < columnTop) {
          for (int n = columnTop - row; n > 0; --n) {
            pc::StoreVideo8(writePos, c);
            writePos = static_cast<uint16_t>(writePos - 80);
          }
          columnTop = static_cast<uint16_t>(row);
          if (row == 0) {
            SkyRows[page][x] = 0;
            full = true;
            break;
          }
        }
        if ((i + 1) % profile::StepGrowth == 0) {
          stepX = Wrap32(static_cast<int64_t>(stepX) + baseStepX);
          stepY = Wrap32(static_cast<int64_t>(stepY) + baseStepY);
        }
        rayX = Wrap32(static_cast<int64_t>(rayX) + stepX);
        rayY = Wrap32(static_cast<int64_t>(rayY) + stepY);
      }
      if (!full) {
        if (columnTop > SkyRows[page][x]) {
          for (int n = columnTop - SkyRows[page][x]; n > 0; --n) {
            pc::StoreVideo8(writePos, SkyColour);
            writePos = static_cast<uint16_t>(writePos - 80);
          }
        }
        SkyRows[page][x] = columnTop;
      }
    }
    RowOffset = Wrap32(static_cast<int64_t>(RowOffset) + TiltStep);
  }
}

}  // namespace render_reference
