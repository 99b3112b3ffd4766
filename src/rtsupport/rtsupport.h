// Run-time support at the program's edges: the heap guard and its overflow
// report, the error-class prefix in front of a run-time error line, the exit
// banner, and the start-up step that installs those hooks, reads the four
// switches, checks for a VGA and an 80386, and probes the video BIOS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/pc.h"

namespace rtsupport {

// One-line credit, right-aligned in the exit banner's title bar.
extern const std::string_view CreditText;

// A character set of the video BIOS, in the shape of a loaded font (Width,
// Height, Glyphs). The glyphs stay in ROM at a real-mode far pointer: they
// are not ours, never released, and read with pc::PeekReal8. All zero when
// the BIOS was not asked ("/SYSFONTS").
struct RomFont {
  uint8_t Width = 0;
  uint8_t Height = 0;
  pc::FarPtr Glyphs = 0;
};

// Set by RtSupportInit, held for display code for the whole run.
extern RomFont RomFont8x16;
extern RomFont RomFont8x14;
extern RomFont RomFont8x8;  // characters 0..127 only
extern bool IsS3;

// "<count> bytes (<count/1024 with one decimal>K)." as every size report
// prints a byte count: a tie goes up, a negative count keeps its minus sign.
std::string ByteCountText(int32_t bytes);

// The file reports of the loaders (palette, font), once the caller has set
// text mode and written its heading line: "Filename: " with the name's first
// 79 characters upper-cased, for a size mismatch the two size lines, then
// "Program terminated." and exit code 1.
[[noreturn]] void EndFileReport(std::string_view fileName);
// "Program terminated." and exit code 1: the last line of every internal report.
[[noreturn]] void EndInternalReport();
[[noreturn]] void EndSizeMismatchReport(std::string_view fileName, int32_t size, int32_t required);

// Report of a failed request of `Size` bytes, in text mode; ends with exit
// code 1. Callers call it right after an allocation returned nil.
[[noreturn]] void ReportHeapOverflow(int32_t Size);
// The allocator's failure hook: always 1, so a failed GetMem returns nil.
int HeapErrorReturnsNil(uint16_t Size);
// Exit hook: after a run-time error, text mode and the error-class prefix
// that the run-time's own error line completes.
void ExitErrorPrefix();
// Shutdown screen: text mode, the title bar in text memory, the contact block.
void ShowExitBanner(std::string_view Title);

// Start-up step: hooks, switches, machine checks and BIOS probes; returns
// only when the machine passes ("VGA compatible required." / "80386+
// required." end the program with exit code 1).
void RtSupportInit();
// Display combination code 8 (VGA, analog colour) from INT 10h 1A00h.
bool IsVGA();
// ES:BP of INT 10h 1130h for character set `Which` (6 8x16, 2 8x14, 3 8x8).
void GetRomFontPointer(uint8_t Which, pc::FarPtr& P);
// True when "S3" stands with a space before or after it in C000:0000-01FF.
bool DetectS3();

}  // namespace rtsupport
