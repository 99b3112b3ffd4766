// The run-time library's hooks into the machine (src/pc/ only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "softpc/machine.h"

namespace rtl::internal {
// Power-on state: heap of config.heapBytes, arguments, console at home.
void Reset(const pc::Config& config, const std::vector<std::string>& args);
// A byte was stored straight into text memory at `offset` (0..3999).
void NoteTextMemoryStore(uint32_t offset);
// The BIOS set a video mode: the screen was cleared, an open line ends.
void NoteModeSet();
// DOS function 09h output: text through the console as a teletype.
void DosWrite(std::string_view text);
// Console power-on state: screen blank, cursor home, attribute 7.
void ResetConsole();
// RunError at a given code address: the run-time's own operations say
// where in the run-time they failed.
[[noreturn]] void RunErrorAt(int code, uint32_t where);
// The console as the process ends: open line closed, colours reset.
void FinishConsole();
}  // namespace rtl::internal
