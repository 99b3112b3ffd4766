// The heap of the run-time library: GetMem, FreeMem, MemAvail, MaxAvail and
// the HeapError hook, over an Arena in the memory the PC gives it.
#include "pc/rtl.h"
#include "pc/rtl/shared.h"

namespace rtl {

HeapErrorFunction HeapError = nullptr;

namespace shared {
namespace {

// Rounds n up to a whole number of granules; with a granule of 8, n = 10 gives (10 + 7) / 8 * 8 =
// 16.
uint32_t RoundUp(uint32_t n) { return (n + Arena::Granule - 1) / Arena::Granule * Arena::Granule; }

// The one arena behind GetMem, FreeMem, MemAvail and MaxAvail; StartHeap must reset it before any
// of them is used.
Arena heap;

}  // namespace

void Arena::Reset(uint8_t* start, uint32_t bytes) {
  start_ = start;
  size_ = bytes / Granule * Granule;
  free_ = None;
  // An area smaller than one granule leaves the free list empty, so every Take fails.
  if (size_ >= Granule) {
    free_ = 0;
    *At(0) = Free{size_, None};
  }
}

void* Arena::Take(uint32_t bytes) {
  // A request of zero bytes still takes one granule, so each block gets its own address.
  const uint32_t need = RoundUp(bytes == 0 ? 1 : bytes);
  // First fit over the free list, which stays in address order; link points at the field holding
  // the current offset, so taking or splitting a block rewrites it in place.
  for (uint32_t* link = &free_; *link != None; link = &At(*link)->next) {
    const uint32_t at = *link;
    Free* block = At(at);
    if (block->bytes < need) continue;
    if (block->bytes == need) {
      *link = block->next;
    } else {
      *At(at + need) = Free{block->bytes - need, block->next};
      *link = at + need;
    }
    *block = Free{0, 0};
    return block;
  }
  return nullptr;
}

bool Arena::Give(void* p, uint32_t bytes) {
  auto* pointer = static_cast<uint8_t*>(p);
  const uint32_t size = RoundUp(bytes == 0 ? 1 : bytes);
  if (pointer < start_ || size > size_ || static_cast<uint64_t>(pointer - start_) > size_ - size ||
      (pointer - start_) % Granule != 0) {
    return false;
  }
  const auto at = static_cast<uint32_t>(pointer - start_);
  uint32_t prev = None;
  uint32_t next = free_;
  while (next != None && next < at) {
    prev = next;
    next = At(next)->next;
  }
  // Overlapping a free neighbour means the block was not handed out or was already given back.
  if (next != None && at + size > next) return false;
  if (prev != None && prev + At(prev)->bytes > at) return false;
  Free block{size, next};
  // Joins the following free block when it touches this one, then the preceding one likewise.
  if (next != None && at + size == next) {
    block.bytes += At(next)->bytes;
    block.next = At(next)->next;
  }
  if (prev != None && prev + At(prev)->bytes == at) {
    At(prev)->bytes += block.bytes;
    At(prev)->next = block.next;
  } else {
    *At(at) = block;
    if (prev != None) {
      At(prev)->next = at;
    } else {
      free_ = at;
    }
  }
  return true;
}

uint32_t Arena::Total() const {
  uint32_t total = 0;
  for (uint32_t b = free_; b != None; b = At(b)->next) total += At(b)->bytes;
  return total;
}

uint32_t Arena::Largest() const {
  uint32_t largest = 0;
  for (uint32_t b = free_; b != None; b = At(b)->next) largest = At(b)->bytes > largest ? At(b)->bytes : largest;
  return largest;
}

void StartHeap(uint8_t* start, uint32_t bytes) {
  heap.Reset(start, bytes);
  HeapError = nullptr;
}

}  // namespace shared

void* GetMem(uint32_t size) {
  if (size <= MaxSingleAllocation) {
    if (void* p = shared::heap.Take(size)) return p;
  }
  // The hook sees only the low 16 bits of size; any answer but 1, or no hook, ends with run-time
  // error 203.
  int answer = HeapError != nullptr ? HeapError(static_cast<uint16_t>(size)) : 0;
  if (answer == 1) return nullptr;
  shared::RunErrorAt(203, shared::HeapOverflowSite);
}

void FreeMem(void* block, uint32_t size) {
  if (block == nullptr) return;
  if (!shared::heap.Give(block, size)) shared::RunErrorAt(204, shared::InvalidPointerSite);
}

uint32_t MemAvail() { return shared::heap.Total(); }
uint32_t MaxAvail() { return shared::heap.Largest(); }

}  // namespace rtl
