// Inside the renderer: what its two marches share (render_sse2.cpp for
// processors with SSE2, render_scalar.cpp for the rest): the frame set-up,
// the choice and ray step of each column, and the table of block maxima that
// rules out runs of samples. Only the render module includes this.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "render/render.h"

namespace render::internal {

// Bytes per line of a plane in the planar modes.
constexpr int LineBytes = 80;
// The planar modes have at most 480 lines; a column buffer holds them all.
constexpr int MaxRows = 480;

inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The highest height of the map over squares of 2^s cells, s = 4 to 10:
// level s holds, for every block (bx, by) of side 2^s, the highest cell of
// the four blocks (bx..bx+1, by..by+1), wrapping round the map. Any box of
// cells no wider than 2^s in either direction lies under one entry of
// level s, so a run of ray samples is bounded by a single load.
constexpr int FirstLevel = 4;
constexpr int LastLevel = 10;
constexpr int LevelStart(int s) {
  int start = 0;
  for (int k = FirstLevel; k < s; ++k) start += (1024 >> k) * (1024 >> k);
  return start;
}
constexpr int MaximaBytes = LevelStart(LastLevel + 1);
extern uint8_t Maxima[MaximaBytes];
// LevelStart of every level, for the run test: one load instead of a loop
// where the level is known only at run time.
struct LevelStarts {
  int at[LastLevel + 1];
};
constexpr LevelStarts MakeLevelStarts() {
  LevelStarts l{};
  for (int s = FirstLevel; s <= LastLevel; ++s) l.at[s] = LevelStart(s);
  return l;
}
inline constexpr LevelStarts Levels = MakeLevelStarts();

// Fills `blocks` (64 x 64, row by row) with the highest height of each block
// of 16 x 16 cells of `map`; each march has its own form.
using BlockScan = void (*)(const uint8_t* map, uint8_t* blocks);

// The highest cell under the box of cells [x0, x1] x [y0, y1] (integer parts
// of positions on an unwrapped map; the map repeats every 1024 cells).
inline uint32_t HighestIn(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  const uint32_t wide = static_cast<uint32_t>(std::max(x1 - x0, y1 - y0));
  const int s = std::clamp(static_cast<int>(std::bit_width(wide)), FirstLevel, LastLevel);
  const int32_t mask = (1024 >> s) - 1;
  return Maxima[Levels.at[s] + (((y0 >> s) & mask) << (10 - s)) + ((x0 >> s) & mask)];
}

// One ray: position and step (Fixed16 map cells, wrapping at 32 bits).
struct Ray {
  uint32_t x, y, stepX, stepY;
};

// What a column needs to rule out runs of samples: the signed eye height
// and horizon row of the column, valid only when no 16-bit sum of the
// projection can wrap for any height, so that a higher cell never lands
// lower on the screen.
struct Skip {
  bool on;
  int32_t eye;
  int32_t rowOffset;
};

// A run of samples stays short while terrain keeps drawing (a failed test
// costs little) and doubles while it is hidden.
constexpr int MinRun = 8;

// The run test of both marches: how many samples from `i` (before `end`)
// to draw next. A run that `hidden(i, n)` rules out moves the ray past it,
// `i` grows by its length and the next run doubles (up to `growth`); a run
// that fails the test is halved down to MinRun. 0: ask again.
template <class Hidden>
inline int NextRun(const Skip& skip, int near, int growth, int end, int& i, int& run, Ray& ray, Hidden hidden) {
  int n = end - i;
  if (!skip.on || i < near) return n;
  n = std::min(n, run);
  if (hidden(i, n)) {
    ray.x += ray.stepX * static_cast<uint32_t>(n);
    ray.y += ray.stepY * static_cast<uint32_t>(n);
    i += n;
    run = std::min(2 * run, growth);
    return 0;
  }
  if (n > MinRun) {
    run = std::max(MinRun, n / 2);
    return 0;
  }
  return n;
}

// What every column of one frame shares.
struct Frame {
  uint32_t lines;      // rows of the page (at most MaxRows)
  uint8_t detail;      // DetailLevel
  uint16_t eye;        // integer part of EyeHeight
  uint32_t pageStart;  // offset of the page in each plane
  const uint8_t* map;  // the terrain store
  // Runs may be ruled out (see BeginFrame); the projected rise of heights
  // 0 and 255 at the nearest and farthest sample lies in [lowest, highest].
  bool monotonic;
  int32_t lowest, highest;
};

// Frame set-up: TiltStep, RowOffset of column 0, and the frame's shared
// values; rescans the block maxima with `scan` when the map has changed
// and this frame reads it.
Frame BeginFrame(uint8_t page, BlockScan scan);

// Plane mask of column x at detail level `detail`; 0 when it is not drawn.
inline uint8_t ColumnMask(uint8_t detail, int x) {
  switch (detail) {
    case 1: return PlaneMaskTable[x & 3];
    case 2: return (x & 1) != 0 ? 0 : (x & 3) == 0 ? 3 : 12;
    case 4: return (x & 3) != 0 ? 0 : 15;
    default: return 0;
  }
}

// Round(product / 16384) with ties to even, exactly as the division in
// extended precision followed by Round gives it (the quotient is exact).
inline int32_t RoundQuarterStep(int32_t product) {
  int32_t quotient = product >> 14;
  const int32_t rest = product & 0x3FFF;
  if (rest > 0x2000 || (rest == 0x2000 && (quotient & 1) != 0)) ++quotient;
  return quotient;
}

// The first ray of column x: from the camera, one cell's step along the
// column's direction.
inline Ray ColumnRay(int x) {
  const uint32_t a = ((static_cast<uint32_t>(ColumnAngle[x]) + static_cast<uint32_t>(Heading)) >> 16) & 1023;
  const int32_t stepX = RoundQuarterStep(CosSinTable[a].Cos * ColumnScale[x]);
  const int32_t stepY = RoundQuarterStep(CosSinTable[a].Sin * ColumnScale[x]);
  return Ray{static_cast<uint32_t>(PosX), static_cast<uint32_t>(PosY), static_cast<uint32_t>(stepX),
             static_cast<uint32_t>(stepY)};
}

// The skip of a column whose horizon row is `rowOffset`.
inline Skip ColumnSkip(const Frame& frame, int32_t rowOffset) {
  return Skip{frame.monotonic && rowOffset + frame.lowest >= -32768 && rowOffset + frame.highest <= 32767,
              static_cast<int16_t>(frame.eye), rowOffset};
}

// Samples nearer than this many steps of the first segment are never
// tested: there the map's cells lie close together and mostly in cache, so
// fetching them costs less than a test, and the columns march in step.
// Measured best at four segments (320 cells) at 320 x 200 and three (384
// cells) at 320 x 400, where the far samples miss the cache.
constexpr int NearDistance = 384;
// The samples of the whole segments that end within NearDistance.
int NearSamples();

}  // namespace render::internal
