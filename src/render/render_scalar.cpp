// The renderer's scalar march: one drawn column at a time in screen order, in
// plain 32-bit integer code with nothing a 386 lacks (no SIMD, no clones per
// processor). The DOS build draws with it; natively the tests hold it against
// the reference renderer. A sample fills only the rows it covers, runs of
// samples the block maxima rule out are passed over, and each column then
// reaches video memory in one StoreVideoColumns call under the mask it set.
#include <algorithm>
#include <cstring>

#include "modex/modex.h"
#include "pc/pc.h"
#include "profile/profile.h"
#include "render/render_common.h"
#include "render/render_paths.h"

namespace render {

using namespace internal;

namespace {

// The column being drawn, indexed by screen row.
uint8_t ColumnRows[MaxRows];

void ScanBlocks(const uint8_t* map, uint8_t* blocks) {
  // The height is the low byte of each 16-bit cell.
  for (uint32_t by = 0; by < 64; ++by) {
    uint8_t* const high = blocks + by * 64;
    std::memset(high, 0, 64);
    for (uint32_t y = 16 * by; y < 16 * by + 16; ++y) {
      const uint8_t* cell = map + y * 2048;
      for (int bx = 0; bx < 64; ++bx) {
        uint8_t h = high[bx];
        for (int k = 0; k < 16; ++k, cell += 2) h = std::max(h, *cell);
        high[bx] = h;
      }
    }
  }
}

// The whole cells [lo, hi] that n samples from `pos` by `step` cross along
// one axis, as integer parts on an unwrapped map. The run's extent fits
// 32 bits: a step is at most six cells and a half, a run at most 64 samples.
inline void CellsCrossed(uint32_t pos, uint32_t step, int n, int32_t& lo, int32_t& hi) {
  const int32_t first = static_cast<int32_t>(pos >> 16);
  const int32_t last =
      first + ((static_cast<int32_t>(pos & 0xFFFF) + static_cast<int32_t>(step) * (n - 1)) >> 16);
  lo = std::min(first, last);
  hi = std::max(first, last);
}

// Marches one column into ColumnRows; returns its top: rows [top, lines)
// hold the terrain's colours. Runs are tested from sample `near` on.
uint32_t MarchColumn(const Frame& frame, Ray ray, int32_t rowOffset, int near) {
  const uint8_t* const map = frame.map;
  const uint16_t eye = frame.eye;
  const uint16_t rowOffset16 = static_cast<uint16_t>(rowOffset);
  const Skip skip = ColumnSkip(frame, rowOffset);
  const uint32_t baseX = ray.stepX, baseY = ray.stepY;
  const int steps = profile::DepthSteps;
  const int growth = profile::StepGrowth;
  uint32_t top = frame.lines;

  // True when no sample of [i, i + n) can rise above the column top: the
  // highest cell under the run, at the depth where it would stand highest
  // (the run's last sample for cells below the eye, its first above).
  auto hidden = [&](int i, int n) {
    int32_t x0, x1, y0, y1;
    CellsCrossed(ray.x, ray.stepX, n, x0, x1);
    CellsCrossed(ray.y, ray.stepY, n, y0, y1);
    const int32_t diff = skip.eye - static_cast<int32_t>(HighestIn(x0, x1, y0, y1));
    const int32_t depth = DepthTable[diff >= 0 ? i + n - 1 : i];
    return ((depth * diff) >> 8) + skip.rowOffset >= static_cast<int32_t>(top);
  };

  int run = MinRun;
  for (int i = 0; i < steps;) {
    const int end = std::min(i + growth, steps);
    while (i < end) {
      const int n = NextRun(skip, near, growth, end, i, run, ray, hidden);
      if (n == 0) continue;
      if (skip.on) {
        // Where no 16-bit sum of the projection can wrap (the skip's own
        // condition), the same rows come from plain 32-bit arithmetic,
        // which a 386 does without operand-size prefixes and extensions.
        for (const int stop = i + n; i < stop; ++i) {
          const uint8_t* const cell = map + (((ray.y >> 5) & 0x1FF800u) | ((ray.x >> 15) & 0x7FEu));
          ray.x += ray.stepX;
          ray.y += ray.stepY;
          const int32_t row = ((DepthTable[i] * (skip.eye - cell[0])) >> 8) + skip.rowOffset;
          if (row < static_cast<int32_t>(top)) {
            const uint32_t from = row > 0 ? static_cast<uint32_t>(row) : 0;
            std::memset(ColumnRows + from, cell[1], top - from);
            top = from;
            if (top == 0) return 0;
          }
        }
        continue;
      }
      for (const int stop = i + n; i < stop; ++i) {
        uint16_t cell;
        std::memcpy(&cell, map + (((ray.y >> 5) & 0x1FF800u) | ((ray.x >> 15) & 0x7FEu)), 2);
        ray.x += ray.stepX;
        ray.y += ray.stepY;
        const int32_t diff = static_cast<int16_t>(eye - (cell & 0xFF));
        const uint32_t product = static_cast<uint32_t>(DepthTable[i] * diff);
        const int32_t row = static_cast<int16_t>(static_cast<uint16_t>(product >> 8) + rowOffset16);
        if (row < static_cast<int32_t>(top)) {
          const uint32_t from = row > 0 ? static_cast<uint32_t>(row) : 0;
          std::memset(ColumnRows + from, cell >> 8, top - from);
          top = from;
          if (top == 0) return 0;
        }
      }
    }
    // The step grows after every StepGrowth samples, before the ray moves on.
    ray.stepX += baseX;
    ray.stepY += baseY;
    ray.x += baseX;
    ray.y += baseY;
  }
  return top;
}

}  // namespace

void RenderTerrainScalar(uint8_t page) {
  const Frame frame = BeginFrame(page, ScanBlocks);
  const uint32_t lines = frame.lines;
  const int near = NearSamples();
  for (int x = 0; x < ScreenColumns; ++x) {
    const uint8_t mask = ColumnMask(frame.detail, x);
    if (mask != 0 && lines > 0) {
      modex::SetPlaneMask(mask);
      const uint32_t top = MarchColumn(frame, ColumnRay(x), static_cast<int16_t>(RowOffset >> 16), near);
      uint16_t& sky = SkyRows[page][x];
      const uint32_t start = std::min<uint32_t>(sky, top);
      std::memset(ColumnRows + start, SkyColour, top - start);
      sky = static_cast<uint16_t>(top);
      if (start < lines) {
        // Under the mask just set, so a real VGA needs no register write.
        const pc::VideoColumn column{static_cast<uint16_t>(frame.pageStart + static_cast<uint32_t>(x >> 2)),
                                     static_cast<uint16_t>(start), pc::MapMask(), ColumnRows};
        pc::StoreVideoColumns(&column, 1, static_cast<uint16_t>(lines), LineBytes);
      }
    }
    RowOffset = WrapAdd(RowOffset, TiltStep);
  }
}

}  // namespace render
