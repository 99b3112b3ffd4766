// The voxel column renderer: casts one ray per drawn screen column across the
// terrain store, front to back, and fills the column of a hidden page bottom
// up, then the sky above it. Owns its lookup tables and the camera state it
// reads; it never waits for retrace and never moves the display start.
#pragma once

#include <cstdint>

namespace render {

// The camera (Fixed16, 65536 = 1.0). Written by the program sequence, the
// frame loop and the flight path store; read here and by the info panel.
extern int32_t PosX;       // map column, cells (the map repeats every 1024)
extern int32_t PosY;       // map row, cells
extern int32_t Heading;    // 1024 angle units per turn; 0 looks along +column
extern int32_t EyeHeight;  // height units; only the integer part is used
extern int32_t TurnRate;   // also tilts the horizon
extern int32_t Horizon;    // screen row of the horizon at the centre column
// 1, 2 or 4 screen pixels per cast ray; any other value draws nothing.
extern uint8_t DetailLevel;

constexpr int ScreenColumns = 320;
constexpr int AngleUnits = 1024;
constexpr int MaxPages = 3;
// The largest DepthSteps of the build profiles.
constexpr int MaxDepthSteps = 360;
// Palette index of the sky.
constexpr uint8_t SkyColour = 1;

// One entry of CosSinTable, both scaled by 32768.
struct CosSin {
  int32_t Cos;
  int32_t Sin;
};

// Built once by BuildRenderTables; read-only afterwards.
extern CosSin CosSinTable[AngleUnits];
// Direction of column x relative to Heading, Fixed16 angle units.
extern int32_t ColumnAngle[ScreenColumns];
// 32768 / cos(column angle): the step that advances one cell along Heading.
extern int32_t ColumnScale[ScreenColumns];
// VertExag / z for each sample; DepthSteps + 1 entries are built.
extern int16_t DepthTable[MaxDepthSteps + 1];
// Plane mask of pixel x mod 4 of a byte.
extern const uint8_t PlaneMaskTable[4];

// SkyRows[p][x]: rows at the top of column x of page p that already hold the
// sky colour. Set to ScreenLines after the pages are filled with sky, reset
// to 0 by the frame loop before it draws text on a page, updated here for
// every drawn column.
extern uint16_t SkyRows[MaxPages][ScreenColumns];

// Horizon row of the current column (Fixed16) and its change per column;
// left as they stand after the last column of the last frame.
extern int32_t RowOffset;
extern int32_t TiltStep;

// Start-up, before the mode set: CosSinTable, ColumnAngle, ColumnScale, then
// BuildDepthTable(VertExag of the profile). Also does TerrainChanged.
void BuildRenderTables();
// The renderer keeps the highest height of each block of the terrain map
// to skip ray samples that cannot show; the next RenderTerrain rescans the
// map (a few milliseconds). Whoever writes the map after BuildRenderTables
// calls this before the next frame.
void TerrainChanged();
// Fills DepthTable for the profile's DepthSteps and StepGrowth; `vertExag`
// is the 16-bit VertExag word zero-extended.
void BuildDepthTable(int32_t vertExag);
// Draws the current camera's view into display page `page` (0..2) of the
// current planar mode and updates SkyRows[page]. Sets the plane mask once
// before each drawn column; leaves the mask as the last column set it.
void RenderTerrain(uint8_t page);

}  // namespace render
