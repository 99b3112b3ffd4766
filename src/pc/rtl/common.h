// What the run-time library is alike on both PCs (the software PC here in
// src/pc/rtl, the DOS PC in src/dospc): where its checked operations "are"
// for the error line, and the line itself. Only the two run-times include it.
#pragma once

#include <cstdint>
#include <string>

namespace rtl::common {

// Code addresses of the run-time's checks, as "Runtime error N at SSSS:OOOO"
// shows them: the same on every machine, so reports compare across them.
constexpr uint32_t OpenSite = 0x00010024;
constexpr uint32_t SizeSite = 0x00010057;
constexpr uint32_t ReadSite = 0x0001008B;
constexpr uint32_t CloseSite = 0x000100C2;
constexpr uint32_t HeapOverflowSite = 0x000100F0;
constexpr uint32_t InvalidPointerSite = 0x000100F8;
constexpr uint32_t RunErrorSite = 0x00010100;

// "Runtime error N at SSSS:OOOO." for ExitCode and ErrorAddr.
std::string RuntimeErrorLine();

// The first part of Halt: ExitCode set, the exit chain run latest-installed
// first, then the run-time error line when ErrorAddr is set. The caller then
// ends the process.
void EndThroughExitChain(int code);

}  // namespace rtl::common
