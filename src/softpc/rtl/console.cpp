// The text console: characters go to text memory at the BIOS cursor with
// TextAttr, scrolling at the bottom, and are mirrored to standard output as
// the lines stand on the screen. On a terminal the mirror shows the text
// attributes as ANSI colours; a pipe gets the plain characters.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "softpc/devices.h"
#include "pc/rtl.h"
#include "softpc/rtl/internal.h"

namespace rtl {

uint8_t TextAttr = 7;

namespace {

constexpr int Columns = 80;
constexpr int Rows = 25;

struct Mirror {
  bool terminal = false;
  bool lineOpen = false;        // characters written since the last line end
  int shownAttr = -1;           // attribute the terminal is set to
  bool directRow[Rows] = {};    // rows stored straight into text memory
  std::string transcript;
};
Mirror mirror;

uint8_t* TextCell(int row, int column) {
  return pc::RealMemory(0xB8000 + static_cast<uint32_t>((row * Columns + column) * 2));
}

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

int CursorRow() { return pc::PeekReal8(0x40, 0x51); }
int CursorColumn() { return pc::PeekReal8(0x40, 0x50); }
void SetCursor(int row, int column) {
  *pc::RealMemory(0x451) = static_cast<uint8_t>(row);
  *pc::RealMemory(0x450) = static_cast<uint8_t>(column);
}

void ScrollUp() {
  uint8_t* screen = TextCell(0, 0);
  std::memmove(screen, screen + Columns * 2, (Rows - 1) * Columns * 2);
  for (int c = 0; c < Columns; ++c) {
    TextCell(Rows - 1, c)[0] = ' ';
    TextCell(Rows - 1, c)[1] = 0x07;
  }
  std::memmove(mirror.directRow, mirror.directRow + 1, (Rows - 1) * sizeof(bool));
  mirror.directRow[Rows - 1] = false;
}

// A line end on `row`: a row that was filled straight through text memory
// and not written by the console stands in the mirror as it is on screen.
void EndLine(int row) {
  if (!mirror.lineOpen && mirror.directRow[row]) {
    std::string text;
    uint8_t attr = TextCell(row, 0)[1];
    for (int c = 0; c < Columns; ++c) text.push_back(static_cast<char>(TextCell(row, c)[0]));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    EmitAttribute(attr);
    Emit(text);
  }
  mirror.directRow[row] = false;
  ResetTerminalColours();
  Emit("\n");
  mirror.lineOpen = false;
}

void PutChar(char ch, uint8_t attr) {
  int row = CursorRow();
  int column = CursorColumn();
  if (row >= Rows) row = Rows - 1;
  switch (ch) {
    case '\r':
      column = 0;
      break;
    case '\n':
      EndLine(row);
      if (++row == Rows) {
        ScrollUp();
        row = Rows - 1;
      }
      break;
    case '\b':
      if (column > 0) --column;
      EmitAttribute(attr);
      Emit("\b");
      break;
    case '\a':
      break;
    default:
      TextCell(row, column)[0] = static_cast<uint8_t>(ch);
      TextCell(row, column)[1] = attr;
      EmitAttribute(attr);
      Emit(std::string_view(&ch, 1));
      mirror.lineOpen = true;
      mirror.directRow[row] = false;
      if (++column == Columns) {
        column = 0;
        EndLine(row);
        if (++row == Rows) {
          ScrollUp();
          row = Rows - 1;
        }
      }
      break;
  }
  SetCursor(row, column);
}

}  // namespace

void Write(std::string_view text) {
  for (char ch : text) PutChar(ch, TextAttr);
  pc::SafePoint();
}

void WriteLn(std::string_view text) {
  Write(text);
  PutChar('\r', TextAttr);
  PutChar('\n', TextAttr);
}

std::string RealStr(long double value, int width, int decimals) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*Lf", decimals, value);
  std::string s = buf;
  if (s == "-0" || s.rfind("-0.", 0) == 0) {
    // A value that rounds to zero prints without a sign.
    bool allZero = s.find_first_not_of("-0.") == std::string::npos;
    if (allZero) s.erase(0, 1);
  }
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

const std::string& ConsoleTranscriptText() { return mirror.transcript; }

namespace internal {

void ResetConsole() {
#ifdef __EMSCRIPTEN__
  // The page's console is a line sink, not a terminal, whatever isatty says.
  bool terminal = false;
#else
  bool terminal = isatty(STDOUT_FILENO) != 0;
#endif
  mirror = Mirror{};
  mirror.terminal = terminal;
  TextAttr = 7;
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) {
      TextCell(r, c)[0] = ' ';
      TextCell(r, c)[1] = 0x07;
    }
  }
  SetCursor(0, 0);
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
  for (char ch : text) PutChar(ch, 0x07);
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

}  // namespace internal
}  // namespace rtl

namespace pc {
const std::string& ConsoleTranscript() { return rtl::ConsoleTranscriptText(); }
}  // namespace pc
