// The software PC's side of the run-time library: the program's end through
// DOS, its arguments and the host's environment as the DOS environment, the
// processor class of the settings, the heap's memory, and where an install
// keeps the data files.
#include <cstdlib>
#include <memory>

#include "pc/rtl.h"
#include "pc/rtl/shared.h"
#include "softpc/devices.h"
#include "softpc/rtl/internal.h"

namespace rtl {

namespace {
std::vector<std::string> arguments;
uint8_t processorClass = 2;
std::unique_ptr<uint8_t[]> heapMemory;
}  // namespace

// INT 21h AH=4Ch ends the process through the machine (int21.cpp).
void shared::EndProgram(uint8_t code) {
  pc::Registers r;
  r.ax = static_cast<uint16_t>(0x4C00 | code);
  pc::Int(0x21, r);
  softpc::Terminate(code);  // not reached: DOS ends the process
}

int ParamCount() { return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1; }

std::string ParamStr(int index) {
  if (index == 0) return softpc::ProgramFile(arguments.empty() ? std::string() : arguments[0]);
  if (index < 0 || index >= static_cast<int>(arguments.size())) return {};
  return arguments[static_cast<size_t>(index)];
}

// The host's environment stands in for the DOS environment block.
std::string GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

uint8_t Test8086() { return processorClass; }

// The install's data directory as seen from the program (an installed tree
// unpacked or moved elsewhere still finds its data), then twelve fixed
// directories, the install's own data directory first.
std::vector<std::string> InstallDataDirectories(const std::string& programDir) {
  static const char* const FixedDirs[12] = {
      SKARVALE_DATA_DIR,
      "/usr/local/share/skarvale",
      "/usr/share/skarvale",
      "/opt/skarvale/share/skarvale",
      "/opt/skarvale/data",
      "/opt/skarvale",
      "/usr/local/lib/skarvale",
      "/usr/lib/skarvale",
      "/var/lib/skarvale",
      "/usr/local/games/skarvale",
      "/usr/games/skarvale",
      "/srv/skarvale",
  };
  std::vector<std::string> dirs;
  if (!programDir.empty()) dirs.push_back(programDir + SKARVALE_DATA_DIR_FROM_BIN);
  for (const char* dir : FixedDirs) dirs.emplace_back(dir);
  return dirs;
}

namespace internal {

void Reset(const softpc::Config& config, const std::vector<std::string>& args) {
  arguments = args;
  processorClass = config.cpuClass;
  ExitProc = nullptr;
  ExitCode = 0;
  ErrorAddr = 0;
  RandSeed = 0;
  // FLYOVER_HEAP_BYTES of conventional memory, zeroed as at power-on.
  heapMemory.reset(new uint8_t[config.heapBytes == 0 ? 1 : config.heapBytes]());
  shared::StartHeap(heapMemory.get(), config.heapBytes);
  ResetConsole(softpc::host::StandardOutputIsTerminal());
}

}  // namespace internal
}  // namespace rtl
