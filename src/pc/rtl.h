// The language's DOS run-time library as the system modules use it: console
// output with a text attribute, the exit-procedure chain and the program
// stop, run-time errors with DOS I/O error numbers, typed-less files read by
// blocks, a heap with a failure hook, command-line arguments, the
// environment, the processor class and a seedable random generator.
//
// Both PCs give it: the pieces that do not depend on the machine are written
// once (src/pc/rtl/), and each PC adds its own side (src/softpc/rtl/,
// src/dospc/rtl/): how a file is opened, where the console's characters go
// besides the text screen (a mirror on standard output; DOS when the
// output is redirected), how the process ends, where the data is installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// ---- Console -------------------------------------------------------------

// Attribute of the characters Write puts on the text screen (7 at start).
extern uint8_t TextAttr;

// Write leaves the line open; WriteLn ends it (CR LF).
void Write(std::string_view text);
void WriteLn(std::string_view text = {});

// Str(value:width): decimal, right-aligned in `width` (no padding when 0).
std::string IntStr(int64_t value, int width = 0);
// Str(value:width:decimals): fixed-point, rounded to `decimals` (a tie goes
// to even, as the run-time's conversion does), right-aligned in `width`.
std::string RealStr(long double value, int width, int decimals);

// Back to the text mode the program started in (80 x 25 colour), screen
// cleared, cursor home.
void RestoreTextMode();

// ---- Exit chain and program stop ------------------------------------------

// Head of the exit-procedure chain. A module saves the head, installs its
// own procedure, and its procedure puts the saved head back before it works,
// so the chain runs latest-installed first.
using ExitProcedure = void (*)();
extern ExitProcedure ExitProc;
// The code the program ends with; exit procedures may read it.
extern int ExitCode;
// Non-zero while the program is ending through a run-time error.
extern uint32_t ErrorAddr;

// Ends the program with `code`: runs the exit chain, then stops the machine.
[[noreturn]] void Halt(int code);
// Ends the program with run-time error `code`: the exit chain runs with
// ErrorAddr set, then "Runtime error N at SSSS:OOOO." is written.
[[noreturn]] void RunError(int code);

// DOS I/O error numbers used by the file operations.
enum IoError : int {
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  DiskReadError = 100,
  FileNotOpen = 103,
};

// ---- Files ---------------------------------------------------------------

// A file opened for reading only with a record size of one byte.
struct File {
  int handle = -1;
  std::string name;
};

// Opens `path` for reading; returns 0 or the DOS error number ({$I-} style).
int TryOpen(File& file, std::string_view path);
// The same, ending the program with a run-time error on failure.
void Open(File& file, std::string_view path);
// Size in bytes; a run-time error when the file is not open.
int32_t FileSize(File& file);
// Reads exactly `count` bytes; a short read is run-time error 100.
void BlockRead(File& file, void* buffer, uint32_t count);
// Closes the file; run-time error 103 when it is not open.
void Close(File& file);
// Closes without reporting anything (for error paths that stop anyway).
void CloseQuietly(File& file);

// ---- Heap ----------------------------------------------------------------

// Called when a request cannot be met: return 1 to make GetMem return
// nullptr, 0 to end the program with run-time error 203.
using HeapErrorFunction = int (*)(uint16_t size);
extern HeapErrorFunction HeapError;

// Largest single block the heap hands out.
constexpr uint32_t MaxSingleAllocation = 65528;

void* GetMem(uint32_t size);
void FreeMem(void* block, uint32_t size);
uint32_t MemAvail();  // total free bytes
uint32_t MaxAvail();  // largest free block in bytes

// ---- System --------------------------------------------------------------

int ParamCount();
// ParamStr(0) is the program's full path; 1..ParamCount the arguments.
std::string ParamStr(int index);

// The program's environment, as DOS hands it to a program: the value of
// variable `name`, empty when it is not set.
std::string GetEnv(std::string_view name);

// 0 = 8086/8088, 1 = 80286, 2 = 80386 or later.
uint8_t Test8086();

// The directories where the platform installs the program's data files, in
// the order the data file search tries them after the program's own
// directory and the current one. `programDir` is the program's directory as
// the search keeps it (with its final separator; empty when not known). The
// software PC: the install's data directory as seen from the program, then
// its fixed list; the DOS PC: none.
std::vector<std::string> InstallDataDirectories(const std::string& programDir);

// The run-time's generator: RandSeed is its whole state.
extern uint32_t RandSeed;
// Uniform in [0, 1).
long double Random();

}  // namespace rtl
