// The exit chain and the program stop, and run-time errors with their line
// "Runtime error N at SSSS:OOOO.", the same on every PC.
#include "pc/rtl.h"
#include "pc/rtl/shared.h"

namespace rtl {

ExitProcedure ExitProc = nullptr;
int ExitCode = 0;
uint32_t ErrorAddr = 0;

void Halt(int code) {
  ExitCode = code;
  // Each procedure puts the previous head back itself, so taking the head
  // and clearing it runs the chain latest-installed first.
  while (ExitProc != nullptr) {
    ExitProcedure p = ExitProc;
    ExitProc = nullptr;
    p();
  }
  if (ErrorAddr != 0) WriteLn(shared::RuntimeErrorLine());
  shared::EndProgram(static_cast<uint8_t>(ExitCode));
}

void RunError(int code) { shared::RunErrorAt(code, shared::RunErrorSite); }

namespace shared {

std::string RuntimeErrorLine() {
  const char* hex = "0123456789ABCDEF";
  std::string at(9, ':');
  for (int i = 0; i < 8; ++i) at[static_cast<size_t>(i < 4 ? i : i + 1)] = hex[(ErrorAddr >> (28 - 4 * i)) & 15];
  return "Runtime error " + std::to_string(ExitCode) + " at " + at + ".";
}

void RunErrorAt(int code, uint32_t where) {
  ErrorAddr = where == 0 ? 1 : where;
  Halt(code);
}

}  // namespace shared
}  // namespace rtl
