// The keyboard and its controller: host key events become set-1 scan code
// bytes, queued in the order they happened and handed one at a time to the
// output buffer at port 60h, each with its own IRQ 1. The next byte enters
// the buffer only after the previous one has been read, so a handler that
// reads one byte per interrupt sees every byte, however many arrived between
// two safe points. A held key repeats as a keyboard's typematic does, timed
// by the machine's clock, so a repeat lands on the same retrace in every
// recording.
#include <bitset>
#include <deque>

#include "softpc/devices.h"

namespace softpc::kbc {
namespace {

constexpr uint8_t Extended = 0xE0;
constexpr uint8_t BreakBit = 0x80;
constexpr uint8_t CtrlCode = 0x1D;
constexpr uint8_t PauseCode = 0x45;  // with `extended`: the Pause key
constexpr uint8_t ScrollLockCode = 0x46;
// Bytes beyond this are dropped, as a keyboard whose buffer is full drops
// keys; only a program that keeps interrupts off for a long time gets there.
constexpr size_t QueueLimit = 4096;

// The keyboard's power-on typematic setting: 500 ms before the first repeat,
// then 10.9 make codes a second. Only the last key pressed repeats.
constexpr uint64_t TypematicDelayClocks = PitInputHz / 2;
constexpr uint64_t TypematicPeriodClocks = PitInputHz * 10 / 109;

constexpr uint8_t StatusOutputFull = 0x01;
constexpr uint8_t StatusSystemFlag = 0x04;
constexpr uint8_t StatusNotInhibited = 0x10;

struct Controller {
  std::deque<uint8_t> queue;
  uint8_t output = 0;  // port 60h keeps the last byte after it is read
  bool outputFull = false;
  uint8_t portB = 0;  // port 61h, kept for whoever reads it back
  // Keys the host holds, by make code, extended keys at 128 + code.
  std::bitset<256> held;
  int typematic = -1;  // the repeating key, as an index of `held`; -1 none
  uint64_t nextRepeat = 0;
};
Controller kbc;

void Send(uint8_t byte) {
  if (kbc.queue.size() < QueueLimit) kbc.queue.push_back(byte);
}

void SendKey(uint8_t code, bool extended, bool down) {
  if (extended) Send(Extended);
  Send(down ? code : static_cast<uint8_t>(code | BreakBit));
}

bool CtrlHeld() { return kbc.held[CtrlCode] || kbc.held[128 + CtrlCode]; }

}  // namespace

void Reset() { kbc = Controller{}; }

uint8_t In(uint16_t port) {
  switch (port) {
    case 0x60:
      kbc.outputFull = false;
      return kbc.output;
    case 0x64:
      return static_cast<uint8_t>(StatusSystemFlag | StatusNotInhibited | (kbc.outputFull ? StatusOutputFull : 0));
    default:
      return kbc.portB;
  }
}

// Commands to the keyboard and the controller are accepted and ignored: the
// programs on this machine only read keys.
void Out(uint16_t port, uint8_t value) {
  if (port == 0x61) kbc.portB = value;
}

void HostKey(uint8_t scancode, bool extended, bool down) {
  uint8_t code = scancode & 0x7F;
  if (code == 0) return;
  if (extended && code == PauseCode) {
    // Pause sends its whole sequence on the press and nothing on release;
    // with Ctrl held the keyboard sends Break (E0h-prefixed Scroll Lock).
    if (!down) return;
    kbc.typematic = -1;  // Pause itself never repeats, and ends any repeat
    if (CtrlHeld()) {
      SendKey(ScrollLockCode, true, true);
      SendKey(ScrollLockCode, true, false);
    } else {
      for (uint8_t b : {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}) Send(b);
    }
    return;
  }
  int key = (extended ? 128 : 0) + code;
  kbc.held[key] = down;
  if (down) {
    kbc.typematic = key;
    kbc.nextRepeat = clock::Now() + TypematicDelayClocks;
  } else if (key == kbc.typematic) {
    kbc.typematic = -1;
  }
  SendKey(code, extended, down);
}

void ReleaseAll() {
  for (int i = 0; i < 256; ++i) {
    if (kbc.held[i]) HostKey(static_cast<uint8_t>(i & 0x7F), i >= 128, false);
  }
}

void Advance(uint64_t now) {
  if (kbc.typematic >= 0 && now >= kbc.nextRepeat) {
    SendKey(static_cast<uint8_t>(kbc.typematic & 0x7F), kbc.typematic >= 128, true);
    // A program that let the clock run on without a safe point gets one
    // repeat, not a burst of the ones it missed.
    kbc.nextRepeat += TypematicPeriodClocks;
    if (kbc.nextRepeat <= now) kbc.nextRepeat = now + TypematicPeriodClocks;
  }
  if (kbc.outputFull || kbc.queue.empty()) return;
  kbc.output = kbc.queue.front();
  kbc.queue.pop_front();
  kbc.outputFull = true;
  RaiseIrq(1);
}

}  // namespace softpc::kbc
