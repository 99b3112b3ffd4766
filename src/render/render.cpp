// The voxel column renderer and its tables. Each drawn column is marched
// front to back into a small column buffer (branch-free per sample), passing
// over runs of samples that a table of block maxima of the map shows cannot
// rise above the column top; then the buffer and the new sky rows are copied
// into the page in one pass per selected plane, under the current map mask.
#include "render/render.h"

#include <algorithm>
#include <bit>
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
// Round(product / 16384) with ties to even, exactly as the division in
// extended precision followed by Round gives it (the quotient is exact).
int32_t RoundQuarterStep(int32_t product) {
  int32_t quotient = product >> 14;
  const int32_t rest = product & 0x3FFF;
  if (rest > 0x2000 || (rest == 0x2000 && (quotient & 1) != 0)) ++quotient;
  return quotient;
}
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The planar modes have at most 480 lines; a column buffer holds them all.
constexpr int MaxRows = 480;
// Columns are marched one by one in screen order but reach video memory in
// blocks of 64 (16 bytes of each plane row): the block's 16 columns of one
// plane are transposed and stored as whole 16-byte row pieces, so a row's
// cache line is filled once instead of once per column.
constexpr int BlockColumns = 64;
// The span and sky fills store whole 16-byte pieces ending at the old
// column top, so up to 15 bytes in front of row 0 may be written: Pad.
constexpr int Pad = 16;
constexpr int SlotBytes = Pad + MaxRows + 32;

// Column buffers of the current block: slot s holds column x0 + s, indexed
// by screen row (from Pad on). Rows [SlotStart[s], lines) are to be stored
// into the planes of SlotMask[s]; a mask of 0 marks a column not drawn.
alignas(64) uint8_t Slots[BlockColumns][SlotBytes];
uint16_t SlotStart[BlockColumns];
uint8_t SlotMask[BlockColumns];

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
alignas(64) uint8_t Maxima[LevelStart(LastLevel + 1)];
// The map the maxima describe; empty until the first frame after
// BuildRenderTables or TerrainChanged scans it.
const uint8_t* MaximaMap = nullptr;

void BuildMaxima(const uint8_t* map) {
  // Plain block maxima of side 16, then each level from the one below. A
  // block row is 16 map rows of 32 bytes; the height is the low byte of
  // each 16-bit cell.
  uint8_t plain[LevelStart(LastLevel + 1)] = {};
  for (uint32_t by = 0; by < 64; ++by) {
    __m128i high[64];
    for (__m128i& h : high) h = _mm_setzero_si128();
    for (uint32_t y = 16 * by; y < 16 * by + 16; ++y) {
      const uint8_t* row = map + y * 2048;
      for (int bx = 0; bx < 64; ++bx) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32 * bx));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32 * bx + 16));
        high[bx] = _mm_max_epu8(high[bx], _mm_max_epu8(a, b));
      }
    }
    for (int bx = 0; bx < 64; ++bx) {
      __m128i h = _mm_and_si128(high[bx], _mm_set1_epi16(0xFF));
      h = _mm_max_epi16(h, _mm_srli_si128(h, 8));
      h = _mm_max_epi16(h, _mm_srli_si128(h, 4));
      h = _mm_max_epi16(h, _mm_srli_si128(h, 2));
      plain[by * 64 + bx] = static_cast<uint8_t>(_mm_cvtsi128_si32(h));
    }
  }
  for (int s = FirstLevel + 1; s <= LastLevel; ++s) {
    const int n = 1024 >> s;
    const uint8_t* below = plain + LevelStart(s - 1);
    uint8_t* level = plain + LevelStart(s);
    for (int by = 0; by < n; ++by) {
      for (int bx = 0; bx < n; ++bx) {
        const uint8_t* b = below + (2 * by) * (2 * n) + 2 * bx;
        level[by * n + bx] = std::max({b[0], b[1], b[2 * n], b[2 * n + 1]});
      }
    }
  }
  for (int s = FirstLevel; s <= LastLevel; ++s) {
    const int n = 1024 >> s;
    const uint8_t* level = plain + LevelStart(s);
    for (int by = 0; by < n; ++by) {
      for (int bx = 0; bx < n; ++bx) {
        const int bx1 = (bx + 1) & (n - 1), by1 = (by + 1) & (n - 1);
        Maxima[LevelStart(s) + by * n + bx] = std::max(
            {level[by * n + bx], level[by * n + bx1], level[by1 * n + bx], level[by1 * n + bx1]});
      }
    }
  }
  MaximaMap = map;
}

// The highest cell under the box of cells [x0, x1] x [y0, y1] (integer parts
// of positions on an unwrapped map; the map repeats every 1024 cells).
uint32_t HighestIn(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  const uint32_t wide = static_cast<uint32_t>(std::max(x1 - x0, y1 - y0));
  const int s = std::clamp(static_cast<int>(std::bit_width(wide)), FirstLevel, LastLevel);
  const int32_t mask = (1024 >> s) - 1;
  return Maxima[LevelStart(s) + (((y0 >> s) & mask) << (10 - s)) + ((x0 >> s) & mask)];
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

// One drawn column between segments of its march: the ray where the next
// segment starts, the step it grows by, and the column top so far.
struct Column {
  uint8_t* rows;
  Ray ray;
  uint32_t baseX, baseY;
  uint32_t top;
  uint16_t rowOffset;
  Skip skip;
  int x;
  int slot;
};

// A run of samples stays short while terrain keeps drawing (a failed test
// costs little) and doubles while it is hidden.
constexpr int MinRun = 8;

// Samples nearer than this many steps of the first segment are never
// tested: there the map's cells lie close together and mostly in cache, so
// fetching them costs less than a test, and the columns march in step.
// Measured best at four segments (320 cells) at 320 x 200 and three (384
// cells) at 320 x 400, where the far samples miss the cache.
constexpr int NearDistance = 384;

// The samples of the whole segments that end within NearDistance.
int NearSamples() {
  const int steps = profile::DepthSteps;
  const int growth = profile::StepGrowth;
  int samples = 0;
  for (int distance = 0, step = 1; samples < steps; ++step) {
    distance += step * growth;
    if (distance > NearDistance) break;
    samples += growth;
  }
  return std::min(samples, steps);
}

// The map cell under a ray, which then moves on by one step.
inline uint16_t FetchCell(const uint8_t* map, Ray& ray) {
  uint16_t cell;
  std::memcpy(&cell, map + (((ray.y >> 5) & 0x1FF800u) | ((ray.x >> 15) & 0x7FEu)), 2);
  ray.x += ray.stepX;
  ray.y += ray.stepY;
  return cell;
}

// Projects one sample and fills its span of rows up to the old top; returns
// the new top. The fill of buffer rows above the new top is harmless (later
// samples or the sky overwrite what is used), which lets every sample store
// unconditionally; only a span longer than 16 rows loops, and that happens
// for a few near samples per column. At a top of 0 the store lands in the
// pad in front of row 0.
inline uint32_t DrawSample(uint8_t* rows, uint32_t cell, int32_t depth, uint16_t eye, uint16_t rowOffset,
                           uint32_t top) {
  const int32_t diff = static_cast<int16_t>(eye - (cell & 0xFF));
  const int32_t product = depth * diff;
  int32_t row = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(product) >> 8) + rowOffset);
  row = row < 0 ? 0 : row;
  const uint32_t newTop = static_cast<uint32_t>(row) < top ? static_cast<uint32_t>(row) : top;
  const __m128i colour = _mm_set1_epi8(static_cast<char>(cell >> 8));
  int32_t fillEnd = static_cast<int32_t>(top);
  do {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + fillEnd - 16), colour);
    fillEnd -= 16;
  } while (fillEnd > static_cast<int32_t>(newTop));
  return newTop;
}

// The marches are built twice on x86-64 with GCC, for the baseline processor
// and for x86-64-v3 (AVX2, BMI2, FMA), and the loader picks one; elsewhere
// (WebAssembly, other compilers) the same source is built once.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#define RENDER_KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v3", "default"), flatten))
#else
#define RENDER_KERNEL_CLONES
#endif

// Marches one column from sample `from` (the first of a segment, where its
// ray stands) to the end or until it is full, testing runs from sample
// `near` on; leaves its final top in `col.top` and the colours of rows
// [top, lines) in its buffer.
RENDER_KERNEL_CLONES
void MarchColumn(Column& col, int from, int near) {
  const uint8_t* const map = flatmem::Linear() + terrain::TerrainBase;
  Ray ray = col.ray;
  uint8_t* const rows = col.rows;
  const uint16_t eye = static_cast<uint16_t>(col.skip.eye);
  const uint16_t rowOffset = col.rowOffset;
  const Skip skip = col.skip;
  const int steps = profile::DepthSteps;
  const int growth = profile::StepGrowth;
  uint32_t top = col.top;

  // Samples [i, end) of one segment of constant step: first the cells are
  // fetched (independent loads, so many map cache misses are in flight at
  // once), then they are projected. True when the column is full.
  uint16_t cells[MaxDepthSteps];
  auto draw = [&](int i, int end) {
    for (int j = i; j < end; ++j) cells[j] = FetchCell(map, ray);
    for (; i < end; ++i) {
      top = DrawSample(rows, cells[i], DepthTable[i], eye, rowOffset, top);
      if (top == 0) return true;
    }
    return false;
  };
  // True when no sample of [i, i + n) can rise above the column top: the
  // highest cell under the run, at the depth where it would stand highest
  // (the run's last sample for cells below the eye, its first above).
  auto hidden = [&](int i, int n) {
    const int64_t x0 = ray.x, y0 = ray.y;
    const int64_t x1 = x0 + static_cast<int64_t>(static_cast<int32_t>(ray.stepX)) * (n - 1);
    const int64_t y1 = y0 + static_cast<int64_t>(static_cast<int32_t>(ray.stepY)) * (n - 1);
    const uint32_t high = HighestIn(static_cast<int32_t>(std::min(x0, x1) >> 16), static_cast<int32_t>(std::max(x0, x1) >> 16),
                                    static_cast<int32_t>(std::min(y0, y1) >> 16), static_cast<int32_t>(std::max(y0, y1) >> 16));
    const int32_t diff = skip.eye - static_cast<int32_t>(high);
    const int32_t depth = DepthTable[diff >= 0 ? i + n - 1 : i];
    return ((depth * diff) >> 8) + skip.rowOffset >= static_cast<int32_t>(top);
  };

  // Samples before `near` are never tested (see NearDistance).
  int run = MinRun;
  for (int i = from; i < steps;) {
    const int end = steps - i > growth ? i + growth : steps;
    while (i < end) {
      int n = end - i;
      if (skip.on && i >= near) {
        n = std::min(n, run);
        if (hidden(i, n)) {
          ray.x += ray.stepX * static_cast<uint32_t>(n);
          ray.y += ray.stepY * static_cast<uint32_t>(n);
          i += n;
          run = std::min(2 * run, growth);
          continue;
        }
        if (n > MinRun) {
          run = std::max(MinRun, n / 2);
          continue;
        }
      }
      if (draw(i, i + n)) {
        col.top = 0;
        return;
      }
      i += n;
    }
    // The step grows after every StepGrowth samples, before the ray moves on.
    ray.stepX += col.baseX;
    ray.stepY += col.baseY;
    ray.x += col.baseX;
    ray.y += col.baseY;
  }
  col.top = top;
}

// Marches four columns through their first `near` samples together, sample
// by sample: each column's span fill waits on its own top, so interleaving
// four independent columns keeps the processor busy. Each then continues
// alone, where the skip makes columns take different paths.
RENDER_KERNEL_CLONES
void MarchFourColumns(Column cols[4], int near) {
  const uint8_t* const map = flatmem::Linear() + terrain::TerrainBase;
  const int growth = profile::StepGrowth;
  const uint16_t eye = static_cast<uint16_t>(cols[0].skip.eye);
  uint16_t cells[4][MaxDepthSteps];
  uint8_t* rows[4];
  uint16_t rowOffset[4];
  uint32_t top[4];
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    Column& col = cols[c];
    for (int i = 0; i < near; i += growth) {
      const int end = std::min(i + growth, near);
      for (int j = i; j < end; ++j) cells[c][j] = FetchCell(map, col.ray);
      col.ray.stepX += col.baseX;
      col.ray.stepY += col.baseY;
      col.ray.x += col.baseX;
      col.ray.y += col.baseY;
    }
    rows[c] = col.rows;
    rowOffset[c] = col.rowOffset;
    top[c] = col.top;
  }
  for (int j = 0; j < near; ++j) {
    const int32_t depth = DepthTable[j];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) top[c] = DrawSample(rows[c], cells[c][j], depth, eye, rowOffset[c], top[c]);
    if ((top[0] | top[1] | top[2] | top[3]) == 0) break;
  }
  for (int c = 0; c < 4; ++c) {
    cols[c].top = top[c];
    if (top[c] != 0 && near < profile::DepthSteps) MarchColumn(cols[c], near, near);
  }
}

// Sky colour into rows [from, top) of a column buffer (and possibly some
// rows above `from`, which are never stored).
void FillSky(uint8_t* rows, uint32_t from, uint32_t top) {
  const __m128i sky = _mm_set1_epi8(static_cast<char>(SkyColour));
  int32_t fillEnd = static_cast<int32_t>(top);
  while (fillEnd > static_cast<int32_t>(from)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + fillEnd - 16), sky);
    fillEnd -= 16;
  }
}

// Rows [start, lines) of a column buffer into one plane column whose row 0
// is at 16-bit offset `offset`; offsets wrap inside the 64 KB plane, as the
// stores through the A000h window do for a page past the end of memory.
void StoreColumn(uint8_t* plane, uint32_t offset, const uint8_t* rows, uint32_t start, uint32_t lines) {
  if (offset + lines * LineBytes <= pc::PlaneBytes) {
    uint8_t* column = plane + offset;
    for (uint32_t r = start; r < lines; ++r) column[r * LineBytes] = rows[r];
  } else {
    for (uint32_t r = start; r < lines; ++r) plane[static_cast<uint16_t>(offset + r * LineBytes)] = rows[r];
  }
}

// 16 x 16 byte transpose: v[k] holds 16 rows of column k; afterwards v[j]
// holds row j of the 16 columns.
void Transpose16(__m128i v[16]) {
  __m128i a[16], b[16];
  for (int k = 0; k < 8; ++k) {
    a[k] = _mm_unpacklo_epi8(v[2 * k], v[2 * k + 1]);
    a[k + 8] = _mm_unpackhi_epi8(v[2 * k], v[2 * k + 1]);
  }
  for (int h = 0; h < 16; h += 8) {
    for (int m = 0; m < 4; ++m) {
      b[h + m] = _mm_unpacklo_epi16(a[h + 2 * m], a[h + 2 * m + 1]);
      b[h + m + 4] = _mm_unpackhi_epi16(a[h + 2 * m], a[h + 2 * m + 1]);
    }
  }
  for (int g = 0; g < 16; g += 4) {
    for (int n = 0; n < 2; ++n) {
      a[g + n] = _mm_unpacklo_epi32(b[g + 2 * n], b[g + 2 * n + 1]);
      a[g + n + 2] = _mm_unpackhi_epi32(b[g + 2 * n], b[g + 2 * n + 1]);
    }
  }
  for (int g = 0; g < 16; g += 2) {
    v[g] = _mm_unpacklo_epi64(a[g], a[g + 1]);
    v[g + 1] = _mm_unpackhi_epi64(a[g], a[g + 1]);
  }
}

// Stores the block's columns that write plane `plane`: byte k of each row
// comes from the slot of the column that selected this plane for byte k.
// Rows below every column's start are left alone; rows where only some
// columns start are merged with what the plane holds.
void StorePlaneOfBlock(uint8_t* planeRows, const int owner[16], uint32_t lines) {
  int16_t starts[16];
  int32_t minStart = static_cast<int32_t>(lines);
  int32_t maxStart = 0;
  for (int k = 0; k < 16; ++k) {
    starts[k] = static_cast<int16_t>(owner[k] < 0 ? lines : SlotStart[owner[k]]);
    minStart = std::min<int32_t>(minStart, starts[k]);
    maxStart = std::max<int32_t>(maxStart, starts[k]);
  }
  if (minStart >= static_cast<int32_t>(lines)) return;
  __m128i startsLo, startsHi;
  std::memcpy(&startsLo, starts, 16);
  std::memcpy(&startsHi, starts + 8, 16);
  const uint8_t* src[16];
  for (int k = 0; k < 16; ++k) src[k] = Slots[owner[k] < 0 ? 0 : owner[k]] + Pad;

  for (int32_t r0 = static_cast<int32_t>(lines) - 16;; r0 -= 16) {
    __m128i v[16];
    for (int k = 0; k < 16; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[k] + r0));
    Transpose16(v);
    for (int j = 0; j < 16; ++j) {
      const int32_t r = r0 + j;
      if (r < minStart) continue;
      __m128i* dst = reinterpret_cast<__m128i*>(planeRows + r * LineBytes);
      if (r >= maxStart) {
        _mm_storeu_si128(dst, v[j]);
      } else {
        const __m128i next = _mm_set1_epi16(static_cast<int16_t>(r + 1));
        const __m128i take = _mm_packs_epi16(_mm_cmpgt_epi16(next, startsLo), _mm_cmpgt_epi16(next, startsHi));
        const __m128i old = _mm_loadu_si128(dst);
        _mm_storeu_si128(dst, _mm_or_si128(_mm_and_si128(take, v[j]), _mm_andnot_si128(take, old)));
      }
    }
    if (r0 <= minStart) break;
  }
}

// Stores the block of columns [x0, x0 + count) into the page.
void StoreBlock(uint8_t* planes, uint32_t pageStart, int x0, int count, uint32_t lines) {
  const uint32_t blockStart = pageStart + static_cast<uint32_t>(x0 >> 2);
  const bool fits = count == BlockColumns && pageStart + lines * LineBytes <= pc::PlaneBytes;
  // Each (plane, byte) must be written by at most one column of the block
  // for the transposed store to equal column-by-column stores.
  int owner[4][16];
  bool single = fits;
  for (int p = 0; p < 4 && single; ++p) {
    for (int k = 0; k < 16; ++k) {
      owner[p][k] = -1;
      for (int s = 4 * k; s < 4 * k + 4; ++s) {
        if ((SlotMask[s] >> p) & 1) {
          if (owner[p][k] >= 0) single = false;
          owner[p][k] = s;
        }
      }
    }
  }
  if (single) {
    for (int p = 0; p < 4; ++p) StorePlaneOfBlock(planes + p * pc::PlaneBytes + blockStart, owner[p], lines);
    return;
  }
  for (int s = 0; s < count; ++s) {
    for (int p = 0; p < 4; ++p) {
      if ((SlotMask[s] >> p) & 1) {
        StoreColumn(planes + p * pc::PlaneBytes, (pageStart + static_cast<uint32_t>((x0 + s) >> 2)) & 0xFFFF,
                    Slots[s] + Pad, SlotStart[s], lines);
      }
    }
  }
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
  TerrainChanged();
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

void TerrainChanged() { MaximaMap = nullptr; }

void RenderTerrain(uint8_t page) {
  const uint32_t lines = std::min<uint32_t>(modex::ScreenLines, MaxRows);
  const int32_t t = static_cast<int32_t>(-static_cast<uint32_t>(TurnRate) * static_cast<uint32_t>(profile::BankFactor)) / 100;
  TiltStep = static_cast<int32_t>(-static_cast<uint32_t>(t)) / 160;
  RowOffset = WrapAdd(t, Horizon);

  const uint8_t detail = DetailLevel;
  const uint16_t eye = static_cast<uint16_t>(EyeHeight >> 16);
  const uint32_t pageStart = static_cast<uint32_t>(page) * modex::PageBytes;
  uint8_t* const planes = pc::Planes();
  const uint8_t* const map = flatmem::Linear() + terrain::TerrainBase;
  // Rescanned only for a frame that reads the map at all.
  if (MaximaMap != map && lines > 0 && (detail == 1 || detail == 2 || detail == 4)) BuildMaxima(map);

  // Runs of samples may be ruled out only where the projection is monotonic
  // in the height: the depth factors fall (or stay) with distance, the eye
  // minus any height fits 16 bits, and the row sum of no sample at any
  // height leaves the 16-bit range; the last is checked per column below.
  const int steps = profile::DepthSteps;
  bool monotonic = MaximaMap == map && static_cast<int16_t>(eye) >= -32768 + 255 && DepthTable[steps - 1] >= 0;
  for (int i = 1; i < steps && monotonic; ++i) monotonic = DepthTable[i] <= DepthTable[i - 1];
  int32_t lowest = 0, highest = 0;
  if (monotonic) {
    const int32_t e = static_cast<int16_t>(eye);
    const int32_t rises[4] = {(DepthTable[0] * e) >> 8, (DepthTable[steps - 1] * e) >> 8,
                              (DepthTable[0] * (e - 255)) >> 8, (DepthTable[steps - 1] * (e - 255)) >> 8};
    lowest = *std::min_element(rises, rises + 4);
    highest = *std::max_element(rises, rises + 4);
  }

  // Drawn columns are set up in screen order (the plane mask writes stay in
  // that order) and marched four at a time. Every detail level draws a
  // multiple of four columns in a block; a shorter group would go alone.
  const int near = NearSamples();
  Column pending[4];
  int pendingCount = 0;
  auto finish = [&](const Column& col) {
    uint16_t& sky = SkyRows[page][col.x];
    const uint32_t start = sky < col.top ? sky : col.top;
    FillSky(col.rows, start, col.top);
    sky = static_cast<uint16_t>(col.top);
    SlotStart[col.slot] = static_cast<uint16_t>(start);
  };
  auto marchPending = [&] {
    if (pendingCount == 4) {
      MarchFourColumns(pending, near);
    } else {
      for (int k = 0; k < pendingCount; ++k) MarchColumn(pending[k], 0, near);
    }
    for (int k = 0; k < pendingCount; ++k) finish(pending[k]);
    pendingCount = 0;
  };
  for (int x0 = 0; x0 < ScreenColumns; x0 += BlockColumns) {
    const int count = std::min(BlockColumns, ScreenColumns - x0);
    std::memset(SlotMask, 0, sizeof SlotMask);
    for (int s = 0; s < count; ++s) {
      const int x = x0 + s;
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
        // The march does not touch the mask register: what it holds now is
        // what the column's byte stores reach.
        SlotMask[s] = pc::MapMask();
        const uint32_t a = ((static_cast<uint32_t>(ColumnAngle[x]) + static_cast<uint32_t>(Heading)) >> 16) & 1023;
        const int32_t stepX = RoundQuarterStep(CosSinTable[a].Cos * ColumnScale[x]);
        const int32_t stepY = RoundQuarterStep(CosSinTable[a].Sin * ColumnScale[x]);
        const int32_t rowOffset = static_cast<int16_t>(RowOffset >> 16);
        Column& col = pending[pendingCount++];
        col.rows = Slots[s] + Pad;
        col.ray = Ray{static_cast<uint32_t>(PosX), static_cast<uint32_t>(PosY), static_cast<uint32_t>(stepX),
                      static_cast<uint32_t>(stepY)};
        col.baseX = static_cast<uint32_t>(stepX);
        col.baseY = static_cast<uint32_t>(stepY);
        col.top = lines;
        col.rowOffset = static_cast<uint16_t>(rowOffset);
        col.skip = Skip{monotonic && rowOffset + lowest >= -32768 && rowOffset + highest <= 32767,
                        static_cast<int16_t>(eye), rowOffset};
        col.x = x;
        col.slot = s;
        if (pendingCount == 4) marchPending();
      }
      RowOffset = WrapAdd(RowOffset, TiltStep);
    }
    marchPending();
    StoreBlock(planes, pageStart, x0, count, lines);
  }
}

}  // namespace render
