// What the monitor shows at a vertical retrace: the CRTC walks video memory
// from its start address and the pixels go through the DAC. Text mode is
// drawn from text memory with the BIOS's 8 x 16 character set; the 256-colour
// modes interleave the four planes. Rows are scanned once each: the row
// repeat of the CRTC belongs to the monitor's picture shape, not the frame.
#include <cstring>

#include "softpc/vga/vga_state.h"

namespace softpc::vga {
namespace {

constexpr int MaxFrameWidth = 720;
constexpr int MaxFrameHeight = 480;
// Character blink: 16 retraces on, 16 off; the cursor blinks twice as fast.
constexpr uint64_t CharBlinkRetraces = 16;
constexpr uint64_t CursorBlinkRetraces = 8;

uint8_t frameBuffer[MaxFrameWidth * MaxFrameHeight];

int VerticalDisplayLines(const State& s) {
  int ovf = s.crtc[Overflow];
  return (s.crtc[VerticalDisplayEnd] | ((ovf & 0x02) << 7) | ((ovf & 0x40) << 3)) + 1;
}

int ScanLinesPerRow(const State& s) {
  int perRow = (s.crtc[MaximumScanLine] & 0x1F) + 1;
  if (s.crtc[MaximumScanLine] & MaximumScanLineDoubleScan) perRow *= 2;
  return perRow;
}

// One line of 256-colour pixels from CRTC address `address` on. In byte mode
// (the unchained modes) consecutive addresses are consecutive plane offsets;
// double-word mode (chained mode 13h) reads every fourth offset.
void ScanPlanarLine(const State& s, uint32_t address, int groups, bool doubleWord, uint8_t* out) {
  const uint8_t* p0 = s.planes;
  const uint8_t* p1 = s.planes + PlaneBytes;
  const uint8_t* p2 = s.planes + 2 * PlaneBytes;
  const uint8_t* p3 = s.planes + 3 * PlaneBytes;
  address &= 0xFFFF;
  if (!doubleWord && address + static_cast<uint32_t>(groups) <= PlaneBytes) {
    for (int i = 0; i < groups; ++i) {
      uint32_t a = address + static_cast<uint32_t>(i);
      uint32_t quad = static_cast<uint32_t>(p0[a]) | (static_cast<uint32_t>(p1[a]) << 8) |
                      (static_cast<uint32_t>(p2[a]) << 16) | (static_cast<uint32_t>(p3[a]) << 24);
      std::memcpy(out + 4 * i, &quad, 4);
    }
    return;
  }
  for (int i = 0; i < groups; ++i) {
    uint32_t a = (address + static_cast<uint32_t>(i)) & 0xFFFF;
    if (doubleWord) a = (a << 2) & 0xFFFF;
    out[4 * i + 0] = p0[a];
    out[4 * i + 1] = p1[a];
    out[4 * i + 2] = p2[a];
    out[4 * i + 3] = p3[a];
  }
}

void ScanPlanar(const State& s, ScanFrame& f) {
  int width = (s.crtc[HorizontalDisplayEnd] + 1) * 4;
  if (width > MaxFrameWidth) width = MaxFrameWidth;
  int perRow = ScanLinesPerRow(s);
  int height = (VerticalDisplayLines(s) + perRow - 1) / perRow;
  if (height > MaxFrameHeight) height = MaxFrameHeight;
  bool doubleWord = (s.crtc[UnderlineLocation] & UnderlineDoubleWord) != 0;
  uint32_t lineAdvance = static_cast<uint32_t>(s.crtc[Offset]) * 2;
  uint32_t address = StartAddress(s);
  for (int y = 0; y < height; ++y) {
    ScanPlanarLine(s, address, width / 4, doubleWord, frameBuffer + y * width);
    address += lineAdvance;
  }
  f.width = static_cast<uint16_t>(width);
  f.height = static_cast<uint16_t>(height);
  f.planar = (s.seq[MemoryMode] & MemoryModeChain4) == 0;
}

void ScanText(const State& s, ScanFrame& f, uint64_t retraceNumber) {
  int columns = s.crtc[HorizontalDisplayEnd] + 1;
  int dots = (s.seq[ClockingMode] & ClockingMode8Dot) ? 8 : 9;
  if (columns * dots > MaxFrameWidth) columns = MaxFrameWidth / dots;
  int charHeight = (s.crtc[MaximumScanLine] & 0x1F) + 1;
  int scanLines = VerticalDisplayLines(s);
  if (scanLines > MaxFrameHeight) scanLines = MaxFrameHeight;
  int rows = scanLines / charHeight;
  int width = columns * dots;
  bool blinkEnabled = (s.attr[AttrModeControl] & AttrBlink) != 0;
  bool lineGraphics = (s.attr[AttrModeControl] & AttrLineGraphics) != 0;
  bool blinkOn = (retraceNumber / CharBlinkRetraces) % 2 == 0;
  bool cursorOn = (retraceNumber / CursorBlinkRetraces) % 2 == 0 && (s.crtc[CursorStart] & 0x20) == 0;
  int cursorRow = *RealMemory(0x451);
  int cursorColumn = *RealMemory(0x450);
  int cursorFirst = s.crtc[CursorStart] & 0x1F;
  int cursorLast = s.crtc[CursorEnd] & 0x1F;
  const uint8_t* text = RealMemory(0xB8000);
  uint32_t start = static_cast<uint32_t>(StartAddress(s)) * 2;
  uint32_t lineBytes = static_cast<uint32_t>(s.crtc[Offset]) * 4;

  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      uint32_t at = (start + static_cast<uint32_t>(row) * lineBytes + static_cast<uint32_t>(column) * 2) & 0x7FFF;
      uint8_t ch = text[at];
      uint8_t attribute = text[at + 1];
      uint8_t fg = s.attr[attribute & 0x0F] & 0x3F;
      uint8_t bg = s.attr[blinkEnabled ? (attribute >> 4) & 0x07 : attribute >> 4] & 0x3F;
      bool hidden = blinkEnabled && (attribute & 0x80) != 0 && !blinkOn;
      bool cursorHere = cursorOn && row == cursorRow && column == cursorColumn;
      bool ninthRepeats = lineGraphics && ch >= 0xC0 && ch <= 0xDF;
      const uint8_t* glyph = Font8x16 + ch * 16;
      for (int line = 0; line < charHeight; ++line) {
        uint8_t bits = line < 16 && !hidden ? glyph[line] : 0;
        if (cursorHere && line >= cursorFirst && line <= cursorLast) bits = 0xFF;
        uint8_t* out = frameBuffer + (row * charHeight + line) * width + column * dots;
        for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
        if (dots == 9) out[8] = (ninthRepeats && (bits & 1)) || (cursorHere && bits == 0xFF) ? fg : bg;
      }
    }
  }
  f.width = static_cast<uint16_t>(width);
  f.height = static_cast<uint16_t>(rows * charHeight);
  f.planar = false;
}

}  // namespace

void ScanOut(uint64_t retraceNumber) {
  if (!host::WantsFrames()) return;
  const State& s = Vga();
  ScanFrame f;
  bool graphics = (s.gc[GcMisc] & GcMiscGraphics) != 0;
  if (!graphics) {
    ScanText(s, f, retraceNumber);
  } else if (s.gc[GcMode] & GcMode256Colour) {
    ScanPlanar(s, f);
  } else {
    return;  // 16-colour graphics: no mode of this machine sets it
  }
  f.pixels = frameBuffer;
  f.dac = s.dac;
  f.refreshHz = clock::RefreshHz();
  f.retraceNumber = retraceNumber;
  host::Present(f);
}

}  // namespace softpc::vga
