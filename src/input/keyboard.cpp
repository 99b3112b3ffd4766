// The keyboard state table: our handler on vector 09h turns each scan code
// byte into a held or released entry, and either hands the key on to the
// handler it replaced or acknowledges the interrupt controller itself.
#include "input/input.h"

#include "pc/rtl.h"

namespace input {

volatile bool KeyTable[128] = {};
volatile bool KeyChain = true;
volatile pc::FarPtr OldInt09 = 0;

namespace {

constexpr uint16_t KeyboardData = 0x60;
constexpr uint16_t PicCommand = 0x20;
constexpr uint8_t EndOfInterrupt = 0x20;
constexpr uint8_t KeyboardVector = 0x09;

rtl::ExitProcedure SavedExitProc = nullptr;

void SetVector(uint8_t vector, pc::FarPtr handler) {
  pc::Registers r;
  r.set_ah(0x25);
  r.set_al(vector);
  r.ds = pc::SegmentOf(handler);
  r.dx = pc::OffsetOf(handler);
  pc::Int(0x21, r);
}

}  // namespace

void KeyboardInit() {
  SavedExitProc = rtl::ExitProc;
  rtl::ExitProc = KeyboardExit;
  KeyChain = true;
  pc::Registers r;
  r.set_ah(0x35);
  r.set_al(KeyboardVector);
  pc::Int(0x21, r);
  OldInt09 = pc::MakeFarPtr(r.es, r.bx);
  SetVector(KeyboardVector, pc::PlaceHandler(KeyboardHandler));
  // Cleared last: a key held during start-up counts only from its next make
  // code, whatever reached the table while the vector changed.
  for (volatile bool& held : KeyTable) held = false;
}

void KeyboardExit() {
  rtl::ExitProc = SavedExitProc;
  // Chaining first, so a key arriving before the vector is back still
  // reaches the BIOS.
  KeyChain = true;
  SetVector(KeyboardVector, OldInt09);
}

void KeyboardHandler() {
  uint8_t code = pc::InByte(KeyboardData);
  // Prefix bytes (E0h, E1h) count as releases of 60h and 61h, which no key
  // of interest uses.
  if (code < 0x80) KeyTable[code] = true;
  else KeyTable[code & 0x7F] = false;
  if (KeyChain) pc::CallInterruptHandler(OldInt09);
  else pc::OutByte(PicCommand, EndOfInterrupt);
}

}  // namespace input
