// Start-up checks and the segment-limit fault handler on vector 0Dh. This
// machine has no real-mode segment limits to raise, so the first fault at an
// instruction is retried as on the original and a repeat is what every
// access outside an extended-memory block ends in: the orderly stop with
// "Segment Overrun Exception!" and exit code 13.
#include "flatmem/flatmem.h"

#include <cstring>

#include "pc/rtl.h"

namespace flatmem {
namespace {

pc::FarPtr OldInt0D = 0;
uint32_t LastFaultAddr = 0;
uint8_t Irq5Busy = 0;
rtl::ExitProcedure SavedExitProc = nullptr;

// DOS function 09h text, then the process ends through function 4Ch.
[[noreturn]] void DosStop(const char* text, uint8_t code) {
  pc::Registers r;
  r.ax = 0x0900;
  pc::PlaceString(r, text, std::strlen(text), '$');
  pc::Int(0x21, r);
  r = pc::Registers{};
  r.ax = static_cast<uint16_t>(0x4C00 | code);
  pc::Int(0x21, r);
  rtl::Halt(code);  // DOS does not return from 4Ch
}

void SegmentFaultHandler() {
  if ((Irq5Busy & 1) == 0) {
    pc::OutByte(0x20, 0x0B);  // OCW3: read the in-service register
    if (pc::InByte(0x20) & 0x20) {
      Irq5Busy = 1;
      pc::CallInterruptHandler(OldInt0D);
      Irq5Busy = 0;
      return;
    }
  }
  uint32_t returnAddress = pc::FaultReturnAddress();
  if (returnAddress != LastFaultAddr) {
    // Raising the limits has nothing to do here; the instruction runs again.
    LastFaultAddr = returnAddress;
    return;
  }
  pc::PokeReal32(0, 0x0D * 4, OldInt0D);
  pc::Registers r;
  r.ax = 0x0F00;
  pc::Int(0x10, r);
  uint8_t mode = r.al();
  r = pc::Registers{};
  r.ax = mode;
  pc::Int(0x10, r);
  DosStop("Segment Overrun Exception!\n", 13);
}

}  // namespace

void FlatMemoryInit() {
  SavedExitProc = rtl::ExitProc;
  rtl::ExitProc = FlatMemoryExit;
  LastFaultAddr = 0;
  Irq5Busy = 0;

  uint16_t flags = pc::ReadFlags();
  uint16_t flipped = flags ^ 0x4000;
  pc::WriteFlags(flipped);
  uint16_t readBack = pc::ReadFlags();
  pc::WriteFlags(flags);
  if ((readBack >> 8) != (flipped >> 8)) DosStop("This program requires at least an i386sx!\n", 1);
  if (pc::StoreMachineStatusWord() & 1) DosStop("Cannot run in a virtual environment!\n", 2);

  bool wasEnabled = pc::InterruptsEnabled();
  pc::DisableInterrupts();
  OldInt0D = pc::PeekReal32(0, 0x0D * 4);
  pc::PokeReal32(0, 0x0D * 4, pc::PlaceHandler(SegmentFaultHandler));
  if (wasEnabled) pc::EnableInterrupts();
  (void)Linear();  // reserve the linear space before anything is loaded
}

void FlatMemoryExit() {
  rtl::ExitProc = SavedExitProc;
  pc::PokeReal32(0, 0x0D * 4, OldInt0D);
}

}  // namespace flatmem
