// Scripted input: the parser's accepted and rejected lines, and events
// happening at the start of their retrace through the keyboard controller
// and the mouse driver.
#include <gtest/gtest.h>

#include <vector>

#include "softpc/devices.h"
#include "softpc/machine.h"
#include "pc/pc.h"
#include "softpc/script.h"
#include "support/testmachine.h"

namespace {

using softpc::script::Event;
using testing_pc::BootForTest;
using Bytes = std::vector<uint8_t>;

// Collects each byte RecordingHandler reads from port 60h; BootWithScript and the last test clear
// it just before installing the handler.
Bytes received;
// Reads the keyboard data byte, then sends a non-specific end-of-interrupt (20h to port 20h) so
// the interrupt controller can deliver the next keyboard interrupt; a test receiving several bytes
// depends on it.
void RecordingHandler() {
  received.push_back(pc::InByte(0x60));
  pc::OutByte(0x20, 0x20);
}

// Bit 3 of input status 1 (3DAh) is set during vertical retrace. The function waits out any
// retrace in progress, then for the next one to begin. Events due at a retrace happen at its
// start, so on return that retrace's events have happened.
void NextRetrace() {
  while (pc::InByte(0x3DA) & 0x08) {
  }
  while (!(pc::InByte(0x3DA) & 0x08)) {
  }
}

// Boots with `script` as FLYOVER_INPUT and a keyboard handler that records
// every byte; returns the bytes that arrived up to the first safe point.
Bytes BootWithScript(const std::string& script) {
  std::string path = testing_pc::TempDir() + "/input.txt";
  testing_pc::WriteFile(path, script);
  softpc::Config config;
  config.inputScript = path;
  BootForTest(config);
  received.clear();
  // Vector 9 lives at 0x09 * 4 = 24h in the real-mode table. The handler goes in only after the
  // boot, yet the first ScriptInput test shows retrace-0 events still reach it by the SafePoint.
  pc::PokeReal32(0, 0x09 * 4, pc::PlaceHandler(RecordingHandler));
  softpc::SafePoint();
  return received;
}

// Comment, empty, blank and indented-comment lines are skipped; CR and tabs separate words like
// spaces. The stable sort puts retrace 3 before both retrace-5 lines, which keep file order
// (mouse, then "down 17"), and "12 up" stays before "12 down".
TEST(ScriptParse, AcceptedLines) {
  const char* text =
      "# a comment\n"
      "\n"
      "   \t\n"
      "0 down Esc\n"
      "12 up 0x48\r\n"
      "  12\tdown   Right  \n"
      "5 mouse -4 7 3\n"
      "5 down 17\n"
      "3 up f1\n"
      "  # indented comment\n"
      "900000000000 down w";
  std::vector<Event> events;
  int line = -1;
  std::string error;
  ASSERT_TRUE(softpc::script::Parse(text, events, line, error)) << line << ": " << error;
  // The mouse entry expects scan code 0 and no extension, since a mouse line leaves those fields
  // at their defaults.
  struct Expected {
    Event::Kind kind;
    uint64_t retrace;
    uint8_t scancode;
    bool extended;
  } expected[] = {
      {Event::Kind::KeyDown, 0, 0x01, false},
      {Event::Kind::KeyUp, 3, 0x3B, false},
      {Event::Kind::Mouse, 5, 0, false},
      {Event::Kind::KeyDown, 5, 17, false},  // same retrace: file order
      {Event::Kind::KeyUp, 12, 0x48, false},
      {Event::Kind::KeyDown, 12, 0x4D, true},
      {Event::Kind::KeyDown, 900000000000, 0x11, false},
  };
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, expected[i].kind) << i;
    EXPECT_EQ(events[i].retrace, expected[i].retrace) << i;
    EXPECT_EQ(events[i].scancode, expected[i].scancode) << i;
    EXPECT_EQ(events[i].extended, expected[i].extended) << i;
  }
  EXPECT_EQ(events[2].dx, -4);
  EXPECT_EQ(events[2].dy, 7);
  EXPECT_EQ(events[2].buttons, 3);
}

// Names match without regard to case ("digit3"). A bare number is a scan code, so "1" gives 01h
// like Esc, and "0x7f" is the largest accepted.
TEST(ScriptParse, NamedKeys) {
  struct Case {
    const char* name;
    uint8_t scancode;
    bool extended;
  } cases[] = {{"Esc", 0x01, false}, {"W", 0x11, false},    {"I", 0x17, false},    {"F1", 0x3B, false},
               {"Up", 0x48, true},   {"Down", 0x50, true},  {"Left", 0x4B, true},  {"Right", 0x4D, true},
               {"P", 0x19, false},   {"Digit1", 0x02, false}, {"digit3", 0x04, false}, {"Comma", 0x33, false},
               {"Period", 0x34, false}, {"Space", 0x39, false}, {"Kp5", 0x4C, false}, {"KpPlus", 0x4E, false},
               {"KpMinus", 0x4A, false}, {"PageUp", 0x49, true}, {"PageDown", 0x51, true},
               {"0x7f", 0x7F, false}, {"1", 0x01, false}};
  for (const Case& c : cases) {
    std::vector<Event> events;
    int line = 0;
    std::string error;
    ASSERT_TRUE(softpc::script::Parse(std::string("1 down ") + c.name, events, line, error)) << c.name;
    EXPECT_EQ(events[0].scancode, c.scancode) << c.name;
    EXPECT_EQ(events[0].extended, c.extended) << c.name;
  }
}

// "1 down 0" fails because scan code 0 is refused. A dx of 40000 exceeds 32767. A dy of -32769 has
// magnitude 32769, over the 32768 a negative may have. The 23-digit retrace is longer than the 20
// characters ParseUnsigned takes.
TEST(ScriptParse, RejectedLinesNameTheirLine) {
  const char* bad[] = {
      "down Esc",           "-1 down Esc",     "1 press Esc",      "1 down",           "1 down Esc W",
      "1 down Enter",       "1 down 0",        "1 down 128",       "1 down 0x80",      "1 down 0x",
      "1 mouse 1 2",        "1 mouse 1 2 8",   "1 mouse 40000 0 0", "1 mouse 0 -32769 0", "1 mouse a 0 0",
      "1 mouse 1 2 3 4",    "1.5 down Esc",    "x1 up W",          "1 dn Esc",         "99999999999999999999999 up W",
  };
  for (const char* line : bad) {
    std::vector<Event> events;
    int number = 0;
    std::string error;
    std::string text = std::string("# header\n0 down W\n\n") + line + "\n5 up W\n";
    EXPECT_FALSE(softpc::script::Parse(text, events, number, error)) << line;
    EXPECT_EQ(number, 4) << line;
    EXPECT_FALSE(error.empty()) << line;
    EXPECT_EQ(error.find('\n'), std::string::npos) << line;
  }
}

// A script saved by a Windows editor begins with a byte-order mark; one
// anywhere else, and whatever else cannot be seen, shows in the error.
TEST(ScriptParse, AByteOrderMarkAtTheStartIsSkippedAndWhatCannotBeSeenIsShown) {
  struct Case {
    std::string text;
    size_t events;      // parsed, when `error` is empty
    int line;           // of the error
    const char* error;  // the end of the error line
  };
  const std::string bom = "\xEF\xBB\xBF";
  // Only one mark at the very start is removed: a second one, or one later, stays in the first
  // word and is shown escaped. A form feed is not a word separator, so "1\f" is a single word.
  for (const Case& c : {Case{bom + "100 down Esc\r\n", 1, 0, ""}, Case{bom + "# saved on Windows\n1 up W", 1, 0, ""},
                        Case{bom, 0, 0, ""},
                        Case{"1 down Esc\n" + bom + "2 down W\n", 0, 2,
                             ": \"\\xEF\\xBB\\xBF2\" is not a retrace number"},
                        Case{bom + bom + "1 down Esc", 0, 1, ": \"\\xEF\\xBB\\xBF1\" is not a retrace number"},
                        Case{"1\f down Esc", 0, 1, ": \"1\\x0C\" is not a retrace number"},
                        Case{"1 down Esc\xC2\xA0", 0, 1, "unknown key \"Esc\\xC2\\xA0\": expected"},
                        Case{"1 up \x1B[2J", 0, 1, "unknown key \"\\x1B[2J\": expected"}}) {
    SCOPED_TRACE(c.text);
    std::vector<Event> events;
    int line = -1;
    std::string error;
    const bool parsed = softpc::script::Parse(c.text, events, line, error);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(parsed) << error;
      EXPECT_EQ(events.size(), c.events);
      continue;
    }
    EXPECT_FALSE(parsed);
    EXPECT_EQ(line, c.line);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    for (unsigned char ch : error) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << error;
  }
}

// Up is extended: its make is E0h 48h, and its break is E0h C8h (48h with bit 7 set).
TEST(ScriptInput, EventAtRetraceZeroHappensBeforeTheProgramRuns) {
  EXPECT_EQ(BootWithScript("0 down Up\n0 up Up\n"), (Bytes{0xE0, 0x48, 0xE0, 0xC8}));
}

// Sorted, retrace 2 gives Esc (01h). Retrace 3 gives W (11h), I (17h), then Esc up (81h), in file
// order.
TEST(ScriptInput, EventsHappenAtTheStartOfTheirRetraceInFileOrder) {
  EXPECT_TRUE(BootWithScript("# two at once\n3 down W\n2 down Esc\n3 down I\n3 up Esc\n").empty());
  NextRetrace();  // retrace 1
  EXPECT_TRUE(received.empty());
  NextRetrace();  // retrace 2
  EXPECT_EQ(received, Bytes{0x01});
  NextRetrace();  // retrace 3
  EXPECT_EQ(received, (Bytes{0x01, 0x11, 0x17, 0x81}));
}

TEST(ScriptInput, MouseEventsReachTheDriver) {
  BootWithScript("1 mouse 12 -6 1\n2 mouse 0 0 0\n");
  pc::Registers r;
  // Function 0 resets the driver before retrace 1, so the motion read back through function 0Bh
  // (CX, DX) is the scripted 12, -6. Function 3 returns the buttons in BX.
  pc::Int(0x33, r);  // reset
  NextRetrace();
  r = {};
  r.ax = 0x000B;
  pc::Int(0x33, r);
  EXPECT_EQ(static_cast<int16_t>(r.cx), 12);
  EXPECT_EQ(static_cast<int16_t>(r.dx), -6);
  r = {};
  r.ax = 0x0003;
  pc::Int(0x33, r);
  EXPECT_EQ(r.bx, 1);
  NextRetrace();
  r = {};
  r.ax = 0x0003;
  pc::Int(0x33, r);
  EXPECT_EQ(r.bx, 0);
}

// The second boot loads no script, so AtRetrace(0) finds loadedForRun false and clears the old
// events. The Esc due at retrace 1 never arrives.
TEST(ScriptInput, ABootWithoutScriptForgetsTheLastOne) {
  BootWithScript("1 down Esc\n");
  BootForTest();
  received.clear();
  pc::PokeReal32(0, 0x09 * 4, pc::PlaceHandler(RecordingHandler));
  NextRetrace();
  NextRetrace();
  EXPECT_TRUE(received.empty());
}

}  // namespace
