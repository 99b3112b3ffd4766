// The interval timer: the count channel 0 shows in modes 2 and 3, the
// latch, and the BIOS tick count its periods drive, read the way a program
// builds a 32-bit time stamp from them.
#include <gtest/gtest.h>

#include "softpc/devices.h"
#include "softpc/machine.h"
#include "pc/pc.h"
#include "support/testmachine.h"

namespace {

using testing_pc::MachineTest;

// Virtual time moves only when a program waits for the retrace: each call
// moves it to the start of the next one.
void NextRetrace() {
  while (pc::InByte(0x3DA) & 0x08) {
  }
  while (!(pc::InByte(0x3DA) & 0x08)) {
  }
}

// Moves virtual time to the end of the retrace that has just started (76
// clocks later), for samples close together.
void EndOfRetrace() {
  while (pc::InByte(0x3DA) & 0x08) {
  }
}

uint16_t LatchedCount() {
  pc::OutByte(0x43, 0x00);
  uint8_t low = pc::InByte(0x40);
  uint8_t high = pc::InByte(0x40);
  return static_cast<uint16_t>(low | (high << 8));
}

// Tick word and NOT count, as the program's time stamp joins them.
uint32_t Stamp() {
  uint16_t count = LatchedCount();
  return (static_cast<uint32_t>(pc::PeekReal16(0x40, 0x6C)) << 16) | static_cast<uint16_t>(~count);
}

void Program(uint8_t controlWord) {
  pc::OutByte(0x43, controlWord);
  pc::OutByte(0x40, 0x00);
  pc::OutByte(0x40, 0x00);
}

TEST_F(MachineTest, CountFollowsModeTwoAndModeThree) {
  struct Case {
    uint8_t controlWord;
    int clocksPerStep;  // the count falls by this much per input clock
  } cases[] = {{0x34, 1}, {0x36, 2}};
  for (const Case& c : cases) {
    NextRetrace();
    Program(c.controlWord);
    uint64_t loaded = softpc::NowPitClocks();
    EXPECT_EQ(LatchedCount(), 0) << "65536 reads as 0 right after the load";
    for (int i = 0; i < 40; ++i) {
      if (i % 2) NextRetrace();
      else EndOfRetrace();
      uint64_t elapsed = softpc::NowPitClocks() - loaded;
      uint32_t period = 65536 / static_cast<uint32_t>(c.clocksPerStep);
      uint16_t expected = static_cast<uint16_t>(65536 - c.clocksPerStep * (elapsed % period));
      ASSERT_EQ(LatchedCount(), expected) << "control word " << int(c.controlWord) << " after " << elapsed;
    }
  }
}

TEST_F(MachineTest, LatchHoldsTheCountUntilBothBytesAreRead) {
  Program(0x34);
  NextRetrace();
  uint64_t t1 = softpc::NowPitClocks();
  pc::OutByte(0x43, 0x00);
  NextRetrace();
  pc::OutByte(0x43, 0x00);  // ignored: the first latch is still unread
  uint8_t low = pc::InByte(0x40);
  NextRetrace();
  uint8_t high = pc::InByte(0x40);
  EXPECT_EQ(low | (high << 8), static_cast<uint16_t>(65536 - t1 % 65536));
  uint64_t t2 = softpc::NowPitClocks();
  EXPECT_EQ(LatchedCount(), static_cast<uint16_t>(65536 - t2 % 65536));
}

TEST_F(MachineTest, StampIsTheClockPlusAConstantAcrossTicksAndTheTickWordWrap) {
  Program(0x34);
  pc::PokeReal32(0x40, 0x6C, 0x0000FFF0);
  uint32_t offset = Stamp() - static_cast<uint32_t>(softpc::NowPitClocks());
  uint16_t firstTick = pc::PeekReal16(0x40, 0x6C);
  bool wrapped = false;
  for (int i = 0; i < 200; ++i) {
    if (i % 2) NextRetrace();
    else EndOfRetrace();
    uint32_t now = static_cast<uint32_t>(softpc::NowPitClocks());
    ASSERT_EQ(Stamp() - now, offset) << "at clock " << now;
    wrapped = wrapped || pc::PeekReal16(0x40, 0x6C) < firstTick;
  }
  EXPECT_TRUE(wrapped);
}

TEST_F(MachineTest, ReprogrammingTheTimerNeverMovesTheStampBack) {
  Program(0x34);
  for (int i = 0; i < 7; ++i) NextRetrace();
  EndOfRetrace();
  uint32_t before = Stamp();
  Program(0x34);  // same instant: the count starts over at 65536
  uint32_t after = Stamp();
  EXPECT_LT(after - before, 0x10000u);
  EndOfRetrace();
  NextRetrace();
  uint64_t t = softpc::NowPitClocks();
  uint32_t later = Stamp();
  NextRetrace();
  EXPECT_EQ(Stamp() - later, softpc::NowPitClocks() - t);
  EXPECT_LT(later - after, 0x80000000u);
}

TEST_F(MachineTest, TicksHeldBackByCliAreAllDeliveredAfterSti) {
  Program(0x34);
  uint32_t offset = Stamp() - static_cast<uint32_t>(softpc::NowPitClocks());
  pc::DisableInterrupts();
  uint16_t ticks = pc::PeekReal16(0x40, 0x6C);
  for (int i = 0; i < 30; ++i) NextRetrace();  // about eight timer periods
  EXPECT_EQ(pc::PeekReal16(0x40, 0x6C), ticks);
  pc::EnableInterrupts();
  EXPECT_EQ(Stamp() - static_cast<uint32_t>(softpc::NowPitClocks()), offset);
}

}  // namespace
