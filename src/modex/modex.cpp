// Unchained 256-colour modes through the VGA's registers: the mode table,
// the two register bases (the 13h base and the 480-line timing), page
// clears and fills with word stores under the map mask, the display start
// and the retrace wait.
#include "modex/modex.h"

#include "pc/pc.h"
#include "pc/rtl.h"

namespace modex {

// LineStride is the bytes per line in each plane, set to twice the width by UnchainMode13h;
// SetDisplayStart multiplies rows by it.
uint8_t LogicalWidth = 40;
uint16_t LineStride = 80;
uint16_t ScreenLines = 0;
// Set by SetPlanarMode: PageBytes is lines × 80, 16000 for 200 lines, and PageCount is 262144 /
// (lines × 320) rounded down, 4 for 200 lines and 1 for 480.
uint16_t PageBytes = 0;
uint8_t PageCount = 0;
uint8_t RefreshHz = 70;

namespace {

constexpr uint16_t SequencerIndex = 0x3C4;
constexpr uint16_t SequencerData = 0x3C5;
constexpr uint16_t GraphicsIndex = 0x3CE;
constexpr uint16_t GraphicsData = 0x3CF;
constexpr uint16_t CrtcIndex = 0x3D4;
constexpr uint16_t CrtcData = 0x3D5;
constexpr uint16_t MiscOutput = 0x3C2;
constexpr uint16_t InputStatus1 = 0x3DA;
constexpr uint8_t RetraceBit = 0x08;
constexpr uint16_t VideoSegmentWords = 32768;

// No maximum scan line write: the row repeat of mode 13h (two) stays.
constexpr uint8_t KeepRowRepeat = 0xFF;

struct ModeEntry {
  uint16_t lines;
  bool base480;
  uint8_t maxScanLine;
  uint8_t refreshHz;
};

// Lines × (maxScanLine + 1) come to 400 on the 13h base and 480 on the 480-line base (134 × 3 =
// 402); KeepRowRepeat entries get there through the kept row repeat of two.
constexpr ModeEntry ModeTable[] = {
    {50, false, 7, 70},   {80, false, 4, 70},  {100, false, 3, 70},           {134, false, 2, 70},
    {200, false, KeepRowRepeat, 70},           {400, false, 0, 70},           {96, true, 4, 60},
    {120, true, 3, 60},   {160, true, 2, 60},  {240, true, KeepRowRepeat, 60}, {480, true, 0, 60},
};

// Read-modify-write of an indexed register: index to the index port, read
// the data port, write the changed value back.
template <typename F>
void Modify(uint16_t indexPort, uint16_t dataPort, uint8_t index, F change) {
  pc::OutByte(indexPort, index);
  uint8_t value = pc::InByte(dataPort);
  pc::OutByte(dataPort, change(value));
}

// The low byte goes to the index port and the high byte to the data port after it: index 02h with
// mask 0Fh is the word 0F02h.
void OutIndexed(uint16_t indexPort, uint8_t index, uint8_t value) {
  pc::OutWord(indexPort, static_cast<uint16_t>(index | (value << 8)));
}

// With all four planes enabled each word store lands in every plane; the page starts at page ×
// PageBytes, and the 16-bit offset wraps past 65535.
void FillWords(uint16_t page, uint16_t word) {
  SetPlaneMask(0x0F);
  uint16_t offset = static_cast<uint16_t>(page * PageBytes);
  for (uint16_t i = 0; i < PageBytes / 2; ++i) {
    pc::StoreVideo16(offset, word);
    offset = static_cast<uint16_t>(offset + 2);
  }
}

}  // namespace

void ModexInit() {
  LogicalWidth = 40;
  ScreenLines = 0;
}

// Chain-4 and odd/even are turned off, then the CRTC leaves doubleword mode for byte mode and the
// offset register gets width, matching LineStride = 2 × width.
void UnchainMode13h(uint8_t width) {
  LogicalWidth = width;
  LineStride = static_cast<uint16_t>(2 * width);
  pc::Registers r;
  r.ax = 0x0013;
  pc::Int(0x10, r);
  Modify(SequencerIndex, SequencerData, 0x04, [](uint8_t v) { return static_cast<uint8_t>((v & ~0x08) | 0x04); });
  Modify(GraphicsIndex, GraphicsData, 0x05, [](uint8_t v) { return static_cast<uint8_t>(v & ~0x10); });
  Modify(GraphicsIndex, GraphicsData, 0x06, [](uint8_t v) { return static_cast<uint8_t>(v & ~0x02); });
  // Cleared after chain-4 is off, so the plane mask reaches all four planes: 32768 word stores
  // cover 64 KB in each.
  ClearVideoMemory();
  Modify(CrtcIndex, CrtcData, 0x14, [](uint8_t v) { return static_cast<uint8_t>(v & ~0x40); });
  Modify(CrtcIndex, CrtcData, 0x17, [](uint8_t v) { return static_cast<uint8_t>(v | 0x40); });
  OutIndexed(CrtcIndex, 0x13, width);
}

void Apply480LineTiming(uint8_t width) {
  UnchainMode13h(width);
  pc::OutByte(MiscOutput, 0xE3);
  // 11h first with bit 7 clear: registers 00h-07h accept writes only then.
  static constexpr uint8_t Timing[][2] = {
      {0x11, 0x2C}, {0x06, 0x0D}, {0x07, 0x3E}, {0x10, 0xEA}, {0x11, 0xAC}, {0x12, 0xDF}, {0x15, 0xE7}, {0x16, 0x06},
  };
  // The second 11h write, ACh, sets bit 7 again once 06h and 07h are written.
  for (const auto& t : Timing) OutIndexed(CrtcIndex, t[0], t[1]);
}

void SetMaxScanLine(uint8_t value) {
  Modify(CrtcIndex, CrtcData, 0x09, [value](uint8_t v) { return static_cast<uint8_t>((v & 0xF0) + value); });
}

void SetPlanarMode(uint16_t lines, uint8_t width) {
  const ModeEntry* mode = nullptr;
  for (const ModeEntry& m : ModeTable) {
    if (m.lines == lines) mode = &m;
  }
  // An unknown line count goes back to text mode so the message can be read, then ends the program
  // with exit code 1.
  if (mode == nullptr) {
    SetTextMode();
    rtl::WriteLn("Mode not supported: 320x" + rtl::IntStr(lines) + "x256.");
    rtl::Halt(1);
  }
  if (mode->base480) {
    Apply480LineTiming(width);
  } else {
    UnchainMode13h(width);
  }
  if (mode->maxScanLine != KeepRowRepeat) SetMaxScanLine(mode->maxScanLine);
  RefreshHz = mode->refreshHz;
  ScreenLines = lines;
  PageBytes = static_cast<uint16_t>(lines * 80);
  PageCount = static_cast<uint8_t>(262144u / (static_cast<uint32_t>(lines) * 320u));
}

void ClearVideoMemory() {
  SetPlaneMask(0x0F);
  uint16_t offset = 0;
  for (uint32_t i = 0; i < VideoSegmentWords; ++i) {
    pc::StoreVideo16(offset, 0);
    offset = static_cast<uint16_t>(offset + 2);
  }
}

void SetPlaneMask(uint8_t mask) { OutIndexed(SequencerIndex, 0x02, mask); }

void SetDisplayStart(uint16_t x, uint16_t y) {
  // The address counts bytes per plane: y = 200 with stride 80 gives 16000, page 1 in the 200-line
  // mode; interrupts are off so no handler runs between the two byte writes.
  uint16_t address = static_cast<uint16_t>(y * LineStride + x);
  pc::DisableInterrupts();
  OutIndexed(CrtcIndex, 0x0C, static_cast<uint8_t>(address >> 8));
  OutIndexed(CrtcIndex, 0x0D, static_cast<uint8_t>(address));
  pc::EnableInterrupts();
}

void ClearPage(uint16_t page) { FillWords(page, 0); }

void FillPage(uint16_t page, uint8_t colour) { FillWords(page, static_cast<uint16_t>(colour | (colour << 8))); }

void WaitRetrace() {
  // A retrace already under way is waited out first, so the return comes at the start of a
  // retrace.
  while (pc::InByte(InputStatus1) & RetraceBit) {
  }
  while (!(pc::InByte(InputStatus1) & RetraceBit)) {
  }
}

uint8_t BiosVideoMode() { return pc::PeekReal8(0x40, 0x49); }

void SetTextMode() {
  pc::Registers r;
  r.ax = 0x0003;
  pc::Int(0x10, r);
}

}  // namespace modex
