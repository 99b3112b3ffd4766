/*
 * Test-side helpers for the software PC. BootForTest fills in test defaults for the display and
 * clock and installs a stop hook, so that a program's stop reaches the test as a thrown
 * softpc::ProgramStopped. LockedExtendedBlock and SetUnchainedMode drive the machine through
 * interrupts, driver calls and port writes. TempDir hands out fresh directories that are deleted
 * when the test process exits.
 */
#include "support/testmachine.h"

#include "pc/pc.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testing_pc {
namespace {
// Passes the stop code on inside the exception, so the test sees the code the program stopped
// with.
[[noreturn]] void ThrowStop(int code) { throw softpc::ProgramStopped{code}; }
}  // namespace

// Only Auto settings are replaced; a display or clock chosen in config is kept. The program file
// is args[0], or empty when no arguments are given.
void BootForTest(const softpc::Config& config, std::vector<std::string> args) {
  softpc::Config c = config;
  if (c.display == softpc::DisplayKind::Auto) c.display = softpc::DisplayKind::None;
  if (c.clock == softpc::ClockKind::Auto) c.clock = softpc::ClockKind::Virtual;
  softpc::SetStopHook(ThrowStop);
  softpc::SetProgramFile(args.empty() ? std::string() : args[0]);
  softpc::Boot(c, args);
}

// INT 2Fh AX=4310h returns the driver entry point in ES:BX. Function 09h allocates kb kilobytes
// and returns a handle in DX. Function 0Ch locks that block and returns its 32-bit address in
// DX:BX. If either call leaves AX other than 1, the result is 0.
uint32_t LockedExtendedBlock(uint16_t kb) {
  pc::Registers r;
  r.ax = 0x4310;
  pc::Int(0x2F, r);
  pc::FarPtr entry = pc::MakeFarPtr(r.es, r.bx);
  r = {};
  r.set_ah(0x09);
  r.dx = kb;
  pc::CallDriver(entry, r);
  if (r.ax != 1) return 0;
  uint16_t handle = r.dx;
  r = {};
  r.set_ah(0x0C);
  r.dx = handle;
  pc::CallDriver(entry, r);
  if (r.ax != 1) return 0;
  return (static_cast<uint32_t>(r.dx) << 16) | r.bx;
}

// Sets mode 13h, then turns off chain-4 and doubleword addressing and selects byte mode. For
// example, maxScanLine 1 writes 0x4109, setting register 09h to 0x41. A negative value keeps mode
// 13h's own register 09h.
void SetUnchainedMode(int maxScanLine) {
  pc::Registers r;
  r.ax = 0x13;
  pc::Int(0x10, r);
  pc::OutWord(0x3C4, 0x0604);
  pc::OutWord(0x3D4, 0x0014);
  pc::OutWord(0x3D4, 0xE317);
  if (maxScanLine >= 0) pc::OutWord(0x3D4, static_cast<uint16_t>(((0x40 | maxScanLine) << 8) | 0x09));
}

std::string Console() { return softpc::ConsoleTranscript(); }

// The directory name combines the pid and a shared counter, so every call gets a new directory.
// Any leftover directory of that name is removed first. The static Cleanup's destructor deletes
// every directory handed out, ignoring errors.
std::string TempDir() {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("skarvale-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  static struct Cleanup {
    std::vector<std::filesystem::path> dirs;
    ~Cleanup() {
      std::error_code ec;
      for (auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
  } cleanup;
  cleanup.dirs.push_back(dir);
  return dir.string();
}

// Writes in binary and truncates an existing file; the helper does not report a failed open or
// write.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_pc
