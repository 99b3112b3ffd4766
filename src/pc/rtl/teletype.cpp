// The text screen as the run-time writes it: the teletype at the BIOS
// cursor, the text attribute, and the way back to text mode.
#include <cstring>

#include "pc/pc.h"
#include "pc/rtl.h"
#include "pc/rtl/shared.h"

namespace rtl {

// Starts at 7, the same attribute the blank cells below use.
uint8_t TextAttr = 7;

// The BIOS mode set (AH 0) with AL 3, the 80 x 25 colour text mode.
void RestoreTextMode() {
  pc::Registers r;
  r.ax = 0x0003;
  pc::Int(0x10, r);
}

namespace shared {
namespace {

constexpr int Columns = 80;
constexpr int Rows = 25;
constexpr uint8_t Blank = 0x07;

// Each cell is two bytes, character then attribute: row 1, column 2 lies at (80 + 2) * 2 = 164.
uint8_t* Cell(int row, int column) { return TextScreen() + (row * Columns + column) * 2; }

// The BIOS data area keeps page 0's cursor column at 0040:0050 and its row at 0040:0051.
void SetCursor(int row, int column) {
  pc::PokeReal8(0x40, 0x50, static_cast<uint8_t>(column));
  pc::PokeReal8(0x40, 0x51, static_cast<uint8_t>(row));
}

// Rows 1 to 24 move up one row, then the bottom row is blanked before the observer hears of it.
void ScrollUp(TeletypeObserver& observer) {
  std::memmove(Cell(0, 0), Cell(1, 0), (Rows - 1) * Columns * 2);
  for (int c = 0; c < Columns; ++c) {
    Cell(Rows - 1, c)[0] = ' ';
    Cell(Rows - 1, c)[1] = Blank;
  }
  observer.Scrolled();
}

// The row after `row`, scrolling at the bottom.
int NextRow(int row, TeletypeObserver& observer) {
  if (++row < Rows) return row;
  ScrollUp(observer);
  return Rows - 1;
}

}  // namespace

void Teletype(char ch, uint8_t attr, TeletypeObserver& observer) {
  // The cursor is read back on every call, so a mode set that zeroes it is followed; a row past
  // the bottom is held at row 24.
  int row = pc::PeekReal8(0x40, 0x51);
  int column = pc::PeekReal8(0x40, 0x50);
  if (row >= Rows) row = Rows - 1;
  switch (ch) {
    case '\r':
      column = 0;
      break;
    case '\n':
      observer.LineEnded(row);
      row = NextRow(row, observer);
      break;
    case '\b':
      if (column > 0) --column;
      observer.BackedUp(attr);
      break;
    case '\a':
      break;
    default:
      Cell(row, column)[0] = static_cast<uint8_t>(ch);
      Cell(row, column)[1] = attr;
      observer.Printed(row, ch, attr);
      // The 80th character wraps: column 79 becomes 80, then column 0 of the next row, scrolling
      // when that was row 24.
      if (++column == Columns) {
        column = 0;
        observer.LineEnded(row);
        row = NextRow(row, observer);
      }
      break;
  }
  // Written back after every character, BEL included.
  SetCursor(row, column);
}

// The observer is not told of the clear.
void ClearTextScreen() {
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) {
      Cell(r, c)[0] = ' ';
      Cell(r, c)[1] = Blank;
    }
  }
  SetCursor(0, 0);
}

}  // namespace shared
}  // namespace rtl
