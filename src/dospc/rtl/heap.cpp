// The memory DOS gave the program beyond its image and stacks: the C++
// allocation (std::string, std::vector) on an arena of its own, so that the
// run-time heap's figures mean what the program's reports say, and the
// run-time heap (GetMem and the rest, src/pc/rtl/heap.cpp) on the rest.
#include "dospc/dospc.h"
#include "pc/rtl/shared.h"

namespace dospc {
namespace {

using rtl::shared::Arena;

// The C++ side only keeps names, paths and text lines.
constexpr uint32_t CppArenaBytes = 65536;

Arena cppArena;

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
  rtl::shared::StartHeap(start + cppBytes, bytes - cppBytes);
}

void* CppAllocate(std::size_t bytes) {
  // A size word in front, so that delete needs no size.
  auto* block = static_cast<uint32_t*>(cppArena.Take(static_cast<uint32_t>(bytes) + Arena::Granule));
  if (block == nullptr) return nullptr;
  block[0] = static_cast<uint32_t>(bytes) + Arena::Granule;
  return reinterpret_cast<uint8_t*>(block) + Arena::Granule;
}

void CppFree(void* p) {
  if (p == nullptr) return;
  auto* block = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) - Arena::Granule);
  cppArena.Give(block, block[0]);
}

}  // namespace dospc
