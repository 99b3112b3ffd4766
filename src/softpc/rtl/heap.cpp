// The heap of conventional memory: one arena of FLYOVER_HEAP_BYTES with a
// first-fit free list in 8-byte units, so that the total free space and the
// largest free block mean what they meant on the original machine.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "pc/rtl.h"
#include "pc/rtl/common.h"
#include "softpc/rtl/internal.h"

namespace rtl {

// When no free block fits, GetMem calls this with the size cut to 16 bits; an answer of 1 makes
// GetMem return null, and any other answer, or no handler, ends with run error 203.
HeapErrorFunction HeapError = nullptr;

namespace {

// Every block and free entry is a multiple of 8 bytes, so a request for 13 bytes takes 16.
constexpr uint32_t Granule = 8;

struct Heap {
  std::unique_ptr<uint8_t[]> arena;
  uint32_t size = 0;
  std::map<uint32_t, uint32_t> free;  // offset -> bytes, coalesced
};
Heap heap;

uint32_t RoundUp(uint32_t n) { return (n + Granule - 1) / Granule * Granule; }

}  // namespace

namespace internal {
void ResetHeap(uint32_t bytes) {
  // The arena rounds down: 1001 bytes gives 1000. Zero bytes still allocates one granule, but the
  // free list stays empty, so every GetMem fails.
  bytes = bytes / Granule * Granule;
  heap.arena.reset(new uint8_t[bytes == 0 ? Granule : bytes]());
  heap.size = bytes;
  heap.free.clear();
  if (bytes > 0) heap.free[0] = bytes;
}
}  // namespace internal

void* GetMem(uint32_t size) {
  uint32_t need = RoundUp(size == 0 ? 1 : size);
  // Requests above MaxSingleAllocation skip the search and go straight to the error path.
  if (size <= MaxSingleAllocation) {
    // First fit: the lowest-offset block that is big enough is split and its tail stays free, so
    // taking 16 from {0:1000} leaves {16:984}.
    for (auto it = heap.free.begin(); it != heap.free.end(); ++it) {
      if (it->second < need) continue;
      uint32_t offset = it->first;
      uint32_t left = it->second - need;
      heap.free.erase(it);
      if (left > 0) heap.free[offset + need] = left;
      return heap.arena.get() + offset;
    }
  }
  int answer = HeapError != nullptr ? HeapError(static_cast<uint16_t>(size)) : 0;
  if (answer == 1) return nullptr;
  internal::RunErrorAt(203, common::HeapOverflowSite);
}

void FreeMem(void* block, uint32_t size) {
  if (block == nullptr) return;
  auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(block) - heap.arena.get());
  uint32_t bytes = RoundUp(size == 0 ? 1 : size);
  // Freeing a range outside the arena, or one that overlaps a free entry on either side, ends with
  // run error 204.
  if (offset >= heap.size || offset + bytes > heap.size) internal::RunErrorAt(204, common::InvalidPointerSite);
  auto next = heap.free.lower_bound(offset);
  if (next != heap.free.end() && next->first < offset + bytes) internal::RunErrorAt(204, common::InvalidPointerSite);
  if (next != heap.free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second > offset) internal::RunErrorAt(204, common::InvalidPointerSite);
    // The freed range joins the free block ending at its start and the one beginning at its end,
    // so freeing 16 at 16 between {0:16} and {32:968} leaves {0:1000}.
    if (prev->first + prev->second == offset) {
      offset = prev->first;
      bytes += prev->second;
      heap.free.erase(prev);
    }
  }
  next = heap.free.lower_bound(offset);
  if (next != heap.free.end() && next->first == offset + bytes) {
    bytes += next->second;
    heap.free.erase(next);
  }
  heap.free[offset] = bytes;
}

uint32_t MemAvail() {
  uint32_t total = 0;
  for (auto& [offset, bytes] : heap.free) total += bytes;
  return total;
}

// The largest free block is the biggest request GetMem can satisfy, even when MemAvail is greater.
uint32_t MaxAvail() {
  uint32_t largest = 0;
  for (auto& [offset, bytes] : heap.free) largest = std::max(largest, bytes);
  return largest;
}

}  // namespace rtl
