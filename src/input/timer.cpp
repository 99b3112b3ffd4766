// The time base: channel 0 of the interval timer in rate-generator mode,
// joined with the BIOS tick count into a 32-bit TimeStamp. The IRQ 0
// handler stays the BIOS's own; nothing here counts ticks.
#include "input/input.h"

#include "pc/rtl.h"

namespace input {
namespace {

constexpr uint16_t TimerData0 = 0x40;
constexpr uint16_t TimerControl = 0x43;
constexpr uint8_t Channel0Mode2 = 0x34;  // low then high byte, rate generator
constexpr uint8_t Channel0Mode3 = 0x36;  // low then high byte, square wave
constexpr uint8_t Channel0Latch = 0x00;

rtl::ExitProcedure SavedExitProc = nullptr;

}  // namespace

void TimerInit() {
  SavedExitProc = rtl::ExitProc;
  rtl::ExitProc = TimerExit;
  // Reload 0 means 65536: the BIOS tick keeps its 18.2 Hz.
  pc::OutByte(TimerControl, Channel0Mode2);
  pc::OutByte(TimerData0, 0x00);
  pc::OutByte(TimerData0, 0x00);
}

void TimerExit() {
  rtl::ExitProc = SavedExitProc;
  pc::OutByte(TimerControl, Channel0Mode3);
  pc::OutByte(TimerData0, 0x00);
  pc::OutByte(TimerData0, 0x00);
}

TimeStamp ReadTimeStamp() {
  // The machine takes the count and the tick word from one instant of its
  // clock: the ticks due at the latch are counted before the latch is read,
  // and no later one until it has been, so the stamp never runs back.
  pc::OutByte(TimerControl, Channel0Latch);
  uint8_t low = pc::InByte(TimerData0);
  uint8_t high = pc::InByte(TimerData0);
  uint16_t ticks = pc::PeekReal16(0x40, 0x6C);
  auto count = static_cast<uint16_t>(low | (high << 8));
  return (static_cast<uint32_t>(ticks) << 16) | static_cast<uint16_t>(~count);
}

}  // namespace input
