// The keyboard state table: start and exit, keys going down and up through
// the handler, the prefix bytes, and the acknowledgement with and without
// chaining, seen on the recorded port traffic.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "input/input.h"
#include "softpc/devices.h"
#include "softpc/machine.h"
#include "pc/rtl.h"
#include "support/testmachine.h"

namespace {

using testing_pc::ExitCodeOf;
using testing_pc::MachineTest;

struct Key {
  uint8_t scancode;
  bool extended;
  bool down;
};

void Press(std::initializer_list<Key> keys) {
  for (const Key& k : keys) softpc::kbc::HostKey(k.scancode, k.extended, k.down);
  softpc::SafePoint();
}

size_t CountPortWrites(uint16_t port, uint8_t value) {
  return static_cast<size_t>(std::count(softpc::PortLog().begin(), softpc::PortLog().end(),
                                         softpc::PortAccess{softpc::PortAccess::Out, port, value}));
}

// Stands in for the BIOS as the previous handler: reads the key itself and
// acknowledges, and counts how often it is reached.
int previousCalls = 0;
void PreviousHandler() {
  ++previousCalls;
  pc::InByte(0x60);
  pc::OutByte(0x20, 0x20);
}

class KeyboardTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    previousCalls = 0;
    pc::PokeReal32(0, 0x09 * 4, pc::PlaceHandler(PreviousHandler));
    input::KeyboardInit();
  }
};

TEST_F(MachineTest, EveryEntryIsFalseAfterInitEvenForAKeyHeldBefore) {
  std::fill(std::begin(input::KeyTable), std::end(input::KeyTable), true);
  softpc::kbc::HostKey(0x48, true, true);  // held, its make code still queued
  input::KeyboardInit();
  EXPECT_TRUE(std::none_of(std::begin(input::KeyTable), std::end(input::KeyTable), [](bool b) { return b; }));
  EXPECT_TRUE(input::KeyChain);
  Press({{0x48, true, true}});  // counts from its next make code
  EXPECT_TRUE(input::KeyTable[0x48]);
}

TEST_F(KeyboardTest, KeysGoDownAndUp) {
  struct Case {
    const char* what;
    std::vector<Key> keys;
    std::vector<uint8_t> held;  // entries true afterwards
  } cases[] = {
      {"press", {{0x11, false, true}}, {0x11}},
      {"press and release", {{0x11, false, true}, {0x11, false, false}}, {}},
      {"release without press", {{0x17, false, false}}, {}},
      {"two keys, one released", {{0x01, false, true}, {0x3B, false, true}, {0x01, false, false}}, {0x3B}},
      {"grey arrow", {{0x4B, true, true}}, {0x4B}},
      {"keypad and grey Up share an entry",
       {{0x48, false, true}, {0x48, true, true}, {0x48, true, false}}, {}},
      {"E0h clears 60h", {{0x60, false, true}, {0x50, true, true}}, {0x50}},
      {"E1h clears 61h (Pause leaves nothing held)", {{0x61, false, true}, {0x45, true, true}}, {}},
  };
  for (const Case& c : cases) {
    std::fill(std::begin(input::KeyTable), std::end(input::KeyTable), false);
    for (const Key& k : c.keys) softpc::kbc::HostKey(k.scancode, k.extended, k.down);
    softpc::SafePoint();
    for (int code = 0; code < 128; ++code) {
      bool expected = std::find(c.held.begin(), c.held.end(), code) != c.held.end();
      EXPECT_EQ(input::KeyTable[code], expected) << c.what << ", entry " << code;
    }
    softpc::kbc::ReleaseAll();
    softpc::SafePoint();
  }
}

TEST_F(KeyboardTest, OneAcknowledgementPerInterruptOnlyWhenNotChaining) {
  struct Case {
    bool chain;
    size_t ownEois;  // written by KeyboardHandler itself
    int previous;    // calls of the previous handler
  } cases[] = {{false, 7, 0}, {true, 0, 7}};
  for (const Case& c : cases) {
    input::KeyChain = c.chain;
    previousCalls = 0;
    softpc::RecordPorts(true);
    softpc::PortLog().clear();
    // Seven bytes between two safe points: W, grey Up, Esc.
    Press({{0x11, false, true}, {0x48, true, true}, {0x11, false, false}, {0x48, true, false}, {0x01, false, true}});
    softpc::RecordPorts(false);
    size_t eois = CountPortWrites(0x20, 0x20);
    EXPECT_EQ(previousCalls, c.previous) << "chain " << c.chain;
    // The previous handler acknowledges once per call of its own.
    EXPECT_EQ(eois - static_cast<size_t>(previousCalls), c.ownEois) << "chain " << c.chain;
    EXPECT_TRUE(input::KeyTable[0x01]);
    EXPECT_FALSE(input::KeyTable[0x11]);
    EXPECT_FALSE(input::KeyTable[0x48]);
    softpc::kbc::ReleaseAll();
    softpc::SafePoint();
  }
}

TEST_F(KeyboardTest, ExitTurnsChainingOnAndRestoresTheVector) {
  pc::FarPtr previous = pc::PlaceHandler(PreviousHandler);
  EXPECT_EQ(input::OldInt09, previous);
  EXPECT_NE(pc::PeekReal32(0, 0x09 * 4), previous);
  input::KeyChain = false;
  input::KeyboardExit();
  EXPECT_TRUE(input::KeyChain);
  EXPECT_EQ(pc::PeekReal32(0, 0x09 * 4), previous);
  Press({{0x11, false, true}});
  EXPECT_FALSE(input::KeyTable[0x11]);  // the table is no longer kept
  EXPECT_EQ(previousCalls, 1);
}

TEST_F(MachineTest, CtrlCEndsTheProgramOnlyWhileKeysArePassedOn) {
  input::KeyboardInit();  // over the BIOS handler
  input::KeyChain = false;
  EXPECT_EQ(ExitCodeOf([] { Press({{0x1D, false, true}, {0x2E, false, true}}); }), -1);
  EXPECT_TRUE(input::KeyTable[0x2E]);
  Press({{0x2E, false, false}, {0x1D, false, false}});
  input::KeyChain = true;
  EXPECT_NE(ExitCodeOf([] { Press({{0x1D, false, true}, {0x2E, false, true}}); }), -1);
}

}  // namespace
