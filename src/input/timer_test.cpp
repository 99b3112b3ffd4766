// The time base: the port traffic of start and exit, the state channel 0 is
// left in, and stamps whose differences are the clocks between them, across
// tick boundaries and the wrap of the tick word, never running back.
#include <gtest/gtest.h>

#include <chrono>

#include "input/input.h"
#include "softpc/machine.h"
#include "pc/rtl.h"
#include "support/testmachine.h"

namespace {

using softpc::PortAccess;
using testing_pc::BootForTest;
using testing_pc::ExitCodeOf;
using testing_pc::MachineTest;
using Log = std::vector<PortAccess>;

PortAccess Out(uint16_t port, uint16_t value) { return {PortAccess::Out, port, value}; }

// Virtual time moves only at retrace waits: to the end of the retrace under
// way (76 clocks on) or to the start of the next one.
void EndOfRetrace() {
  while (pc::InByte(0x3DA) & 0x08) {
  }
}
void NextRetrace() {
  EndOfRetrace();
  while (!(pc::InByte(0x3DA) & 0x08)) {
  }
}

uint16_t LatchedCount() {
  pc::OutByte(0x43, 0x00);
  uint8_t low = pc::InByte(0x40);
  return static_cast<uint16_t>(low | (pc::InByte(0x40) << 8));
}

void DummyExit() {}

TEST_F(MachineTest, TimerInitAndExitProgramChannelZero) {
  rtl::ExitProc = DummyExit;
  softpc::RecordPorts(true);
  softpc::PortLog().clear();
  input::TimerInit();
  EXPECT_EQ(softpc::PortLog(), (Log{Out(0x43, 0x34), Out(0x40, 0), Out(0x40, 0)}));
  EXPECT_EQ(rtl::ExitProc, input::TimerExit);

  softpc::PortLog().clear();
  input::TimerExit();
  EXPECT_EQ(softpc::PortLog(), (Log{Out(0x43, 0x36), Out(0x40, 0), Out(0x40, 0)}));
  EXPECT_EQ(rtl::ExitProc, DummyExit);

  // Mode 3 with reload 65536: the count falls by two per clock, twice a
  // period of 65536 clocks.
  NextRetrace();
  uint64_t t1 = softpc::NowPitClocks();
  uint16_t c1 = LatchedCount();
  for (int i = 0; i < 3; ++i) NextRetrace();
  uint64_t elapsed = softpc::NowPitClocks() - t1;
  EXPECT_EQ(static_cast<uint16_t>(c1 - LatchedCount()) % 65536, (2 * elapsed) % 65536);
}

TEST_F(MachineTest, ReadTimeStampLatchesThenReadsLowAndHighByte) {
  input::TimerInit();
  softpc::RecordPorts(true);
  softpc::PortLog().clear();
  input::ReadTimeStamp();
  Log log = softpc::PortLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], Out(0x43, 0x00));
  EXPECT_EQ(log[1].kind, PortAccess::In);
  EXPECT_EQ(log[1].port, 0x40);
  EXPECT_EQ(log[2].kind, PortAccess::In);
  EXPECT_EQ(log[2].port, 0x40);
}

TEST_F(MachineTest, StampDifferencesAreTheClocksBetweenTheReads) {
  input::TimerInit();
  struct Case {
    const char* what;
    uint32_t tickWord;  // BIOS tick count set before the pair of reads
    int retraces;       // retrace starts between them; 0: 76 clocks
  } cases[] = {
      {"same instant", 0x0010, -1},
      {"within one tick", 0x0010, 0},
      {"within one tick, a retrace apart", 0x0010, 1},
      {"across a tick boundary", 0x0010, 4},
      {"across several ticks", 0x0010, 40},
      {"across the wrap of the tick word", 0xFFFF, 4},
      {"across the wrap of the low word only", 0x1FFFF, 8},
  };
  for (const Case& c : cases) {
    pc::PokeReal32(0x40, 0x6C, c.tickWord);
    uint64_t t1 = softpc::NowPitClocks();
    TimeStamp s1 = input::ReadTimeStamp();
    if (c.retraces == 0) EndOfRetrace();
    for (int i = 0; i < c.retraces; ++i) NextRetrace();
    uint64_t t2 = softpc::NowPitClocks();
    TimeStamp s2 = input::ReadTimeStamp();
    EXPECT_EQ(static_cast<uint32_t>(s2 - s1), static_cast<uint32_t>(t2 - t1)) << c.what;
    EndOfRetrace();
  }
}

// Under real time the clock moves between the latch and the tick read; a
// tick arriving there would make the stamp one tick too large and the next
// one smaller. Reads hammered across several ticks must never run back.
TEST(TimeStampRealClock, NeverRunsBackAcrossTicks) {
  softpc::Config config;
  config.clock = softpc::ClockKind::Real;
  BootForTest(config);
  input::TimerInit();
  pc::PokeReal32(0x40, 0x6C, 0xFFFD);  // the tick word wraps on the way
  uint64_t t0 = softpc::NowPitClocks();
  TimeStamp first = input::ReadTimeStamp();
  TimeStamp last = first;
  int tickSteps = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    TimeStamp s = input::ReadTimeStamp();
    ASSERT_LT(s - last, 0x80000000u) << std::hex << last << " then " << s;
    if ((s >> 16) != (last >> 16)) ++tickSteps;
    last = s;
  }
  uint64_t t1 = softpc::NowPitClocks();
  EXPECT_GE(tickSteps, 4);
  EXPECT_LE(last - first, t1 - t0);
}

TEST_F(MachineTest, TimerExitRunsFirstAtProgramEnd) {
  input::KeyboardInit();
  input::TimerInit();
  softpc::RecordPorts(true);
  softpc::PortLog().clear();
  EXPECT_EQ(ExitCodeOf([] { rtl::Halt(0); }), 0);
  ASSERT_GE(softpc::PortLog().size(), 3u);
  EXPECT_EQ(softpc::PortLog()[0], Out(0x43, 0x36));
  EXPECT_EQ(pc::PeekReal32(0, 0x09 * 4), input::OldInt09);
}

}  // namespace
