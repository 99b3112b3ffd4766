// Minimal timer, interrupt controller, keyboard controller and mouse
// (placeholder until the full device models land).
#include "pc/devices.h"

namespace pc {
namespace pit {
namespace { uint16_t latched = 0; uint64_t ticks = 0; int readHigh = 0; }
void Reset() { latched = 0; ticks = 0; readHigh = 0; }
uint8_t In(uint16_t) {
  // Reads alternate low byte, then high byte of the latched count; the latch command below
  // restarts the pair at the low byte.
  uint8_t v = readHigh ? static_cast<uint8_t>(latched >> 8) : static_cast<uint8_t>(latched);
  readHigh ^= 1;
  return v;
}
void Out(uint16_t port, uint8_t v) {
  if (port == 0x43 && v == 0) {
    // Writing 0 to port 0x43 latches a count that falls as the clock rises, so it reads as a
    // down-counter.
    latched = static_cast<uint16_t>(-static_cast<int64_t>(clock::Now() & 0xFFFF));
    readHigh = 0;
  }
}
void Advance(uint64_t now) {
  // Raises IRQ 0 once per 65536 clock units and catches up after a jump: now = 200000 with ticks 0
  // raises three.
  while (ticks < now / 65536) { ++ticks; RaiseIrq(0); }
}
}  // namespace pit
namespace pic {
namespace { uint8_t pending = 0; uint8_t inService = 0; bool readIsr = false; }
void Reset() { pending = 0; inService = 0; readIsr = false; }
uint8_t In(uint16_t) { return readIsr ? inService : pending; }
void Out(uint16_t port, uint8_t v) {
  // x & (x - 1) clears the lowest set bit, so an end-of-interrupt retires the highest-priority
  // line in service: 0b0110 becomes 0b0100.
  if (port == 0x20 && v == 0x20) inService &= static_cast<uint8_t>(inService - 1);
  if (port == 0x20 && v == 0x0B) readIsr = true;
  if (port == 0x20 && v == 0x0A) readIsr = false;
}
void Request(int line) { pending |= static_cast<uint8_t>(1 << line); }
int NextVector() {
  for (int l = 0; l < 8; ++l) {
    // A pending line is served only while neither it nor any lower-numbered line is in service.
    if ((pending & (1 << l)) && !(inService & ((1 << (l + 1)) - 1))) {
      pending &= static_cast<uint8_t>(~(1 << l));
      inService |= static_cast<uint8_t>(1 << l);
      return 8 + l;
    }
  }
  return -1;
}
}  // namespace pic
namespace kbc {
void Reset() {}
uint8_t In(uint16_t) { return 0; }
void Out(uint16_t, uint8_t) {}
void HostKey(uint8_t, bool, bool) {}
void ReleaseAll() {}
void Advance() {}
}  // namespace kbc
namespace mouse {
void Reset() {}
void Int33(Registers& r) { if (r.ax == 0) r.ax = 0; }
void HostMotion(int, int) {}
void HostButtons(uint16_t) {}
}  // namespace mouse
namespace script {
void Load(const std::string&) {}
void AtRetrace(uint64_t) {}
}  // namespace script
}  // namespace pc
