// The sequencer: reset, clocking mode (8- or 9-dot characters), the map
// mask that filters every store into the planes, and the memory mode whose
// chain-4 bit distinguishes mode 13h from the unchained modes.
#include "softpc/vga/vga_state.h"

namespace softpc::vga {

uint8_t SequencerRead(const State& s) {
  return s.seqIndex < SeqRegCount ? s.seq[s.seqIndex] : 0xFF;
}

void SequencerWrite(State& s, uint8_t value) {
  if (s.seqIndex >= SeqRegCount) return;
  s.seq[s.seqIndex] = value;
  // The dot clock width enters the refresh rate.
  if (s.seqIndex == ClockingMode) UpdateRefresh(s);
}

}  // namespace softpc::vga
