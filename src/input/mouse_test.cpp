// The mouse: results before a reset and without a driver, the halved
// horizontal position, and motion counters that each read clears.
#include <gtest/gtest.h>

#include "input/input.h"
#include "softpc/devices.h"
#include "softpc/machine.h"
#include "support/testmachine.h"

namespace {

using testing_pc::BootForTest;
using testing_pc::MachineTest;

// The outputs start at 99, so a zero shows that MouseReadMotion wrote them; motion is read before
// state, and all five values must come back zero.
void ExpectAllZero(const char* when) {
  int16_t h = 99, v = 99;
  input::MouseReadMotion(h, v);
  input::MouseReadState();
  EXPECT_EQ(h, 0) << when;
  EXPECT_EQ(v, 0) << when;
  EXPECT_EQ(input::MouseButtons, 0) << when;
  EXPECT_EQ(input::MouseX, 0) << when;
  EXPECT_EQ(input::MouseY, 0) << when;
}

// MouseInit clears MousePresent, so neither read reaches the driver: the host motion and buttons
// go unreported and the stale 5 and 7 are overwritten with zeros.
TEST_F(MachineTest, ReadsBeforeResetAreZerosWithoutADriverCall) {
  input::MouseInit();
  softpc::mouse::HostMotion(30, 20);
  softpc::mouse::HostButtons(3);  // a driver call would report these
  input::MouseButtons = 5;
  input::MouseX = 7;
  ExpectAllZero("before reset");
  EXPECT_FALSE(input::MousePresent);
  EXPECT_EQ(input::MouseButtonCount, 0);
}

// With no driver the reset's AX stays 0, so MousePresent stays false and the button count comes
// back 0.
TEST(Mouse, NoDriverLeavesEverythingZero) {
  softpc::Config config;
  config.mousePresent = false;
  BootForTest(config);
  input::MouseInit();
  softpc::mouse::HostMotion(30, 20);
  softpc::mouse::HostButtons(1);
  input::MouseReset();
  EXPECT_FALSE(input::MousePresent);
  EXPECT_EQ(input::MouseButtonCount, 0);
  ExpectAllZero("without a driver");
}

TEST_F(MachineTest, ResetFindsTheDriverAndStateHalvesTheHorizontalPosition) {
  input::MouseInit();
  input::MouseReset();
  EXPECT_TRUE(input::MousePresent);
  EXPECT_EQ(input::MouseButtonCount, 3);
  struct Case {
    int dx;          // from the centre, x = 320
    uint16_t mouseX;
  } cases[] = {{319, 319}, {-319, 0}, {-318, 1}, {0, 160}, {-1, 159}};
  for (const Case& c : cases) {
    input::MouseReset();
    softpc::mouse::HostMotion(c.dx, 0);
    input::MouseReadState();
    EXPECT_EQ(input::MouseX, c.mouseX) << c.dx;
    EXPECT_EQ(input::MouseY, 100);
  }
  softpc::mouse::HostButtons(2);
  input::MouseReadState();
  EXPECT_EQ(input::MouseButtons, 2);
}

TEST_F(MachineTest, EachMotionReadClearsTheCounters) {
  input::MouseInit();
  input::MouseReset();
  softpc::mouse::HostMotion(7, -2);
  softpc::mouse::HostMotion(1, 5);
  int16_t h = 0, v = 0;
  input::MouseReadMotion(h, v);
  // The two motions add up, 7 + 1 = 8 across and -2 + 5 = 3 down; the second read finds both
  // counters cleared.
  EXPECT_EQ(h, 8);
  EXPECT_EQ(v, 3);
  input::MouseReadMotion(h, v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(v, 0);
}

}  // namespace
