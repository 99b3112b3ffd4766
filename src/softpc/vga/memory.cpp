// Video memory behind the A000h window: four 64 KB planes. A store reaches
// every plane enabled in the sequencer map mask; with chain-4 on (mode 13h)
// the low two address bits pick the plane instead, as the hardware does.
#include "softpc/vga/vga_state.h"

namespace softpc::vga {

uint8_t* PlaneMemory() { return Vga().planes; }

uint8_t MapMask() { return Vga().seq[SeqMapMask] & 0x0F; }

void StoreVideo8(uint16_t offset, uint8_t value) {
  State& s = Vga();
  StoreMasked(s, offset, value, s.seq[SeqMapMask] & 0x0F);
}

void StoreVideo16(uint16_t offset, uint16_t value) {
  StoreVideo8(offset, static_cast<uint8_t>(value));
  StoreVideo8(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

}  // namespace softpc::vga
