// Program stop, run-time errors, arguments, the environment, processor
// class and the random generator of the run-time library.
#include <cstdlib>

#include "softpc/devices.h"
#include "pc/rtl.h"
#include "pc/rtl/common.h"
#include "softpc/rtl/internal.h"

namespace rtl {

namespace {
std::vector<std::string> arguments;
uint8_t processorClass = 2;
}  // namespace

void Halt(int code) {
  common::EndThroughExitChain(code);
  pc::Registers r;
  r.ax = static_cast<uint16_t>(0x4C00 | (ExitCode & 0xFF));
  pc::Int(0x21, r);
  pc::Terminate(ExitCode & 0xFF);  // not reached: DOS ends the process
}

[[noreturn]] void internal::RunErrorAt(int code, uint32_t where) {
  ErrorAddr = where == 0 ? 1 : where;
  Halt(code);
}

void RunError(int code) { internal::RunErrorAt(code, common::RunErrorSite); }

int ParamCount() { return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1; }

std::string ParamStr(int index) {
  if (index == 0) return pc::ProgramFile(arguments.empty() ? std::string() : arguments[0]);
  if (index < 0 || index >= static_cast<int>(arguments.size())) return {};
  return arguments[static_cast<size_t>(index)];
}

// The host's environment stands in for the DOS environment block.
std::string GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

uint8_t Test8086() { return processorClass; }

namespace internal {
void ResetHeap(uint32_t bytes);

void Reset(const pc::Config& config, const std::vector<std::string>& args) {
  arguments = args;
  processorClass = config.cpuClass;
  ExitProc = nullptr;
  ExitCode = 0;
  ErrorAddr = 0;
  RandSeed = 0;
  HeapError = nullptr;
  ResetHeap(config.heapBytes);
  ResetConsole();
}
}  // namespace internal
}  // namespace rtl
