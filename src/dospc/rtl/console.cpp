// The console of the run-time on DOS. When standard output is the screen,
// characters go straight into text memory at the BIOS cursor with TextAttr
// and the hardware cursor follows, as the language's CRT output did; when it
// is redirected (FLYOV200 > OUT.TXT), the same characters go through DOS to
// the file, with CR LF line ends and without colours.
#include <cstring>
#include <string>

#include "dospc/dospc.h"
#include "pc/rtl.h"

namespace rtl {

uint8_t TextAttr = 7;

namespace {

constexpr int Columns = 80;
constexpr int Rows = 25;
constexpr uint16_t TextSegment = 0xB800;

bool redirected = false;
// Characters for DOS, sent at the end of each Write.
std::string pending;

uint8_t* TextCell(int row, int column) {
  return dospc::LinearPointer(pc::RealAddress(TextSegment, static_cast<uint16_t>((row * Columns + column) * 2)));
}

void ScrollUp() {
  std::memmove(TextCell(0, 0), TextCell(1, 0), (Rows - 1) * Columns * 2);
  for (int c = 0; c < Columns; ++c) {
    TextCell(Rows - 1, c)[0] = ' ';
    TextCell(Rows - 1, c)[1] = 0x07;
  }
}

void PutOnScreen(char ch, uint8_t attr) {
  int column = pc::PeekReal8(0x40, 0x50);
  int row = pc::PeekReal8(0x40, 0x51);
  if (row >= Rows) row = Rows - 1;
  switch (ch) {
    case '\r':
      column = 0;
      break;
    case '\n':
      if (++row == Rows) {
        ScrollUp();
        row = Rows - 1;
      }
      break;
    case '\b':
      if (column > 0) --column;
      break;
    case '\a':
      break;
    default:
      TextCell(row, column)[0] = static_cast<uint8_t>(ch);
      TextCell(row, column)[1] = attr;
      if (++column == Columns) {
        column = 0;
        if (++row == Rows) {
          ScrollUp();
          row = Rows - 1;
        }
      }
      break;
  }
  pc::PokeReal8(0x40, 0x50, static_cast<uint8_t>(column));
  pc::PokeReal8(0x40, 0x51, static_cast<uint8_t>(row));
}

// The hardware cursor to where the BIOS keeps it for page 0.
void PlaceCursor() {
  pc::Registers r;
  r.set_ah(0x02);
  r.set_bh(0);
  r.dx = static_cast<uint16_t>((pc::PeekReal8(0x40, 0x51) << 8) | pc::PeekReal8(0x40, 0x50));
  pc::Int(0x10, r);
}

void Put(std::string_view text) {
  if (redirected) {
    pending.append(text);
    return;
  }
  for (char ch : text) PutOnScreen(ch, TextAttr);
}

// Decimal digits of a 96-bit unsigned number, least significant word first.
std::string Digits(uint32_t w[3]) {
  std::string s;
  do {
    uint64_t rest = 0;
    for (int i = 2; i >= 0; --i) {
      uint64_t cur = (rest << 32) | w[i];
      w[i] = static_cast<uint32_t>(cur / 10);
      rest = cur % 10;
    }
    s.insert(s.begin(), static_cast<char>('0' + rest));
  } while ((w[0] | w[1] | w[2]) != 0);
  return s;
}

bool Bit(const uint32_t w[3], int i) { return i >= 0 && i < 96 && ((w[i / 32] >> (i % 32)) & 1) != 0; }

}  // namespace

void Write(std::string_view text) {
  Put(text);
  dospc::FlushConsole();
}

void WriteLn(std::string_view text) {
  Put(text);
  Put("\r\n");
  dospc::FlushConsole();
}

// The exact decimal value of `value` rounded to `decimals` places, ties to
// even, as the Linux build's C library prints it: the 64-bit mantissa times
// 10^decimals is shifted by the binary exponent in 96-bit arithmetic.
std::string RealStr(long double value, int width, int decimals) {
  uint8_t bytes[10];
  std::memcpy(bytes, &value, 10);
  uint64_t mantissa;
  std::memcpy(&mantissa, bytes, 8);
  const uint16_t top = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
  const bool negative = (top & 0x8000) != 0;
  const int exponent = (top & 0x7FFF) - 16383 - 63;
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;

  uint32_t factor = 1;
  for (int i = 0; i < decimals; ++i) factor *= 10;
  const uint64_t low = static_cast<uint64_t>(static_cast<uint32_t>(mantissa)) * factor;
  const uint64_t high = (mantissa >> 32) * factor;
  const uint64_t middle = (low >> 32) + static_cast<uint32_t>(high);
  uint32_t w[3] = {static_cast<uint32_t>(low), static_cast<uint32_t>(middle),
                   static_cast<uint32_t>((middle >> 32) + (high >> 32))};

  if (exponent < 0) {
    const int shift = -exponent;
    const bool half = Bit(w, shift - 1);
    bool below = false;
    for (int i = 0; i < shift - 1 && i < 96 && !below; ++i) below = Bit(w, i);
    uint32_t q[3] = {0, 0, 0};
    for (int i = 0; i + shift < 96; ++i) {
      if (Bit(w, i + shift)) q[i / 32] |= 1u << (i % 32);
    }
    if (half && (below || (q[0] & 1) != 0)) {
      for (uint32_t& word : q) {
        if (++word != 0) break;
      }
    }
    std::memcpy(w, q, sizeof w);
  } else {
    for (int s = 0; s < exponent && s < 32; ++s) {
      w[2] = (w[2] << 1) | (w[1] >> 31);
      w[1] = (w[1] << 1) | (w[0] >> 31);
      w[0] <<= 1;
    }
  }

  const bool zero = (w[0] | w[1] | w[2]) == 0;
  std::string digits = Digits(w);
  if (static_cast<int>(digits.size()) <= decimals) digits.insert(0, static_cast<size_t>(decimals + 1) - digits.size(), '0');
  std::string s = digits;
  if (decimals > 0) s.insert(s.size() - static_cast<size_t>(decimals), ".");
  // A value that rounds to zero prints without a sign.
  if (negative && !zero) s.insert(0, "-");
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

}  // namespace rtl

namespace dospc {

void StartConsole() {
  // IOCTL get device information of standard output: a character device
  // with the console-output bit is the screen.
  pc::Registers r;
  r.ax = 0x4400;
  r.bx = 1;
  DosCall(r);
  rtl::redirected = r.carry || (r.dx & 0x82) != 0x82;
  rtl::TextAttr = 7;
}

void FlushConsole() {
  using rtl::pending;
  if (!rtl::redirected) {
    rtl::PlaceCursor();
    return;
  }
  size_t done = 0;
  while (done < pending.size()) {
    size_t n = pending.size() - done;
    if (n > TransferBytes) n = TransferBytes;
    std::memcpy(TransferBuffer(), pending.data() + done, n);
    pc::Registers r;
    r.set_ah(0x40);
    r.bx = 1;
    r.cx = static_cast<uint16_t>(n);
    r.ds = TransferSegment();
    r.dx = 0;
    DosCall(r);
    if (r.carry || r.ax == 0) break;  // a full disk: the rest is lost, as with DOS output
    done += r.ax;
  }
  pending.clear();
}

}  // namespace dospc
