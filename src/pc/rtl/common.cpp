// The parts of the run-time library that are the same on both PCs: the exit
// chain's globals, the random generator, integer text, the text mode, and
// the run-time error line. Compiled into the software PC and the DOS PC.
#include "pc/rtl/common.h"

#include "pc/pc.h"
#include "pc/rtl.h"

namespace rtl {

ExitProcedure ExitProc = nullptr;
int ExitCode = 0;
uint32_t ErrorAddr = 0;
uint32_t RandSeed = 0;

long double Random() {
  RandSeed = RandSeed * 134775813u + 1u;
  return static_cast<long double>(RandSeed) / 4294967296.0L;
}

std::string IntStr(int64_t value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

void RestoreTextMode() {
  pc::Registers r;
  r.ax = 0x0003;
  pc::Int(0x10, r);
}

namespace common {

std::string RuntimeErrorLine() {
  const char* hex = "0123456789ABCDEF";
  std::string at(9, ':');
  for (int i = 0; i < 8; ++i) at[static_cast<size_t>(i < 4 ? i : i + 1)] = hex[(ErrorAddr >> (28 - 4 * i)) & 15];
  return "Runtime error " + std::to_string(ExitCode) + " at " + at + ".";
}

void EndThroughExitChain(int code) {
  ExitCode = code;
  // Each procedure puts the previous head back itself, so taking the head
  // and clearing it runs the chain latest-installed first.
  while (ExitProc != nullptr) {
    ExitProcedure p = ExitProc;
    ExitProc = nullptr;
    p();
  }
  if (ErrorAddr != 0) WriteLn(RuntimeErrorLine());
}

}  // namespace common
}  // namespace rtl
