// The software PC's console: the run-time's characters go onto the text
// screen through the shared teletype and are mirrored to standard output as
// the lines stand on the screen. On a terminal the mirror shows the text
// attributes as ANSI colours; a pipe gets the plain characters.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "pc/rtl.h"
#include "pc/rtl/shared.h"
#include "softpc/devices.h"
#include "softpc/rtl/internal.h"

namespace rtl {
namespace {

constexpr int Columns = 80;
constexpr int Rows = 25;

struct Mirror : shared::TeletypeObserver {
  bool terminal = false;
  bool lineOpen = false;        // characters written since the last line end
  int shownAttr = -1;           // attribute the terminal is set to
  bool directRow[Rows] = {};    // rows stored straight into text memory
  std::string transcript;

  void Printed(int row, char ch, uint8_t attr) override;
  void LineEnded(int row) override;
  void BackedUp(uint8_t attr) override;
  void Scrolled() override;
};
Mirror mirror;

void Emit(std::string_view s) {
  mirror.transcript.append(s);
  std::fwrite(s.data(), 1, s.size(), stdout);
}

// CGA colour order to ANSI colour order.
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void EmitAttribute(uint8_t attr) {
  if (!mirror.terminal || attr == mirror.shownAttr) return;
  mirror.shownAttr = attr;
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  char buf[32];
  int fgCode = (fg & 8) ? 90 + AnsiColour[fg & 7] : 30 + AnsiColour[fg];
  if (bg == 0) {
    std::snprintf(buf, sizeof buf, "\033[0;%dm", fgCode);
  } else {
    std::snprintf(buf, sizeof buf, "\033[0;%d;%dm", fgCode, 40 + AnsiColour[bg]);
  }
  std::fputs(buf, stdout);
}

void ResetTerminalColours() {
  if (mirror.terminal && mirror.shownAttr != -1) std::fputs("\033[0m", stdout);
  mirror.shownAttr = -1;
}

const uint8_t* TextCell(int row, int column) { return shared::TextScreen() + (row * Columns + column) * 2; }

void Mirror::Printed(int row, char ch, uint8_t attr) {
  EmitAttribute(attr);
  Emit(std::string_view(&ch, 1));
  lineOpen = true;
  directRow[row] = false;
}

// A line end on `row`: a row that was filled straight through text memory
// and not written by the console stands in the mirror as it is on screen.
void Mirror::LineEnded(int row) {
  if (!lineOpen && directRow[row]) {
    std::string text;
    uint8_t attr = TextCell(row, 0)[1];
    for (int c = 0; c < Columns; ++c) text.push_back(static_cast<char>(TextCell(row, c)[0]));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    EmitAttribute(attr);
    Emit(text);
  }
  directRow[row] = false;
  ResetTerminalColours();
  Emit("\n");
  lineOpen = false;
}

void Mirror::BackedUp(uint8_t attr) {
  EmitAttribute(attr);
  Emit("\b");
}

void Mirror::Scrolled() {
  std::memmove(directRow, directRow + 1, (Rows - 1) * sizeof(bool));
  directRow[Rows - 1] = false;
}

}  // namespace

void Write(std::string_view text) {
  for (char ch : text) shared::Teletype(ch, TextAttr, mirror);
  softpc::SafePoint();
}

void WriteLn(std::string_view text) {
  Write(text);
  shared::Teletype('\r', TextAttr, mirror);
  shared::Teletype('\n', TextAttr, mirror);
}

namespace shared {
uint8_t* TextScreen() { return softpc::RealMemory(0xB8000); }
}  // namespace shared

namespace internal {

void ResetConsole(bool terminal) {
  mirror = Mirror{};
  mirror.terminal = terminal;
  TextAttr = 7;
  shared::ClearTextScreen();
}

void NoteTextMemoryStore(uint32_t offset) {
  if (offset < Rows * Columns * 2) mirror.directRow[offset / (Columns * 2)] = true;
}

void NoteModeSet() {
  if (mirror.lineOpen) {
    ResetTerminalColours();
    Emit("\n");
    mirror.lineOpen = false;
  }
  std::memset(mirror.directRow, 0, sizeof mirror.directRow);
}

void DosWrite(std::string_view text) {
  for (char ch : text) shared::Teletype(ch, 0x07, mirror);
  std::fflush(stdout);
}

void FinishConsole() {
  if (mirror.lineOpen) {
    ResetTerminalColours();
    Emit("\n");
    mirror.lineOpen = false;
  }
  ResetTerminalColours();
  std::fflush(stdout);
}

const std::string& Transcript() { return mirror.transcript; }

}  // namespace internal
}  // namespace rtl
