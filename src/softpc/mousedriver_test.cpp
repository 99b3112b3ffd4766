// The INT 33h mouse driver: reset, position and buttons, motion counters,
// and the machine without a driver.
#include <gtest/gtest.h>

#include "softpc/devices.h"
#include "softpc/machine.h"
#include "pc/pc.h"
#include "support/testmachine.h"

namespace {

using testing_pc::BootForTest;
using testing_pc::MachineTest;

pc::Registers Call(uint16_t function) {
  pc::Registers r;
  r.ax = function;
  r.bx = 0x1111;
  r.cx = 0x2222;
  r.dx = 0x3333;
  pc::Int(0x33, r);
  return r;
}

TEST(MouseDriver, AbsentDriverLeavesEveryRegisterAsItWas) {
  softpc::Config config;
  config.mousePresent = false;
  BootForTest(config);
  softpc::mouse::HostMotion(10, 10);
  softpc::mouse::HostButtons(1);
  for (uint16_t function : {0x0000, 0x0003, 0x000B}) {
    pc::Registers r = Call(function);
    EXPECT_EQ(r.ax, function);
    EXPECT_EQ(r.bx, 0x1111);
    EXPECT_EQ(r.cx, 0x2222);
    EXPECT_EQ(r.dx, 0x3333);
  }
}

TEST_F(MachineTest, ResetReportsThreeButtonsAndCentresThePointer) {
  softpc::mouse::HostMotion(100, 40);
  softpc::mouse::HostButtons(2);
  pc::Registers r = Call(0x0000);
  EXPECT_EQ(r.ax, 0xFFFF);
  EXPECT_EQ(r.bx, 3);
  r = Call(0x0003);
  EXPECT_EQ(r.bx, 2);  // buttons are held, not reset
  EXPECT_EQ(r.cx, 320);
  EXPECT_EQ(r.dx, 100);
  r = Call(0x000B);  // motion before the reset is forgotten
  EXPECT_EQ(r.cx, 0);
  EXPECT_EQ(r.dx, 0);
}

TEST_F(MachineTest, MotionCountersAreSignedAndClearedByEachRead) {
  Call(0x0000);
  softpc::mouse::HostMotion(5, -3);
  softpc::mouse::HostMotion(-8, 10);
  pc::Registers r = Call(0x000B);
  EXPECT_EQ(static_cast<int16_t>(r.cx), -3);
  EXPECT_EQ(static_cast<int16_t>(r.dx), 7);
  r = Call(0x000B);
  EXPECT_EQ(r.cx, 0);
  EXPECT_EQ(r.dx, 0);
  // A counter that would overflow 16 bits stops at the end instead of
  // turning round into motion the other way.
  for (int i = 0; i < 5; ++i) softpc::mouse::HostMotion(10000, -10000);
  r = Call(0x000B);
  EXPECT_EQ(static_cast<int16_t>(r.cx), 32767);
  EXPECT_EQ(static_cast<int16_t>(r.dx), -32768);
}

TEST_F(MachineTest, PositionMovesAcrossThe640By200ScreenAndStopsAtItsEdges) {
  Call(0x0000);
  struct Step {
    int dx, dy;
    uint16_t x, y;
  } steps[] = {
      {10, 20, 330, 110},     // 1 mickey a unit across, 2 down
      {1, 1, 331, 110},       // half a row is kept...
      {0, 1, 331, 111},       // ...and completes with the next
      {1000, 1000, 639, 199}, // clamped to the screen
      {-2000, -2000, 0, 0},
      {1, 2, 1, 1},
  };
  for (const Step& s : steps) {
    softpc::mouse::HostMotion(s.dx, s.dy);
    pc::Registers r = Call(0x0003);
    EXPECT_EQ(r.cx, s.x) << s.dx << "," << s.dy;
    EXPECT_EQ(r.dx, s.y) << s.dx << "," << s.dy;
  }
  softpc::mouse::HostButtons(0xFF);
  EXPECT_EQ(Call(0x0003).bx, 7);  // left, right, middle
}

}  // namespace
