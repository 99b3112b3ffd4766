// Whole columns of a planar page stored at once (StoreVideoColumns). The
// renderer hands over the columns of a 64-pixel block together; where
// neighbouring columns cover one run of 16 bytes of a line and no two of them
// take the same plane of a byte, their rows are transposed and stored as
// whole 16-byte pieces of each plane line, so a line's cache line is filled
// once instead of once per column. Everything else goes column by column.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "softpc/vga/vga_state.h"

namespace softpc::vga {
namespace {

// Lines [first, lines) of one column, line by line as StoreVideo8 would store
// them (a later line wins where offsets wrap onto an earlier one).
void StoreColumn(State& s, const VideoColumn& column, uint32_t lines, uint32_t stride) {
  const uint8_t mask = column.mask & 0x0F;
  if (mask == 0 || column.first >= lines) return;
  const uint8_t* const rows = column.rows;
  if (s.seq[MemoryMode] & MemoryModeChain4) {
    for (uint32_t r = column.first; r < lines; ++r) {
      StoreMasked(s, static_cast<uint16_t>(column.offset + r * stride), rows[r], mask);
    }
    return;
  }
  const bool fits = column.offset + lines * stride <= PlaneBytes;
  for (int p = 0; p < 4; ++p) {
    if (((mask >> p) & 1) == 0) continue;
    uint8_t* const plane = s.planes + p * PlaneBytes;
    if (fits) {
      uint8_t* const line0 = plane + column.offset;
      for (uint32_t r = column.first; r < lines; ++r) line0[r * stride] = rows[r];
    } else {
      for (uint32_t r = column.first; r < lines; ++r) plane[static_cast<uint16_t>(column.offset + r * stride)] = rows[r];
    }
  }
}

#if defined(__SSE2__)

constexpr int GroupBytes = 16;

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

// One plane's share of a group: byte k of each line comes from src[k], from
// line starts[k] on (a start of `lines` leaves the byte alone). Lines where
// only some bytes start are merged with what the plane holds. Pieces of 16
// lines are taken from the bottom up; the topmost piece starts at the lowest
// start rather than below it, so nothing before a column's line 0 is read,
// and the lines it shares with the piece below are stored again unchanged.
void StorePlaneOfGroup(uint8_t* planeLines, const uint8_t* const src[16], const int16_t starts[16], int32_t lines,
                       uint32_t stride) {
  int32_t minStart = lines;
  int32_t maxStart = 0;
  for (int k = 0; k < 16; ++k) {
    minStart = std::min<int32_t>(minStart, starts[k]);
    maxStart = std::max<int32_t>(maxStart, starts[k]);
  }
  if (minStart >= lines) return;
  __m128i startsLo, startsHi;
  std::memcpy(&startsLo, starts, 16);
  std::memcpy(&startsHi, starts + 8, 16);

  for (int32_t r0 = lines - 16;; r0 = std::max(r0 - 16, minStart)) {
    __m128i v[16];
    for (int k = 0; k < 16; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[k] + r0));
    Transpose16(v);
    for (int j = 0; j < 16; ++j) {
      const int32_t r = r0 + j;
      if (r < minStart) continue;
      __m128i* dst = reinterpret_cast<__m128i*>(planeLines + r * stride);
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

// Stores the longest run of columns from `columns[0]` on that can go as one
// group; returns how many it stored, or 0 when fewer than two qualify. A
// group's bytes lie in the 16 bytes from the first column's offset, and
// every (plane, byte) belongs to at most one column, so the order of stores
// inside the group cannot matter.
int StoreGroup(State& s, const VideoColumn* columns, int count, uint32_t lines, uint32_t stride) {
  const uint32_t base = columns[0].offset;
  if (lines < 16 || stride < GroupBytes || base + (lines - 1) * stride + GroupBytes > PlaneBytes) return 0;
  int owner[4][GroupBytes];
  for (auto& plane : owner) std::fill(std::begin(plane), std::end(plane), -1);
  uint8_t taken[GroupBytes] = {};
  int n = 0;
  for (; n < count; ++n) {
    const VideoColumn& c = columns[n];
    const uint32_t k = static_cast<uint32_t>(c.offset) - base;
    if (c.offset < base || k >= GroupBytes) break;
    const uint32_t mask = c.mask & 0x0Fu;
    if ((taken[k] & mask) != 0) break;
    taken[k] = static_cast<uint8_t>(taken[k] | mask);
    for (uint32_t m = mask; m != 0; m &= m - 1) owner[std::countr_zero(m)][k] = n;
  }
  if (n < 2) return 0;
  for (int p = 0; p < 4; ++p) {
    const uint8_t* src[16];
    int16_t starts[16];
    for (int k = 0; k < GroupBytes; ++k) {
      const int o = owner[p][k];
      // A byte no column takes reads some column's rows and keeps nothing.
      src[k] = columns[o < 0 ? 0 : o].rows;
      starts[k] = static_cast<int16_t>(o < 0 ? lines : std::min<uint32_t>(columns[o].first, lines));
    }
    StorePlaneOfGroup(s.planes + p * PlaneBytes + base, src, starts, static_cast<int32_t>(lines), stride);
  }
  return n;
}

#endif

}  // namespace

void StoreVideoColumns(const VideoColumn* columns, int count, uint16_t lines, uint16_t stride) {
  if (count <= 0) return;
  State& s = Vga();
  for (int i = 0; i < count;) {
#if defined(__SSE2__)
    if ((s.seq[MemoryMode] & MemoryModeChain4) == 0) {
      if (const int stored = StoreGroup(s, columns + i, count - i, lines, stride); stored > 0) {
        i += stored;
        continue;
      }
    }
#endif
    StoreColumn(s, columns[i], lines, stride);
    ++i;
  }
  // A real VGA's register would hold the last column's mask now.
  const uint8_t last = columns[count - 1].mask;
  if ((s.seq[SeqMapMask] & 0x0F) != (last & 0x0F)) s.seq[SeqMapMask] = last;
}

}  // namespace softpc::vga
