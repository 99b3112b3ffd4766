// The run-time heap in conventional memory (GetMem, FreeMem, MemAvail,
// MaxAvail, HeapError) and the C++ allocation arena: both first-fit over a
// free list kept in address order, in 8-byte units, so that the total free
// space and the largest free block mean what they meant on the original.
// The memory is what DOS gave the program beyond its image and stacks.
#include <cstring>

#include "dospc/dospc.h"
#include "pc/rtl.h"
#include "pc/rtl/common.h"

namespace rtl {
HeapErrorFunction HeapError = nullptr;
}

namespace dospc {
namespace {

constexpr uint32_t Granule = 8;
// The C++ side only keeps names, paths and text lines.
constexpr uint32_t CppArenaBytes = 65536;

uint32_t RoundUp(uint32_t n) { return (n + Granule - 1) / Granule * Granule; }

class Arena {
 public:
  void Reset(uint8_t* start, uint32_t bytes) {
    start_ = start;
    size_ = bytes / Granule * Granule;
    free_ = nullptr;
    if (size_ >= Granule) {
      free_ = reinterpret_cast<Free*>(start_);
      free_->bytes = size_;
      free_->next = nullptr;
    }
  }

  void* Take(uint32_t bytes) {
    const uint32_t need = RoundUp(bytes == 0 ? 1 : bytes);
    for (Free** link = &free_; *link != nullptr; link = &(*link)->next) {
      Free* block = *link;
      if (block->bytes < need) continue;
      if (block->bytes == need) {
        *link = block->next;
      } else {
        auto* rest = reinterpret_cast<Free*>(reinterpret_cast<uint8_t*>(block) + need);
        rest->bytes = block->bytes - need;
        rest->next = block->next;
        *link = rest;
      }
      return block;
    }
    return nullptr;
  }

  // False when the block is not one this arena handed out (or overlaps a
  // free one): the caller reports the invalid pointer.
  bool Give(void* p, uint32_t bytes) {
    auto* at = static_cast<uint8_t*>(p);
    const uint32_t size = RoundUp(bytes == 0 ? 1 : bytes);
    if (at < start_ || at + size > start_ + size_ || (at - start_) % Granule != 0) return false;
    Free* prev = nullptr;
    Free* next = free_;
    while (next != nullptr && reinterpret_cast<uint8_t*>(next) < at) {
      prev = next;
      next = next->next;
    }
    if (next != nullptr && at + size > reinterpret_cast<uint8_t*>(next)) return false;
    if (prev != nullptr && reinterpret_cast<uint8_t*>(prev) + prev->bytes > at) return false;
    auto* block = reinterpret_cast<Free*>(at);
    block->bytes = size;
    block->next = next;
    if (next != nullptr && at + size == reinterpret_cast<uint8_t*>(next)) {
      block->bytes += next->bytes;
      block->next = next->next;
    }
    if (prev != nullptr && reinterpret_cast<uint8_t*>(prev) + prev->bytes == at) {
      prev->bytes += block->bytes;
      prev->next = block->next;
    } else if (prev != nullptr) {
      prev->next = block;
    } else {
      free_ = block;
    }
    return true;
  }

  uint32_t Total() const {
    uint32_t total = 0;
    for (Free* b = free_; b != nullptr; b = b->next) total += b->bytes;
    return total;
  }
  uint32_t Largest() const {
    uint32_t largest = 0;
    for (Free* b = free_; b != nullptr; b = b->next) largest = b->bytes > largest ? b->bytes : largest;
    return largest;
  }

 private:
  struct Free {
    uint32_t bytes;
    Free* next;
  };
  uint8_t* start_ = nullptr;
  uint32_t size_ = 0;
  Free* free_ = nullptr;
};

Arena cppArena;
Arena heap;

}  // namespace

void StartHeaps() {
  // Everything from the end of the stacks to the end of the memory block
  // DOS gave the program (its paragraph is in the PSP at offset 2).
  uint16_t endParagraph = pc::PeekReal16(dospc_psp_segment, 2);
  uint8_t* start = dospc_heap_start;
  uint8_t* end = LinearPointer(static_cast<uint32_t>(endParagraph) << 4);
  uint32_t bytes = end > start ? static_cast<uint32_t>(end - start) : 0;
  uint32_t cppBytes = bytes < CppArenaBytes ? bytes / 2 : CppArenaBytes;
  cppArena.Reset(start, cppBytes);
  heap.Reset(start + cppBytes, bytes - cppBytes);
}

void* CppAllocate(std::size_t bytes) {
  // A size word in front, so that delete needs no size.
  auto* block = static_cast<uint32_t*>(cppArena.Take(static_cast<uint32_t>(bytes) + Granule));
  if (block == nullptr) return nullptr;
  block[0] = static_cast<uint32_t>(bytes) + Granule;
  return reinterpret_cast<uint8_t*>(block) + Granule;
}

void CppFree(void* p) {
  if (p == nullptr) return;
  auto* block = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) - Granule);
  cppArena.Give(block, block[0]);
}

}  // namespace dospc

namespace rtl {

using common::HeapOverflowSite;
using common::InvalidPointerSite;

void* GetMem(uint32_t size) {
  if (size <= MaxSingleAllocation) {
    if (void* p = dospc::heap.Take(size)) return p;
  }
  int answer = HeapError != nullptr ? HeapError(static_cast<uint16_t>(size)) : 0;
  if (answer == 1) return nullptr;
  ErrorAddr = HeapOverflowSite;
  Halt(203);
}

void FreeMem(void* block, uint32_t size) {
  if (block == nullptr) return;
  if (!dospc::heap.Give(block, size)) {
    ErrorAddr = InvalidPointerSite;
    Halt(204);
  }
}

uint32_t MemAvail() { return dospc::heap.Total(); }
uint32_t MaxAvail() { return dospc::heap.Largest(); }

}  // namespace rtl
