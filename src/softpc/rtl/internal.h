// The software PC's side of the run-time library as the rest of the
// software PC drives it (machine start and end, the BIOS and DOS models).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "softpc/machine.h"

namespace rtl::internal {
// Power-on state: heap of config.heapBytes, arguments, console at home.
void Reset(const softpc::Config& config, const std::vector<std::string>& args);
// Console power-on state: screen blank, cursor home, attribute 7; the
// mirror shows colours when standard output is a terminal.
void ResetConsole(bool terminal);
// A byte was stored straight into text memory at `offset` (0..3999).
void NoteTextMemoryStore(uint32_t offset);
// The BIOS set a video mode: the screen was cleared, an open line ends.
void NoteModeSet();
// DOS function 09h output: text through the console as a teletype.
void DosWrite(std::string_view text);
// The console as the process ends: open line closed, colours reset.
void FinishConsole();
// Everything the mirror wrote to standard output since the last reset.
const std::string& Transcript();
}  // namespace rtl::internal
