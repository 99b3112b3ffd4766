// The graphics controller: its registers are kept so that programs read back
// what they wrote (the mode and miscellaneous registers are read-modify-
// written when a mode is unchained). Stores into the planes are modelled as
// write mode 0 with no logical operation, the only way they are used.
#include "softpc/vga/vga_state.h"

namespace softpc::vga {

uint8_t GraphicsRead(const State& s) {
  return s.gcIndex < GcRegCount ? s.gc[s.gcIndex] : 0xFF;
}

void GraphicsWrite(State& s, uint8_t value) {
  if (s.gcIndex < GcRegCount) s.gc[s.gcIndex] = value;
}

}  // namespace softpc::vga
