// The renderer's march for processors with SSE2. Each drawn column is
// marched front to back into a small column buffer (branch-free per sample,
// four columns together near the eye), passing over runs of samples that
// the block maxima show cannot rise above the column top; then the columns
// of each block of 64 go to video memory in one StoreVideoColumns call.
// The build compiles it where the target has SSE2 (x86-64, WebAssembly).
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "flatmem/flatmem.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "profile/profile.h"
#include "render/render_common.h"
#include "render/render_paths.h"
#include "terrain/terrain.h"

namespace render::internal {
namespace {

// Columns are marched one by one in screen order but reach video memory in
// blocks of 64 (16 bytes of each plane line), which the software PC stores
// as whole 16-byte line pieces.
constexpr int BlockColumns = 64;
// The span and sky fills store whole 16-byte pieces ending at the old
// column top, so up to 15 bytes in front of row 0 may be written: Pad.
constexpr int Pad = 16;
constexpr int SlotBytes = Pad + MaxRows + 32;

// Column buffers of the current block: slot s holds column x0 + s, indexed
// by screen row (from Pad on).
alignas(64) uint8_t Slots[BlockColumns][SlotBytes];

void ScanBlocks(const uint8_t* map, uint8_t* blocks) {
  // A block row is 16 map rows of 32 bytes; the height is the low byte of
  // each 16-bit cell.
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
      blocks[by * 64 + bx] = static_cast<uint8_t>(_mm_cvtsi128_si32(h));
    }
  }
}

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
  pc::VideoColumn* store;
};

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

// Where the build allows it (GCC on x86-64 Linux, whose loader resolves the
// choice), the marches are built twice, for the baseline processor and for
// x86-64-v3 (AVX2, BMI2, FMA), and the loader picks one; elsewhere
// (WebAssembly, other compilers) the same source is built once.
#if RENDER_TARGET_CLONES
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
      const int n = NextRun(skip, near, growth, end, i, run, ray, hidden);
      if (n == 0) continue;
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

}  // namespace
}  // namespace render::internal

namespace render {

using namespace internal;

void RenderTerrainSse2(uint8_t page) {
  const Frame frame = BeginFrame(page, ScanBlocks);
  const uint32_t lines = frame.lines;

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
    col.store->first = static_cast<uint16_t>(start);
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
  pc::VideoColumn block[BlockColumns];
  for (int x0 = 0; x0 < ScreenColumns; x0 += BlockColumns) {
    const int count = std::min(BlockColumns, ScreenColumns - x0);
    int drawn = 0;
    for (int s = 0; s < count; ++s) {
      const int x = x0 + s;
      const uint8_t mask = ColumnMask(frame.detail, x);
      if (mask != 0 && lines > 0) {
        modex::SetPlaneMask(mask);
        // The march does not touch the mask register: what it holds now is
        // what the column's byte stores reach.
        pc::VideoColumn& store = block[drawn++];
        store = pc::VideoColumn{static_cast<uint16_t>(frame.pageStart + static_cast<uint32_t>(x >> 2)),
                                static_cast<uint16_t>(lines), pc::MapMask(), Slots[s] + Pad};
        const Ray ray = ColumnRay(x);
        const int32_t rowOffset = static_cast<int16_t>(RowOffset >> 16);
        Column& col = pending[pendingCount++];
        col.rows = Slots[s] + Pad;
        col.ray = ray;
        col.baseX = ray.stepX;
        col.baseY = ray.stepY;
        col.top = lines;
        col.rowOffset = static_cast<uint16_t>(rowOffset);
        col.skip = ColumnSkip(frame, rowOffset);
        col.x = x;
        col.store = &store;
        if (pendingCount == 4) marchPending();
      }
      RowOffset = WrapAdd(RowOffset, TiltStep);
    }
    marchPending();
    pc::StoreVideoColumns(block, drawn, static_cast<uint16_t>(lines), LineBytes);
  }
}

}  // namespace render
