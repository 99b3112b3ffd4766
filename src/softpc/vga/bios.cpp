// The video BIOS: INT 10h mode set (00h), get mode (0Fh), display combination
// (1A00h) and character set pointers (1130h), and the ROM image at C000h.
// A mode's register set is data, laid down by a small interpreter in the
// order a BIOS programs the hardware; the DAC and memory are then cleared or
// loaded as the mode requires.
#include <cstring>
#include <initializer_list>

#include "softpc/rtl/internal.h"
#include "softpc/vga/vga_state.h"

namespace softpc::vga {
namespace {

enum class Unit : uint8_t { Misc, Seq, Crtc, Gc, Attr };
struct RegWrite {
  Unit unit;
  uint8_t index;
  uint8_t value;
};

// Writes one register through the unit's own port logic, so that the CRTC
// protection and the refresh rate follow exactly as for a program's writes.
void Apply(State& s, const RegWrite& w) {
  switch (w.unit) {
    case Unit::Misc:
      s.misc = w.value;
      UpdateRefresh(s);
      break;
    case Unit::Seq: s.seqIndex = w.index; SequencerWrite(s, w.value); break;
    case Unit::Crtc: s.crtcIndex = w.index; CrtcWrite(s, w.value); break;
    case Unit::Gc: s.gcIndex = w.index; GraphicsWrite(s, w.value); break;
    case Unit::Attr: s.attr[w.index] = w.value; break;
  }
}

// The standard VGA register sets. CRTC 11h is first written with bit 7 clear
// so that registers 00h-07h take their values, then with the mode's own
// value, which locks them again.
constexpr RegWrite Mode13h[] = {
    {Unit::Seq, 0x00, 0x01}, {Unit::Misc, 0, 0x63}, {Unit::Seq, 0x01, 0x01}, {Unit::Seq, 0x02, 0x0F},
    {Unit::Seq, 0x03, 0x00}, {Unit::Seq, 0x04, 0x0E}, {Unit::Seq, 0x00, 0x03},
    {Unit::Crtc, 0x11, 0x0E}, {Unit::Crtc, 0x00, 0x5F}, {Unit::Crtc, 0x01, 0x4F}, {Unit::Crtc, 0x02, 0x50},
    {Unit::Crtc, 0x03, 0x82}, {Unit::Crtc, 0x04, 0x54}, {Unit::Crtc, 0x05, 0x80}, {Unit::Crtc, 0x06, 0xBF},
    {Unit::Crtc, 0x07, 0x1F}, {Unit::Crtc, 0x08, 0x00}, {Unit::Crtc, 0x09, 0x41}, {Unit::Crtc, 0x0A, 0x00},
    {Unit::Crtc, 0x0B, 0x00}, {Unit::Crtc, 0x0C, 0x00}, {Unit::Crtc, 0x0D, 0x00}, {Unit::Crtc, 0x0E, 0x00},
    {Unit::Crtc, 0x0F, 0x00}, {Unit::Crtc, 0x10, 0x9C}, {Unit::Crtc, 0x12, 0x8F}, {Unit::Crtc, 0x13, 0x28},
    {Unit::Crtc, 0x14, 0x40}, {Unit::Crtc, 0x15, 0x96}, {Unit::Crtc, 0x16, 0xB9}, {Unit::Crtc, 0x17, 0xA3},
    {Unit::Crtc, 0x18, 0xFF}, {Unit::Crtc, 0x11, 0x8E},
    {Unit::Gc, 0x00, 0x00}, {Unit::Gc, 0x01, 0x00}, {Unit::Gc, 0x02, 0x00}, {Unit::Gc, 0x03, 0x00},
    {Unit::Gc, 0x04, 0x00}, {Unit::Gc, 0x05, 0x40}, {Unit::Gc, 0x06, 0x05}, {Unit::Gc, 0x07, 0x0F},
    {Unit::Gc, 0x08, 0xFF},
    {Unit::Attr, 0x00, 0x00}, {Unit::Attr, 0x01, 0x01}, {Unit::Attr, 0x02, 0x02}, {Unit::Attr, 0x03, 0x03},
    {Unit::Attr, 0x04, 0x04}, {Unit::Attr, 0x05, 0x05}, {Unit::Attr, 0x06, 0x06}, {Unit::Attr, 0x07, 0x07},
    {Unit::Attr, 0x08, 0x08}, {Unit::Attr, 0x09, 0x09}, {Unit::Attr, 0x0A, 0x0A}, {Unit::Attr, 0x0B, 0x0B},
    {Unit::Attr, 0x0C, 0x0C}, {Unit::Attr, 0x0D, 0x0D}, {Unit::Attr, 0x0E, 0x0E}, {Unit::Attr, 0x0F, 0x0F},
    {Unit::Attr, 0x10, 0x41}, {Unit::Attr, 0x11, 0x00}, {Unit::Attr, 0x12, 0x0F}, {Unit::Attr, 0x13, 0x00},
    {Unit::Attr, 0x14, 0x00},
};

constexpr RegWrite Mode03h[] = {
    {Unit::Seq, 0x00, 0x01}, {Unit::Misc, 0, 0x67}, {Unit::Seq, 0x01, 0x00}, {Unit::Seq, 0x02, 0x03},
    {Unit::Seq, 0x03, 0x00}, {Unit::Seq, 0x04, 0x02}, {Unit::Seq, 0x00, 0x03},
    {Unit::Crtc, 0x11, 0x0E}, {Unit::Crtc, 0x00, 0x5F}, {Unit::Crtc, 0x01, 0x4F}, {Unit::Crtc, 0x02, 0x50},
    {Unit::Crtc, 0x03, 0x82}, {Unit::Crtc, 0x04, 0x55}, {Unit::Crtc, 0x05, 0x81}, {Unit::Crtc, 0x06, 0xBF},
    {Unit::Crtc, 0x07, 0x1F}, {Unit::Crtc, 0x08, 0x00}, {Unit::Crtc, 0x09, 0x4F}, {Unit::Crtc, 0x0A, 0x0D},
    {Unit::Crtc, 0x0B, 0x0E}, {Unit::Crtc, 0x0C, 0x00}, {Unit::Crtc, 0x0D, 0x00}, {Unit::Crtc, 0x0E, 0x00},
    {Unit::Crtc, 0x0F, 0x00}, {Unit::Crtc, 0x10, 0x9C}, {Unit::Crtc, 0x12, 0x8F}, {Unit::Crtc, 0x13, 0x28},
    {Unit::Crtc, 0x14, 0x1F}, {Unit::Crtc, 0x15, 0x96}, {Unit::Crtc, 0x16, 0xB9}, {Unit::Crtc, 0x17, 0xA3},
    {Unit::Crtc, 0x18, 0xFF}, {Unit::Crtc, 0x11, 0x8E},
    {Unit::Gc, 0x00, 0x00}, {Unit::Gc, 0x01, 0x00}, {Unit::Gc, 0x02, 0x00}, {Unit::Gc, 0x03, 0x00},
    {Unit::Gc, 0x04, 0x00}, {Unit::Gc, 0x05, 0x10}, {Unit::Gc, 0x06, 0x0E}, {Unit::Gc, 0x07, 0x00},
    {Unit::Gc, 0x08, 0xFF},
    {Unit::Attr, 0x00, 0x00}, {Unit::Attr, 0x01, 0x01}, {Unit::Attr, 0x02, 0x02}, {Unit::Attr, 0x03, 0x03},
    {Unit::Attr, 0x04, 0x04}, {Unit::Attr, 0x05, 0x05}, {Unit::Attr, 0x06, 0x14}, {Unit::Attr, 0x07, 0x07},
    {Unit::Attr, 0x08, 0x38}, {Unit::Attr, 0x09, 0x39}, {Unit::Attr, 0x0A, 0x3A}, {Unit::Attr, 0x0B, 0x3B},
    {Unit::Attr, 0x0C, 0x3C}, {Unit::Attr, 0x0D, 0x3D}, {Unit::Attr, 0x0E, 0x3E}, {Unit::Attr, 0x0F, 0x3F},
    {Unit::Attr, 0x10, 0x0C}, {Unit::Attr, 0x11, 0x00}, {Unit::Attr, 0x12, 0x0F}, {Unit::Attr, 0x13, 0x08},
    {Unit::Attr, 0x14, 0x00},
};

// DAC entries 0-63 in text mode: the 64 colours of the EGA, each component
// made of a 2/3 bit and a 1/3 bit (so text colour 6 at entry 14h is brown).
void LoadEgaColours(State& s) {
  std::memset(s.dac, 0, sizeof s.dac);
  for (int i = 0; i < 64; ++i) {
    s.dac[i * 3 + 0] = static_cast<uint8_t>(((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21);
    s.dac[i * 3 + 1] = static_cast<uint8_t>(((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21);
    s.dac[i * 3 + 2] = static_cast<uint8_t>((i & 1) * 42 + ((i >> 3) & 1) * 21);
  }
}

// The 256-colour default palette: 16 text colours, 16 greys, then 24 hues in
// three saturations at three intensities, and 8 blacks.
void LoadDefault256Colours(State& s) {
  LoadEgaColours(s);
  for (int i = 0; i < 16; ++i) {
    int src = (i & 7) | ((i & 8) << 2);  // EGA index of text colour i
    if (i == 6) src = 0x14;
    std::memcpy(&s.dac[i * 3], &s.dac[src * 3], 3);
  }
  static constexpr uint8_t Greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) s.dac[(16 + i) * 3] = s.dac[(16 + i) * 3 + 1] = s.dac[(16 + i) * 3 + 2] = Greys[i];
  static constexpr uint8_t Levels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
  };
  // Around the colour wheel from blue: which level each component takes.
  static constexpr uint8_t Wheel[24][3] = {
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
  };
  int entry = 32;
  for (const auto& level : Levels) {
    for (const auto& hue : Wheel) {
      for (int c = 0; c < 3; ++c) s.dac[entry * 3 + c] = level[hue[c]];
      ++entry;
    }
  }
  std::memset(&s.dac[248 * 3], 0, 8 * 3);
}

void SetMode(uint8_t mode, bool clearMemory) {
  State& s = Vga();
  bool graphics = mode == 0x13;
  const RegWrite* begin = graphics ? std::begin(Mode13h) : std::begin(Mode03h);
  const RegWrite* end = graphics ? std::end(Mode13h) : std::end(Mode03h);
  for (const RegWrite* w = begin; w != end; ++w) Apply(s, *w);
  s.attrExpectsIndex = true;
  s.pelMask = 0xFF;
  DacSetWriteIndex(s, 0);
  DacSetReadIndex(s, 0);
  if (graphics) {
    LoadDefault256Colours(s);
    if (clearMemory) std::memset(s.planes, 0, sizeof s.planes);
  } else {
    LoadEgaColours(s);
    if (clearMemory) {
      for (uint32_t i = 0; i < 80 * 25; ++i) {
        *RealMemory(0xB8000 + i * 2) = ' ';
        *RealMemory(0xB8000 + i * 2 + 1) = 0x07;
      }
    }
  }
  // BIOS data area: mode, columns, page size, cursor, rows - 1, char height.
  *RealMemory(0x449) = mode;
  *RealMemory(0x44A) = 80;
  *RealMemory(0x44B) = 0;
  uint16_t pageSize = graphics ? 0xFA00 : 0x1000;
  *RealMemory(0x44C) = static_cast<uint8_t>(pageSize);
  *RealMemory(0x44D) = static_cast<uint8_t>(pageSize >> 8);
  for (uint32_t a = 0x450; a < 0x460; ++a) *RealMemory(a) = 0;
  *RealMemory(0x462) = 0;
  *RealMemory(0x484) = 24;
  *RealMemory(0x485) = graphics ? 8 : 16;
}

struct RomFont {
  uint16_t offset;
  uint16_t height;
};

}  // namespace

void InstallVideoBios() {
  uint8_t* rom = RealMemory(RealAddress(VideoBiosSegment, 0));
  std::memset(rom, 0, 0x4000);
  // Option ROM header: signature, size in 512-byte blocks (16 KB), then the
  // entry point's jump. The identification text follows as on real boards.
  rom[0] = 0x55;
  rom[1] = 0xAA;
  rom[2] = 0x20;
  rom[3] = 0xEB;  // JMP short past the text
  rom[4] = 0x7B;
  rom[5] = 0x90;
  static constexpr char Identification[] =
      "IBM COMPATIBLE VGA BIOS. Skarvale software PC video adapter, 256 KB. "
      "Modes 03h and 13h, unchained 256-colour graphics.";
  std::memcpy(rom + 0x1E, Identification, sizeof Identification - 1);
  std::memcpy(rom + Font8x16Offset, Font8x16, sizeof Font8x16);
  std::memcpy(rom + Font8x14Offset, Font8x14, sizeof Font8x14);
  std::memcpy(rom + Font8x8Offset, Font8x8, sizeof Font8x8);
}

void ResetMode() { SetMode(0x03, true); }

void Int10(Registers& r) {
  switch (r.ah()) {
    case 0x00: {
      uint8_t mode = r.al() & 0x7F;
      bool clear = (r.al() & 0x80) == 0;
      // Only the two modes the machine's programs use exist; others are
      // ignored, as a BIOS ignores a mode it does not know.
      if (mode != 0x03 && mode != 0x13) break;
      SetMode(mode, clear);
      rtl::internal::NoteModeSet();
      break;
    }
    case 0x0F:
      r.set_al(*RealMemory(0x449));
      r.set_ah(80);
      r.set_bh(0);
      break;
    case 0x1A:
      if (r.al() == 0x00 && ActiveConfig().vgaPresent) {
        r.set_al(0x1A);
        r.set_bl(0x08);  // VGA with analog colour display
        r.set_bh(0x00);
      }
      break;
    case 0x11:
      if (r.al() == 0x30) {
        RomFont font{0, 0};
        switch (r.bh()) {
          case 2: font = {Font8x14Offset, 14}; break;
          case 3: font = {Font8x8Offset, 8}; break;
          case 4: font = {static_cast<uint16_t>(Font8x8Offset + 128 * 8), 8}; break;
          case 6: font = {Font8x16Offset, 16}; break;
          default: break;
        }
        if (font.height == 0) break;
        r.es = VideoBiosSegment;
        r.bp = font.offset;
        r.cx = *RealMemory(0x485);
        r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | *RealMemory(0x484));
      }
      break;
    default: break;
  }
}

}  // namespace softpc::vga
