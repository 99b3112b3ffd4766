// The DAC: 256 colour entries of three 6-bit components, written through a
// write index (3C8h) and three data writes per entry (3C9h), read back
// through a read index (3C7h). The index advances after the third component
// and wraps at 256.
#include "softpc/vga/vga_state.h"

namespace softpc::vga {

void DacSetWriteIndex(State& s, uint8_t index) {
  s.dacWriteIndex = index;
  s.dacComponent = 0;
}

void DacSetReadIndex(State& s, uint8_t index) {
  s.dacReadIndex = index;
  s.dacReadComponent = 0;
}

void DacWrite(State& s, uint8_t value) {
  s.dac[s.dacWriteIndex * 3 + s.dacComponent] = value & 0x3F;
  if (++s.dacComponent == 3) {
    s.dacComponent = 0;
    ++s.dacWriteIndex;
  }
}

uint8_t DacRead(State& s) {
  uint8_t value = s.dac[s.dacReadIndex * 3 + s.dacReadComponent];
  if (++s.dacReadComponent == 3) {
    s.dacReadComponent = 0;
    ++s.dacReadIndex;
  }
  return value;
}

}  // namespace softpc::vga
