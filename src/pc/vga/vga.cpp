// Minimal VGA model (placeholder until the full unit models land): planes
// behind the map mask, index/data register files, DAC, text memory, INT 10h.
#include <cstring>

#include "pc/devices.h"
#include "pc/rtl_internal.h"

namespace pc::vga {
namespace {
// The seq, gc and crtc files are reached through their index registers, masked to 7, 15 and 31 so
// that any index stays inside its array; dac holds 256 entries of three components.
struct State {
  uint8_t planes[4 * PlaneBytes];
  uint8_t seq[8], gc[16], crtc[32];
  uint8_t seqIndex = 0, gcIndex = 0, crtcIndex = 0;
  uint8_t dac[768];
  uint8_t dacIndex = 0, dacComponent = 0;
  uint8_t misc = 0x63;
};
State s;
}  // namespace

// Every field, misc included, becomes 0; then the map mask is set to 0x0F so that writes reach all
// four planes.
void Reset() {
  std::memset(&s, 0, sizeof s);
  s.seq[2] = 0x0F;
}
bool HandlesPort(uint16_t port) { return port >= 0x3C0 && port <= 0x3DF; }
uint8_t In(uint16_t port) {
  switch (port) {
    case 0x3C5: return s.seq[s.seqIndex & 7];
    case 0x3CF: return s.gc[s.gcIndex & 15];
    case 0x3D5: return s.crtc[s.crtcIndex & 31];
    // Bit 3 reports vertical retrace as clock::PollRetrace gives it; reads from any port not
    // listed give 0xFF.
    case 0x3DA: return clock::PollRetrace() ? 0x08 : 0x00;
    default: return 0xFF;
  }
}
void Out(uint16_t port, uint8_t v) {
  switch (port) {
    case 0x3C4: s.seqIndex = v; break;
    case 0x3C5: s.seq[s.seqIndex & 7] = v; break;
    case 0x3CE: s.gcIndex = v; break;
    case 0x3CF: s.gc[s.gcIndex & 15] = v; break;
    case 0x3D4: s.crtcIndex = v; break;
    case 0x3D5: s.crtc[s.crtcIndex & 31] = v; break;
    case 0x3C2: s.misc = v; break;
    // Writing the DAC index restarts at the first component; every third write to 3C9 moves to the
    // next entry, so index 5 fills dac[15], dac[16], dac[17] and then index 6. Values keep their
    // low 6 bits.
    case 0x3C8: s.dacIndex = v; s.dacComponent = 0; break;
    case 0x3C9:
      s.dac[s.dacIndex * 3 + s.dacComponent] = v & 63;
      if (++s.dacComponent == 3) { s.dacComponent = 0; ++s.dacIndex; }
      break;
    default: break;
  }
}
void Int10(Registers& r) {
  if (r.ah() == 0x00) {
    // Bit 7 of AL is dropped; the mode goes to 0040:0049, the planes are cleared, the 2000 text
    // cells are blanked and the cursor goes home.
    uint8_t mode = r.al() & 0x7F;
    PokeReal8(0x40, 0x49, mode);
    std::memset(s.planes, 0, sizeof s.planes);
    for (int i = 0; i < 2000; ++i) {
      *RealMemory(0xB8000 + i * 2) = ' ';
      *RealMemory(0xB8000 + i * 2 + 1) = 7;
    }
    *RealMemory(0x450) = 0;
    *RealMemory(0x451) = 0;
    rtl::internal::NoteModeSet();
  } else if (r.ah() == 0x0F) {
    // The current mode in AL, 80 columns in AH.
    r.set_al(PeekReal8(0x40, 0x49));
    r.set_ah(80);
  } else if (r.ax == 0x1A00) {
    // Without a VGA the registers are left unchanged.
    if (ActiveConfig().vgaPresent) { r.set_al(0x1A); r.set_bl(8); }
  }
}
uint8_t* PlaneMemory() { return s.planes; }
uint8_t MapMask() { return s.seq[2] & 0x0F; }
void StoreVideo8(uint16_t offset, uint8_t value) {
  uint8_t mask = MapMask();
  // A mask of 0x05, for example, writes planes 0 and 2 only.
  for (int p = 0; p < 4; ++p) if (mask & (1 << p)) s.planes[p * PlaneBytes + offset] = value;
}
void StoreVideo16(uint16_t offset, uint16_t value) {
  StoreVideo8(offset, static_cast<uint8_t>(value));
  // Low byte at `offset`, high byte at the next offset, which wraps at 16 bits.
  StoreVideo8(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}
void ScanOut(uint64_t) {}
}  // namespace pc::vga
