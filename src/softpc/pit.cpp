// Channel 0 of the 8254 interval timer: control words and the counter latch
// at port 43h, reload and count bytes at port 40h, and the IRQ 0 requests
// that drive the BIOS tick count. The count is not stepped; it is computed
// from the machine clock whenever it is latched or read. Channels 1 and 2
// (refresh, speaker) are not modelled.
#include "softpc/devices.h"

namespace softpc::pit {
namespace {

constexpr uint32_t FullCount = 65536;  // a written reload of 0

enum class Access : uint8_t { Latch = 0, LowOnly = 1, HighOnly = 2, LowHigh = 3 };

struct Channel0 {
  uint8_t mode = 3;  // the BIOS leaves a square wave running
  Access access = Access::LowHigh;
  uint32_t reload = FullCount;
  uint64_t loadTime = 0;         // clock at which the current count was loaded
  uint64_t edgesBeforeLoad = 0;  // period starts of the counts loaded before it
  uint64_t edgesRaised = 0;      // IRQ 0 requests made so far
  bool writeHigh = false;        // the next count byte is the high one
  uint8_t pendingLow = 0;
  bool readHigh = false;         // the next read returns the high byte
  bool latched = false;
  uint16_t latchedCount = 0;
  // While a latched count waits to be read, IRQ 0 is held at the latch's
  // clock sample, so the tick word read after the count belongs to the same
  // instant as the count.
  uint64_t latchTime = 0;
  // The time up to which IRQ 0 was last raised; any reprogramming forgets it.
  uint64_t lastAdvance = ~0ull;
};
Channel0 ch;

// Count at clock `t`. Mode 3 counts down by two, twice per period.
uint16_t CountAt(uint64_t t) {
  uint64_t phase = (t - ch.loadTime) % ch.reload;
  uint32_t count;
  if ((ch.mode & 3) == 3) {
    uint32_t half = (ch.reload + 1) / 2;
    count = ch.reload - 2 * static_cast<uint32_t>(phase % half);
  } else {
    count = ch.reload - static_cast<uint32_t>(phase);
  }
  return static_cast<uint16_t>(count);  // 65536 reads as 0
}

// IRQ 0 requests due by clock `t`. Loading a count starts a period like a
// reload does, and a period start is taken one clock after it happens (the
// count already shows the new period's 0 while the tick is on its way). With
// that, (tick word << 16) | NOT count is one rising 32-bit value, also across
// a reprogramming, where a real 8254 lets the low word fall back from FFFFh.
uint64_t EdgesDue(uint64_t t) {
  if (t <= ch.loadTime) return ch.edgesBeforeLoad;
  return ch.edgesBeforeLoad + (t - ch.loadTime - 1) / ch.reload + 1;
}

void RaiseDue(uint64_t t) {
  uint64_t due = EdgesDue(t);
  while (ch.edgesRaised < due) {
    RaiseIrq(0);
    ++ch.edgesRaised;
  }
}

void Load(uint32_t value) {
  uint64_t now = clock::Now();
  // The old count's period starts before `now`; one exactly at `now` merges
  // into the new count's first.
  ch.edgesBeforeLoad = EdgesDue(now);
  ch.reload = value == 0 ? FullCount : value;
  ch.loadTime = now;
  ch.lastAdvance = ~0ull;
}

void ControlWord(uint8_t value) {
  if ((value >> 6) != 0) return;  // channels 1, 2 and the read-back command
  ch.lastAdvance = ~0ull;
  auto access = static_cast<Access>((value >> 4) & 3);
  if (access == Access::Latch) {
    if (ch.latched) return;  // a second latch before the read is ignored
    ch.latchTime = clock::Now();
    ch.latchedCount = CountAt(ch.latchTime);
    ch.latched = true;
    ch.readHigh = false;
    RaiseDue(ch.latchTime);
    return;
  }
  ch.access = access;
  ch.mode = static_cast<uint8_t>((value >> 1) & 7);
  if (ch.mode >= 6) ch.mode -= 4;  // 6 and 7 are aliases of 2 and 3
  ch.writeHigh = false;
  ch.readHigh = false;
  ch.latched = false;
}

uint8_t ReadByte(uint16_t count) {
  bool high = ch.access == Access::HighOnly || (ch.access == Access::LowHigh && ch.readHigh);
  bool last = ch.access != Access::LowHigh || ch.readHigh;
  if (ch.access == Access::LowHigh) ch.readHigh = !ch.readHigh;
  if (last) ch.latched = false;
  return static_cast<uint8_t>(high ? count >> 8 : count);
}

}  // namespace

void Reset() { ch = Channel0{}; }

uint8_t In(uint16_t port) {
  if (port != 0x40) return port == 0x43 ? 0xFF : 0x00;
  uint16_t count = ch.latched ? ch.latchedCount : CountAt(clock::Now());
  return ReadByte(count);
}

void Out(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    ControlWord(value);
    return;
  }
  if (port != 0x40) return;
  switch (ch.access) {
    case Access::LowOnly: Load(value); break;
    case Access::HighOnly: Load(static_cast<uint32_t>(value) << 8); break;
    default:
      if (!ch.writeHigh) {
        ch.pendingLow = value;
        ch.writeHigh = true;
      } else {
        ch.writeHigh = false;
        Load(ch.pendingLow | (static_cast<uint32_t>(value) << 8));
      }
      break;
  }
}

void Advance(uint64_t now) {
  // Safe points come far more often than the clock moves (in virtual time
  // it stands still between retraces): nothing new is due at the same time.
  uint64_t t = ch.latched && ch.latchTime < now ? ch.latchTime : now;
  if (t == ch.lastAdvance) return;
  RaiseDue(t);
  ch.lastAdvance = t;
}

}  // namespace softpc::pit
