// The master 8259 interrupt controller at ports 20h/21h: request, mask and
// in-service registers, fixed priority (IRQ 0 highest), non-specific and
// specific end of interrupt, OCW3 register reads and the ICW start-up
// sequence. The machine core asks it which vector to run at a safe point.
#include <array>

#include "softpc/devices.h"

namespace softpc::pic {
namespace {

struct Controller {
  // Requests are counted rather than flagged: a safe point may come several
  // timer periods after the last one, and every period has to reach the
  // BIOS tick count. The keyboard controller raises one request per byte.
  std::array<uint32_t, 8> requests{};
  uint64_t waiting = 0;  // sum of requests: asked at every safe point, mostly 0
  uint8_t inService = 0;
  uint8_t mask = 0xB8;  // as the BIOS leaves it: IRQ 0, 1, 2 and 6 open
  uint8_t vectorBase = 0x08;
  bool readInService = false;  // OCW3: port 20h reads ISR instead of IRR
  int initWordsLeft = 0;       // ICW2..ICW4 still expected at port 21h
  bool initNeedsIcw3 = false;
  bool initNeedsIcw4 = false;
};
Controller pic;

uint8_t RequestBits() {
  uint8_t bits = 0;
  for (int line = 0; line < 8; ++line) {
    if (pic.requests[line] != 0) bits |= static_cast<uint8_t>(1 << line);
  }
  return bits;
}

void EndOfInterrupt(int line) {
  if (line < 0) {
    // Non-specific: the highest-priority line in service is the one ending.
    for (line = 0; line < 8 && !(pic.inService & (1 << line)); ++line) {
    }
    if (line == 8) return;
  }
  pic.inService &= static_cast<uint8_t>(~(1 << line));
}

void Command(uint8_t value) {
  if (value & 0x10) {  // ICW1 starts initialisation
    pic = Controller{};
    pic.mask = 0;
    pic.initNeedsIcw3 = (value & 0x02) == 0;
    pic.initNeedsIcw4 = (value & 0x01) != 0;
    pic.initWordsLeft = 1 + pic.initNeedsIcw3 + pic.initNeedsIcw4;
    return;
  }
  if (value & 0x08) {  // OCW3
    if (value & 0x02) pic.readInService = (value & 0x01) != 0;
    return;
  }
  switch (value >> 5) {  // OCW2
    case 1:                               // non-specific EOI
    case 5: EndOfInterrupt(-1); break;    // rotate on non-specific EOI
    case 3:                               // specific EOI
    case 7: EndOfInterrupt(value & 7); break;  // rotate on specific EOI
    default: break;
  }
}

void Data(uint8_t value) {
  if (pic.initWordsLeft == 0) {
    pic.mask = value;  // OCW1
    return;
  }
  int total = 1 + pic.initNeedsIcw3 + pic.initNeedsIcw4;
  if (pic.initWordsLeft == total) pic.vectorBase = value & 0xF8;  // ICW2
  --pic.initWordsLeft;
}

}  // namespace

void Reset() { pic = Controller{}; }

uint8_t In(uint16_t port) {
  if (port == 0x21) return pic.mask;
  return pic.readInService ? pic.inService : RequestBits();
}

void Out(uint16_t port, uint8_t value) {
  if (port == 0x20) Command(value);
  else if (port == 0x21) Data(value);
}

void Request(int line) {
  if (line >= 0 && line < 8 && pic.requests[line] != UINT32_MAX) {
    ++pic.requests[line];
    ++pic.waiting;
  }
}

int NextVector() {
  if (pic.waiting == 0) return -1;
  for (int line = 0; line < 8; ++line) {
    // A line in service holds back itself and every lower-priority line.
    if (pic.inService & (1 << line)) return -1;
    if (pic.requests[line] != 0 && !(pic.mask & (1 << line))) {
      --pic.requests[line];
      --pic.waiting;
      pic.inService |= static_cast<uint8_t>(1 << line);
      return pic.vectorBase + line;
    }
  }
  return -1;
}

}  // namespace softpc::pic
