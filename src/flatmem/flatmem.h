// Flat memory: the processor checks and the segment-limit fault handler that
// make 32-bit linear addresses usable, and the loads and stores at a
// LinearAddr. On this machine a LinearAddr L is host byte LinearBase() + L,
// so every access is one add and one load or store; an access outside every
// extended-memory block faults and ends the program with exit code 13.
#pragma once

#include <cstdint>
#include <cstring>

#include "pc/pc.h"

using LinearAddr = uint32_t;

namespace flatmem {

// Start-up: links FlatMemoryExit into the exit chain, refuses processors
// below the 80386 ("... i386sx!", exit 1) and virtual-8086 mode (exit 2)
// without running the exit chain, and installs the fault handler on 0Dh.
void FlatMemoryInit();
// Exit procedure: puts the previous chain head and vector 0Dh back.
void FlatMemoryExit();

// Host address of LinearAddr 0, for inner loops that compute many addresses.
inline uint8_t* Linear() {
  static uint8_t* const base = pc::LinearBase();
  return base;
}

inline void PokeByte(LinearAddr addr, uint8_t value) { Linear()[addr] = value; }
inline uint8_t PeekByte(LinearAddr addr) { return Linear()[addr]; }
inline void PokeLong(LinearAddr addr, uint32_t value) { std::memcpy(Linear() + addr, &value, 4); }
inline uint32_t PeekLong(LinearAddr addr) {
  uint32_t value;
  std::memcpy(&value, Linear() + addr, 4);
  return value;
}
inline uint16_t PeekWord(LinearAddr addr) {
  uint16_t value;
  std::memcpy(&value, Linear() + addr, 2);
  return value;
}

}  // namespace flatmem
