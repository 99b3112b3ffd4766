// The interrupt controller and the keyboard controller: priorities and end of
// interrupt, and host keys arriving as set-1 bytes through IRQ 1, one byte
// per interrupt, in order, none lost.
#include <gtest/gtest.h>

#include <vector>

#include "softpc/devices.h"
#include "pc/pc.h"
#include "support/testmachine.h"

namespace {

using testing_pc::ExitCodeOf;
using testing_pc::MachineTest;

using Bytes = std::vector<uint8_t>;

// A keyboard handler that takes one byte per interrupt, as a DOS program's
// own handler does.
Bytes received;
int interrupts = 0;
void RecordingHandler() {
  ++interrupts;
  received.push_back(pc::InByte(0x60));
  pc::OutByte(0x20, 0x20);
}

class KeyboardTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    received.clear();
    interrupts = 0;
    pc::PokeReal32(0, 0x09 * 4, pc::PlaceHandler(RecordingHandler));
  }
};

TEST_F(MachineTest, PicFixedPriorityAndEndOfInterrupt) {
  softpc::pic::Request(1);
  softpc::pic::Request(0);
  EXPECT_EQ(softpc::pic::NextVector(), 0x08);  // IRQ 0 first
  EXPECT_EQ(softpc::pic::NextVector(), -1);    // IRQ 1 waits for the EOI
  pc::OutByte(0x20, 0x0B);
  EXPECT_EQ(softpc::pic::In(0x20), 0x01);  // ISR
  pc::OutByte(0x20, 0x0A);
  EXPECT_EQ(softpc::pic::In(0x20), 0x02);  // IRR
  softpc::pic::Out(0x20, 0x20);
  EXPECT_EQ(softpc::pic::NextVector(), 0x09);

  // A higher-priority request runs inside a lower one; a non-specific EOI
  // ends the higher one first.
  softpc::pic::Request(0);
  EXPECT_EQ(softpc::pic::NextVector(), 0x08);
  pc::OutByte(0x20, 0x0B);
  EXPECT_EQ(softpc::pic::In(0x20), 0x03);
  softpc::pic::Out(0x20, 0x20);
  EXPECT_EQ(softpc::pic::In(0x20), 0x02);
  softpc::pic::Out(0x20, 0x61);  // specific EOI for IRQ 1
  EXPECT_EQ(softpc::pic::In(0x20), 0x00);
}

TEST_F(MachineTest, PicMaskHoldsRequestsAndCountsThem) {
  softpc::pic::Out(0x21, 0xB9);  // IRQ 0 masked as well
  for (int i = 0; i < 3; ++i) softpc::pic::Request(0);
  EXPECT_EQ(softpc::pic::NextVector(), -1);
  EXPECT_EQ(softpc::pic::In(0x21), 0xB9);
  softpc::pic::Out(0x21, 0xB8);
  // Every request is delivered, each after the previous one's EOI.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(softpc::pic::NextVector(), 0x08);
    EXPECT_EQ(softpc::pic::NextVector(), -1);
    softpc::pic::Out(0x20, 0x20);
  }
  EXPECT_EQ(softpc::pic::NextVector(), -1);
}

TEST_F(KeyboardTest, HostKeysBecomeSetOneBytes) {
  struct Case {
    const char* what;
    uint8_t scancode;
    bool extended;
    bool down;
    Bytes bytes;
  } cases[] = {
      {"Esc down", 0x01, false, true, {0x01}},
      {"Esc up", 0x01, false, false, {0x81}},
      {"W up", 0x11, false, false, {0x91}},
      {"grey Up down", 0x48, true, true, {0xE0, 0x48}},
      {"grey Up up", 0x48, true, false, {0xE0, 0xC8}},
      {"keypad Up down", 0x48, false, true, {0x48}},
      {"grey Right up", 0x4D, true, false, {0xE0, 0xCD}},
      {"Pause down", 0x45, true, true, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
      {"Pause up sends nothing", 0x45, true, false, {}},
      {"make code given with the break bit", 0x81, false, true, {0x01}},
  };
  for (const Case& c : cases) {
    received.clear();
    softpc::kbc::HostKey(c.scancode, c.extended, c.down);
    softpc::SafePoint();
    EXPECT_EQ(received, c.bytes) << c.what;
  }
}

TEST_F(KeyboardTest, CtrlPauseIsBreak) {
  softpc::kbc::HostKey(0x1D, false, true);
  softpc::kbc::HostKey(0x45, true, true);
  softpc::SafePoint();
  EXPECT_EQ(received, (Bytes{0x1D, 0xE0, 0x46, 0xE0, 0xC6}));
}

TEST_F(KeyboardTest, BurstBetweenSafePointsArrivesInOrderOneBytePerInterrupt) {
  softpc::kbc::HostKey(0x48, true, true);
  softpc::kbc::HostKey(0x11, false, true);
  softpc::kbc::HostKey(0x11, false, false);
  softpc::kbc::HostKey(0x48, true, false);
  EXPECT_EQ(interrupts, 0);  // nothing before a safe point
  softpc::SafePoint();
  EXPECT_EQ(received, (Bytes{0xE0, 0x48, 0x11, 0x91, 0xE0, 0xC8}));
  EXPECT_EQ(interrupts, 6);
}

TEST_F(KeyboardTest, InterruptsOffHoldBytesBack) {
  pc::DisableInterrupts();
  softpc::kbc::HostKey(0x01, false, true);
  softpc::SafePoint();
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(pc::InByte(0x64) & 0x01, 0x01);  // output buffer full
  pc::EnableInterrupts();
  EXPECT_EQ(received, Bytes{0x01});
  EXPECT_EQ(pc::InByte(0x64) & 0x01, 0x00);
}

TEST_F(KeyboardTest, ReleaseAllReleasesOnlyHeldKeys) {
  softpc::kbc::HostKey(0x11, false, true);
  softpc::kbc::HostKey(0x4B, true, true);
  softpc::kbc::HostKey(0x17, false, true);
  softpc::kbc::HostKey(0x17, false, false);
  softpc::SafePoint();
  received.clear();
  softpc::kbc::ReleaseAll();
  softpc::SafePoint();
  EXPECT_EQ(received, (Bytes{0x91, 0xE0, 0xCB}));
  received.clear();
  softpc::kbc::ReleaseAll();
  softpc::SafePoint();
  EXPECT_TRUE(received.empty());
}

// Lets virtual time run to `seconds` after boot the way a program does, by
// polling the retrace bit; every safe point on the way may deliver keys.
void RunUntil(double seconds) {
  while (softpc::NowPitClocks() < static_cast<uint64_t>(seconds * 1193182)) pc::InByte(0x3DA);
}

TEST_F(KeyboardTest, HeldKeyRepeatsItsMakeCodeUntilReleased) {
  softpc::kbc::HostKey(0x48, true, true);  // grey Up
  RunUntil(0.45);
  EXPECT_EQ(received, (Bytes{0xE0, 0x48}));  // no repeat before the delay
  RunUntil(0.51);
  EXPECT_EQ(received, (Bytes{0xE0, 0x48, 0xE0, 0x48}));
  // Then about 10.9 a second: every 92 ms, ten more by 1.45 s.
  received.clear();
  RunUntil(1.45);
  EXPECT_EQ(received.size(), 2u * 10);
  for (size_t i = 0; i + 1 < received.size(); i += 2) EXPECT_EQ((Bytes{received[i], received[i + 1]}), (Bytes{0xE0, 0x48}));
  softpc::kbc::HostKey(0x48, true, false);
  received.clear();
  RunUntil(3.0);
  EXPECT_EQ(received, (Bytes{0xE0, 0xC8}));  // the release, then silence
}

TEST_F(KeyboardTest, OnlyTheLastKeyPressedRepeats) {
  struct Step {
    double at;        // seconds after boot
    uint8_t code;
    bool down;
  };
  // W pressed while Esc is held takes over the repeat; releasing Esc does not
  // stop it, releasing W does, and Esc (still held in the other case) does
  // not start again. Pause ends a repeat without repeating itself.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Bytes repeats;  // bytes after the last step, up to 1.65 s
  } cases[] = {
      {"second key takes over", {{0.0, 0x01, true}, {0.2, 0x11, true}}, Bytes(11, 0x11)},
      {"first key released", {{0.0, 0x01, true}, {0.2, 0x11, true}, {0.3, 0x01, false}}, Bytes(11, 0x11)},
      {"repeating key released", {{0.0, 0x01, true}, {0.2, 0x11, true}, {0.3, 0x11, false}}, {}},
      {"Pause", {{0.0, 0x01, true}, {0.2, 0x45, true}}, {}},
  };
  for (const Case& c : cases) {
    testing_pc::BootForTest();
    pc::PokeReal32(0, 0x09 * 4, pc::PlaceHandler(RecordingHandler));
    for (const Step& step : c.steps) {
      RunUntil(step.at);
      softpc::kbc::HostKey(step.code, step.code == 0x45, step.down);
    }
    softpc::SafePoint();
    received.clear();
    RunUntil(1.65);  // W's repeats from 0.7 s, every 92 ms
    EXPECT_EQ(received, c.repeats) << c.what;
  }
}

TEST_F(KeyboardTest, HandlerThatDoesNotAcknowledgeStopsFurtherKeys) {
  // Without an EOI the controller keeps IRQ 1 in service, as on the PC.
  pc::PokeReal32(0, 0x09 * 4, pc::PlaceHandler([] {
                   ++interrupts;
                   received.push_back(pc::InByte(0x60));
                 }));
  softpc::kbc::HostKey(0x01, false, true);
  softpc::kbc::HostKey(0x01, false, false);
  softpc::SafePoint();
  EXPECT_EQ(received, Bytes{0x01});
}

TEST_F(MachineTest, BiosKeyboardHandlerConsumesKeysAndStopsOnCtrlBreak) {
  // Plain keys go to the BIOS and nothing else happens.
  EXPECT_EQ(ExitCodeOf([] {
              softpc::kbc::HostKey(0x2E, false, true);
              softpc::kbc::HostKey(0x2E, false, false);
              softpc::SafePoint();
            }),
            -1);
  EXPECT_EQ(pc::InByte(0x64) & 0x01, 0x00);

  struct Case {
    const char* what;
    uint8_t scancode;
    bool extended;
  } cases[] = {{"Ctrl+C", 0x2E, false}, {"Ctrl+Break", 0x45, true}, {"right Ctrl+C", 0x2E, false}};
  bool rightCtrl = false;
  for (const Case& c : cases) {
    testing_pc::BootForTest();
    rightCtrl = std::string(c.what).starts_with("right");
    int code = ExitCodeOf([&] {
      softpc::kbc::HostKey(0x1D, rightCtrl, true);
      softpc::kbc::HostKey(c.scancode, c.extended, true);
      softpc::SafePoint();
    });
    EXPECT_NE(code, -1) << c.what;
  }
}

}  // namespace
