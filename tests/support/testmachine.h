// Test fixture support: boots a fresh software PC for each test and turns
// every program stop into a ProgramStopped exception the test can catch.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "softpc/machine.h"

namespace testing_pc {

// Boots the machine with `config` and `args` (args[0] = the program file DOS
// reports) and
// installs the throwing stop hook. Safe to call in every test.
void BootForTest(const softpc::Config& config = {}, std::vector<std::string> args = {"/opt/skarvale/bin/flyover200"});

// Runs `body`; returns the exit code it stopped with, or -1 if it returned.
template <typename F>
int ExitCodeOf(F&& body) {
  try {
    body();
  } catch (const softpc::ProgramStopped& stopped) {
    return stopped.exitCode;
  }
  return -1;
}

// A block of `kb` KB from the machine's XMS driver, allocated and locked;
// returns its linear address (0 if the driver refused).
uint32_t LockedExtendedBlock(uint16_t kb);

// Sets BIOS mode 13h and unchains it by hand, as a program does (sequencer
// memory mode, CRTC byte addressing); `maxScanLine` >= 0 also sets the row
// repeat (0 for 400 lines). For tests of the PC below the modex module.
void SetUnchainedMode(int maxScanLine = -1);

// The console output (the stdout mirror) since boot.
std::string Console();

// A fresh empty directory under the test temp dir; removed at exit.
std::string TempDir();
// Writes `bytes` to `path`.
void WriteFile(const std::string& path, const std::string& bytes);

// Fixture: boots a default machine before each test.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { BootForTest(); }
};

}  // namespace testing_pc
