// The VGA's port decoder: routes each index/data pair to its unit, and owns
// the two registers that belong to no unit, the miscellaneous output (3C2h,
// read back at 3CCh) and input status 1 (3DAh), whose retrace bit comes from
// the machine's clock.
#include <cstring>
#include <memory>

#include "softpc/vga/vga_state.h"

namespace softpc::vga {
namespace {

constexpr uint8_t InputStatusRetrace = 0x08;
constexpr uint8_t InputStatusDisplayDisabled = 0x01;

}  // namespace

State& Vga() {
  static std::unique_ptr<State> state(new State());
  return *state;
}

void Reset() {
  State& s = Vga();
  s = State();
  // Power-on: the BIOS has set text mode 3 (the register set, DAC and the
  // video BIOS image come from the same mode set a program makes).
  InstallVideoBios();
  ResetMode();
}

uint8_t In(uint16_t port) {
  State& s = Vga();
  switch (port) {
    case 0x3C1: return AttributeRead(s);
    case 0x3C4: return s.seqIndex;
    case 0x3C5: return SequencerRead(s);
    case 0x3C6: return s.pelMask;
    case 0x3C7: return s.dacComponent == 0 ? 0x00 : 0x03;
    case 0x3C8: return s.dacWriteIndex;
    case 0x3C9: return DacRead(s);
    case 0x3CC: return s.misc;
    case 0x3CE: return s.gcIndex;
    case 0x3CF: return GraphicsRead(s);
    case 0x3D4: return s.crtcIndex;
    case 0x3D5: return CrtcRead(s);
    case 0x3DA: {
      s.attrExpectsIndex = true;
      bool retrace = clock::PollRetrace();
      return retrace ? (InputStatusRetrace | InputStatusDisplayDisabled) : 0x00;
    }
    default: return 0xFF;
  }
}

void Out(uint16_t port, uint8_t value) {
  State& s = Vga();
  switch (port) {
    case 0x3C0: AttributeWrite(s, value); break;
    case 0x3C2:
      s.misc = value;
      UpdateRefresh(s);
      break;
    case 0x3C4: s.seqIndex = value; break;
    case 0x3C5: SequencerWrite(s, value); break;
    case 0x3C6: s.pelMask = value; break;
    case 0x3C7: DacSetReadIndex(s, value); break;
    case 0x3C8: DacSetWriteIndex(s, value); break;
    case 0x3C9: DacWrite(s, value); break;
    case 0x3CE: s.gcIndex = value; break;
    case 0x3CF: GraphicsWrite(s, value); break;
    case 0x3D4: s.crtcIndex = value; break;
    case 0x3D5: CrtcWrite(s, value); break;
    default: break;  // unmodelled registers (feature control, ...) ignore writes
  }
}

void OutWord(uint16_t port, uint16_t value) {
  State& s = Vga();
  const uint8_t index = static_cast<uint8_t>(value);
  const uint8_t data = static_cast<uint8_t>(value >> 8);
  switch (port) {
    case 0x3C4:
      s.seqIndex = index;
      SequencerWrite(s, data);
      break;
    case 0x3CE:
      s.gcIndex = index;
      GraphicsWrite(s, data);
      break;
    case 0x3D4:
      s.crtcIndex = index;
      CrtcWrite(s, data);
      break;
    default:
      Out(port, index);
      Out(static_cast<uint16_t>(port + 1), data);
      break;
  }
}

}  // namespace softpc::vga
