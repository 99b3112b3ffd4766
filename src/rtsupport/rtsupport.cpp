// The heap guard, the error-class prefix and the exit banner: what the
// program shows at its edges, when an allocation fails, when a run-time
// error ends it, and when it ends normally.
#include "rtsupport/rtsupport.h"

#include <cstdlib>

#include "filesearch/filesearch.h"
#include "modex/modex.h"
#include "pc/rtl.h"
#include "rtsupport/rtsupport_internal.h"

namespace rtsupport {

const std::string_view CreditText = "Skarvale - a real-time voxel terrain flight";

namespace {

// The contact block under the title bar; the second column starts at 42.
constexpr int ContactColumn = 42;
constexpr std::string_view ContactEmail = "skarvale@example.org";
constexpr std::string_view AddressLines[3] = {
    "Skarvale Project",
    "Postboks 1024",
    "N-9999 Fjellvik",
};

constexpr uint16_t TextSegment = 0xB800;
constexpr uint8_t TitleBarAttr = 0x1B;  // light cyan on dark blue
constexpr int ScreenColumns = 80;
constexpr size_t MaxStringLength = 255;
constexpr uint16_t DacWriteIndex = 0x3C8;
constexpr uint16_t DacData = 0x3C9;

rtl::ExitProcedure savedExitProc = nullptr;

std::string PadTo(std::string_view text, int column) {
  std::string s(text);
  if (static_cast<int>(s.size()) < column) s.append(static_cast<size_t>(column) - s.size(), ' ');
  return s;
}

void WriteCountLine(std::string_view label, int32_t bytes) {
  rtl::WriteLn(std::string(label) + ByteCountText(bytes));
}

}  // namespace

std::string ByteCountText(int32_t bytes) {
  // Tenths of a kilobyte with the tie going up, in integers so that no
  // binary fraction can tip a tie the wrong way.
  int64_t magnitude = std::llabs(static_cast<int64_t>(bytes));
  int64_t tenths = (magnitude * 10 + 512) / 1024;
  std::string kilo = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  if (bytes < 0) kilo.insert(0, "-");
  return std::to_string(bytes) + " bytes (" + kilo + "K).";
}

namespace {
// Names in reports keep the length a DOS path string had.
void WriteFileNameLine(std::string_view fileName) {
  rtl::WriteLn("Filename: " + filesearch::UpperCase(std::string(fileName.substr(0, 79))));
}
}  // namespace

void EndInternalReport() {
  rtl::WriteLn("Program terminated.");
  rtl::Halt(1);
}

void EndFileReport(std::string_view fileName) {
  WriteFileNameLine(fileName);
  EndInternalReport();
}

void EndSizeMismatchReport(std::string_view fileName, int32_t size, int32_t required) {
  WriteFileNameLine(fileName);
  WriteCountLine("File Size: ", size);
  WriteCountLine("Required file Size: ", required);
  EndInternalReport();
}

void ReportHeapOverflow(int32_t Size) {
  modex::SetTextMode();
  rtl::WriteLn("Internal Error: Heap overflow.");
  WriteCountLine("Failed on allocation of ", Size);
  if (Size > static_cast<int32_t>(rtl::MaxSingleAllocation)) {
    WriteCountLine("Maximum single allocation Size: ", static_cast<int32_t>(rtl::MaxSingleAllocation));
  }
  rtl::WriteLn("Please free more conventional memory.");
  WriteCountLine("Current total heap space: ", static_cast<int32_t>(rtl::MemAvail()));
  int32_t largest = static_cast<int32_t>(rtl::MaxAvail());
  WriteCountLine("Current maximum contiguous block on heap: ", largest);
  WriteCountLine("Exceeded by: ", static_cast<int32_t>(static_cast<uint32_t>(Size) - static_cast<uint32_t>(largest)));
  rtl::WriteLn("Program terminated.");
  rtl::Halt(1);
}

int HeapErrorReturnsNil(uint16_t) { return 1; }

void ExitErrorPrefix() {
  rtl::ExitProc = savedExitProc;
  if (rtl::ErrorAddr == 0) return;
  // Already in text mode: leave the screen alone so the text before the
  // error stays readable.
  if (modex::BiosVideoMode() != 3) modex::SetTextMode();
  auto code = static_cast<int16_t>(rtl::ExitCode);
  if (code <= 99) {
    rtl::Write("Dos Error: ");
  } else if (code <= 149) {
    rtl::Write("I/O Error: ");
  } else if (code <= 199) {
    rtl::Write("Critical Error: ");
  } else {
    rtl::Write("Fatal Error: ");
  }
}

void internal::InstallExitErrorPrefix() {
  savedExitProc = rtl::ExitProc;
  rtl::ExitProc = ExitErrorPrefix;
}

void ShowExitBanner(std::string_view Title) {
  modex::SetTextMode();
  // The mode set has just loaded the BIOS's default colours, which would
  // show the banner at full brightness until the caller's fade-in starts:
  // dark colours, so that the banner fades in from black.
  pc::OutByte(DacWriteIndex, 0);
  for (int i = 0; i < 256 * 3; ++i) pc::OutByte(DacData, 0);
  std::string credit = std::string(CreditText) + " ";
  std::string title = (" " + std::string(Title)).substr(0, MaxStringLength);
  int width = ScreenColumns - static_cast<int>(title.size());
  if (static_cast<int>(credit.size()) < width) credit.insert(0, static_cast<size_t>(width) - credit.size(), ' ');
  std::string line = (title + credit).substr(0, MaxStringLength);
  line = PadTo(line, ScreenColumns);
  for (int c = 0; c < ScreenColumns; ++c) {
    pc::PokeReal8(TextSegment, static_cast<uint16_t>(2 * c), static_cast<uint8_t>(line[static_cast<size_t>(c)]));
    pc::PokeReal8(TextSegment, static_cast<uint16_t>(2 * c + 1), TitleBarAttr);
  }

  rtl::WriteLn();
  rtl::WriteLn();
  rtl::WriteLn("Contact Info:");
  rtl::WriteLn();
  rtl::WriteLn(PadTo("Address:", ContactColumn) + "E-mail:");
  rtl::WriteLn();
  rtl::WriteLn(PadTo(AddressLines[0], ContactColumn) + std::string(ContactEmail));
  rtl::WriteLn(AddressLines[1]);
  rtl::WriteLn(AddressLines[2]);
  rtl::WriteLn();
}

}  // namespace rtsupport
