// The CRT controller: timing, line offset, row repeat, start address and
// cursor. Bit 7 of the vertical retrace end register (11h) write-protects
// registers 00h-07h, except the line compare bit 4 of the overflow register,
// as on the hardware. The vertical timing decides the refresh rate the
// machine's clock runs the retrace at.
#include <cmath>

#include "softpc/vga/vga_state.h"

namespace softpc::vga {
namespace {

constexpr uint8_t OverflowLineCompare8 = 0x10;

bool TimingLocked(const State& s) { return (s.crtc[VerticalRetraceEnd] & VerticalRetraceEndProtect) != 0; }

}  // namespace

uint8_t CrtcRead(const State& s) {
  return s.crtcIndex < CrtcRegCount ? s.crtc[s.crtcIndex] : 0xFF;
}

void CrtcWrite(State& s, uint8_t value) {
  uint8_t index = s.crtcIndex;
  if (index >= CrtcRegCount) return;
  if (index <= Overflow && TimingLocked(s)) {
    if (index != Overflow) return;
    value = static_cast<uint8_t>((s.crtc[Overflow] & ~OverflowLineCompare8) | (value & OverflowLineCompare8));
  }
  s.crtc[index] = value;
  if (index == HorizontalTotal || index == VerticalTotal || index == Overflow || index == VerticalRetraceEnd) {
    UpdateRefresh(s);
  }
}

uint32_t RefreshFromTiming(const State& s) {
  // Clock select bits 3-2 of the miscellaneous output: 25.175 or 28.322 MHz.
  double dotClockHz = ((s.misc >> 2) & 3) == 1 ? 28322000.0 : 25175000.0;
  int dotsPerChar = (s.seq[ClockingMode] & ClockingMode8Dot) ? 8 : 9;
  int horizontalChars = s.crtc[HorizontalTotal] + 5;
  int verticalLines = s.crtc[VerticalTotal] + ((s.crtc[Overflow] & 0x01) << 8) + ((s.crtc[Overflow] & 0x20) << 4) + 2;
  double hz = dotClockHz / (static_cast<double>(horizontalChars) * dotsPerChar * verticalLines);
  return static_cast<uint32_t>(std::lround(hz));
}

void UpdateRefresh(const State& s) {
  if (!TimingLocked(s)) return;
  uint32_t hz = RefreshFromTiming(s);
  // A half-written timing (a register set still being laid down) can give
  // any rate; only the monitor's rates are taken over.
  if (hz >= 50 && hz <= 90) clock::SetRefreshHz(hz);
}

uint16_t StartAddress(const State& s) {
  return static_cast<uint16_t>((s.crtc[StartAddressHigh] << 8) | s.crtc[StartAddressLow]);
}

}  // namespace softpc::vga
