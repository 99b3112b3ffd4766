// The VGA's registers, DAC and video memory as the unit models in this folder
// share them. Each unit (sequencer, graphics controller, CRTC, attribute
// controller, DAC) owns its part of State and its ports; the BIOS and the
// scan-out read the registers by their hardware names.
#pragma once

#include <cstdint>

#include "softpc/devices.h"

namespace softpc::vga {

// Sequencer registers (3C4h index, 3C5h data).
enum SeqReg : uint8_t { SeqReset = 0, ClockingMode = 1, SeqMapMask = 2, CharMapSelect = 3, MemoryMode = 4 };
constexpr int SeqRegCount = 5;
constexpr uint8_t MemoryModeChain4 = 0x08;
constexpr uint8_t ClockingMode8Dot = 0x01;

// Graphics controller registers (3CEh index, 3CFh data).
enum GcReg : uint8_t { SetReset = 0, EnableSetReset = 1, ColorCompare = 2, DataRotate = 3, ReadMapSelect = 4,
                       GcMode = 5, GcMisc = 6, ColorDontCare = 7, BitMask = 8 };
constexpr int GcRegCount = 9;
constexpr uint8_t GcMode256Colour = 0x40;
constexpr uint8_t GcMiscGraphics = 0x01;

// CRTC registers (3D4h index, 3D5h data).
enum CrtcReg : uint8_t { HorizontalTotal = 0x00, HorizontalDisplayEnd = 0x01, VerticalTotal = 0x06, Overflow = 0x07,
                         MaximumScanLine = 0x09, CursorStart = 0x0A, CursorEnd = 0x0B, StartAddressHigh = 0x0C,
                         StartAddressLow = 0x0D, CursorLocationHigh = 0x0E, CursorLocationLow = 0x0F,
                         VerticalRetraceEnd = 0x11, VerticalDisplayEnd = 0x12, Offset = 0x13,
                         UnderlineLocation = 0x14, ModeControl = 0x17 };
constexpr int CrtcRegCount = 0x19;
constexpr uint8_t VerticalRetraceEndProtect = 0x80;  // registers 00h-07h read-only
constexpr uint8_t UnderlineDoubleWord = 0x40;
constexpr uint8_t ModeControlByteMode = 0x40;
constexpr uint8_t MaximumScanLineDoubleScan = 0x80;

// Attribute controller registers (3C0h index/data flip-flop).
constexpr int AttrRegCount = 0x15;
constexpr uint8_t AttrModeControl = 0x10;
constexpr uint8_t AttrLineGraphics = 0x04;
constexpr uint8_t AttrBlink = 0x08;

struct State {
  // Planes first and aligned: the renderer and the scan-out stream them.
  alignas(64) uint8_t planes[4 * PlaneBytes] = {};
  uint8_t seqIndex = 0;
  uint8_t seq[SeqRegCount] = {};
  uint8_t gcIndex = 0;
  uint8_t gc[GcRegCount] = {};
  uint8_t crtcIndex = 0;
  uint8_t crtc[CrtcRegCount] = {};
  uint8_t attrIndex = 0;
  bool attrExpectsIndex = true;
  uint8_t attr[AttrRegCount] = {};
  uint8_t misc = 0;
  // The DAC: 256 entries of three 6-bit components.
  uint8_t dac[768] = {};
  uint8_t dacWriteIndex = 0;
  uint8_t dacReadIndex = 0;
  uint8_t dacComponent = 0;
  uint8_t dacReadComponent = 0;
  uint8_t pelMask = 0xFF;
};

// The one VGA of the machine.
State& Vga();

// A byte stored through the A000h window under plane mask `mask`; with
// chain-4 on (mode 13h) the low two address bits pick the plane instead.
inline void StoreMasked(State& s, uint16_t offset, uint8_t value, uint8_t mask) {
  if (s.seq[MemoryMode] & MemoryModeChain4) {
    const unsigned plane = offset & 3u;
    if (mask & (1u << plane)) s.planes[plane * PlaneBytes + (offset & 0xFFFCu)] = value;
    return;
  }
  if (mask & 1) s.planes[offset] = value;
  if (mask & 2) s.planes[PlaneBytes + offset] = value;
  if (mask & 4) s.planes[2 * PlaneBytes + offset] = value;
  if (mask & 8) s.planes[3 * PlaneBytes + offset] = value;
}

// Unit entry points, called by the port router in vga.cpp.
uint8_t SequencerRead(const State& s);
void SequencerWrite(State& s, uint8_t value);
uint8_t GraphicsRead(const State& s);
void GraphicsWrite(State& s, uint8_t value);
uint8_t CrtcRead(const State& s);
void CrtcWrite(State& s, uint8_t value);
uint8_t AttributeRead(const State& s);
void AttributeWrite(State& s, uint8_t value);
uint8_t DacRead(State& s);
void DacWrite(State& s, uint8_t value);
void DacSetWriteIndex(State& s, uint8_t index);
void DacSetReadIndex(State& s, uint8_t index);

// The vertical refresh the CRTC and clock registers produce, in Hz rounded to
// a whole number (70 for the 400-line timings, 60 for the 480-line ones).
uint32_t RefreshFromTiming(const State& s);
// Tells the clock the refresh rate the registers now select, unless the CRTC
// timing registers are unlocked (a program in the middle of reprogramming).
void UpdateRefresh(const State& s);
// CRTC start address in the CRTC's addressing unit.
uint16_t StartAddress(const State& s);

// Character sets kept in the video BIOS area, 256 glyphs each.
extern const uint8_t Font8x16[256 * 16];
extern const uint8_t Font8x14[256 * 14];
extern const uint8_t Font8x8[256 * 8];

// Where the BIOS keeps them: offsets in segment C000h.
constexpr uint16_t VideoBiosSegment = 0xC000;
constexpr uint16_t Font8x16Offset = 0x1000;
constexpr uint16_t Font8x14Offset = 0x2000;
constexpr uint16_t Font8x8Offset = 0x3000;

// Lays down the video BIOS image (ROM header, identification, fonts).
void InstallVideoBios();
// The power-on mode set (text mode 3), without telling the console.
void ResetMode();

}  // namespace softpc::vga
