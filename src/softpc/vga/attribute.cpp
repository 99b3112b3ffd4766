// The attribute controller: one port (3C0h) that alternates between index and
// data; reading input status 1 puts it back to index. Its palette registers
// map the 16 text colours to DAC entries (0-5, 14h, 7, 38h-3Fh in mode 3).
#include "softpc/vga/vga_state.h"

namespace softpc::vga {

uint8_t AttributeRead(const State& s) {
  uint8_t index = s.attrIndex & 0x1F;
  return index < AttrRegCount ? s.attr[index] : 0xFF;
}

void AttributeWrite(State& s, uint8_t value) {
  if (s.attrExpectsIndex) {
    s.attrIndex = value;
  } else {
    uint8_t index = s.attrIndex & 0x1F;
    if (index < AttrRegCount) s.attr[index] = value;
  }
  s.attrExpectsIndex = !s.attrExpectsIndex;
}

}  // namespace softpc::vga
