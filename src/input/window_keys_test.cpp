// Real key presses in a real window reach KeyTable: X events through the
// window back end, the keyboard controller, IRQ 1 and KeyboardHandler. Runs
// under `xvfb-run` (ctest input_window_keys); skips where there is no
// display, no xdotool, or no window can be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "input/input.h"
#include "softpc/devices.h"
#include "softpc/machine.h"
#include "pc/pc.h"
#include "support/testmachine.h"

namespace {

using testing_pc::BootForTest;
using testing_pc::ExitCodeOf;

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Polls the machine (safe points) until KeyTable[code] is `held`.
bool WaitForEntry(uint8_t code, bool held) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    pc::InByte(0x64);
    if (input::KeyTable[code] == held) return true;
  }
  return false;
}

TEST(WindowKeys, XKeyPressesReachKeyTable) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display (ctest runs this under xvfb-run)";
  if (!Shell("command -v xdotool >/dev/null 2>&1")) GTEST_SKIP() << "xdotool is not installed";
  softpc::Config config;
  config.display = softpc::DisplayKind::Window;
  config.clock = softpc::ClockKind::Real;
  if (ExitCodeOf([&] { BootForTest(config, {"/opt/skarvale/bin/flyover200"}); }) != -1) {
    GTEST_SKIP() << "the window back end cannot open a window here";
  }
  input::KeyboardInit();
  input::KeyChain = false;

  // No window manager under Xvfb: give the window the input focus directly.
  ASSERT_TRUE(Shell("timeout 10 xdotool search --sync --limit 1 --name '^flyover200' windowfocus --sync %1"));
  struct Case {
    const char* key;  // X key name for xdotool
    uint8_t entry;
  } cases[] = {{"Up", 0x48},     {"Left", 0x4B},        {"w", 0x11},           {"Escape", 0x01},
               {"F1", 0x3B},     {"p", 0x19},           {"1", 0x02},           {"3", 0x04},
               {"comma", 0x33},  {"period", 0x34},      {"space", 0x39},       {"KP_Add", 0x4E},
               {"KP_Subtract", 0x4A}, {"KP_Begin", 0x4C}, {"Prior", 0x49},     {"Next", 0x51}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Shell(std::string("xdotool keydown ") + c.key)) << c.key;
    EXPECT_TRUE(WaitForEntry(c.entry, true)) << c.key << " down";
    ASSERT_TRUE(Shell(std::string("xdotool keyup ") + c.key)) << c.key;
    EXPECT_TRUE(WaitForEntry(c.entry, false)) << c.key << " up";
  }
  input::KeyboardExit();
  softpc::host::Finish();
}

}  // namespace
