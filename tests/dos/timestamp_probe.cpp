// TSTAMP.EXE, a DOS test program: reads the time base as the frame loop does,
// back to back for about three seconds (some 55 BIOS ticks), and counts the
// reads that came out smaller than the one before. Beside it, the same reads
// made straight from the hardware (latch, count, tick word) show how often
// the race between the counter's wrap and IRQ 0 happens on this machine.
// Prints one line: "reads R wraps W back B raw-back N"; exit 0 when B is 0.
#include <cstdint>

#include "input/input.h"
#include "pc/pc.h"
#include "pc/rtl.h"

namespace {

uint32_t RawStamp() {
  // The time base's steps without the DOS PC in between.
  uint8_t low, high;
  asm volatile("movb $0, %%al; outb %%al, $0x43; inb $0x40, %%al; movb %%al, %0; inb $0x40, %%al; movb %%al, %1"
               : "=m"(low), "=m"(high) : : "eax");
  const uint16_t ticks = pc::PeekReal16(0x40, 0x6C);
  const auto count = static_cast<uint16_t>(low | (high << 8));
  return (static_cast<uint32_t>(ticks) << 16) | static_cast<uint16_t>(~count);
}

}  // namespace

extern "C" int main(int, char**) {
  input::TimerInit();
  const uint16_t start = pc::PeekReal16(0x40, 0x6C);
  uint32_t reads = 0, wraps = 0, back = 0, rawBack = 0;
  TimeStamp last = input::ReadTimeStamp();
  uint32_t lastRaw = RawStamp();
  while (static_cast<uint16_t>(pc::PeekReal16(0x40, 0x6C) - start) < 55) {
    const TimeStamp now = input::ReadTimeStamp();
    if (static_cast<int32_t>(now - last) < 0) ++back;
    if ((now >> 16) != (last >> 16)) ++wraps;
    last = now;
    const uint32_t raw = RawStamp();
    if (static_cast<int32_t>(raw - lastRaw) < 0) ++rawBack;
    lastRaw = raw;
    ++reads;
  }
  rtl::WriteLn("reads " + rtl::IntStr(reads) + " wraps " + rtl::IntStr(wraps) + " back " + rtl::IntStr(back) +
               " raw-back " + rtl::IntStr(rawBack));
  rtl::Halt(back == 0 ? 0 : 1);
}
