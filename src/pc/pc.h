// The PC as the system modules see it: I/O ports, software interrupts with a
// register record, real-mode memory, the interrupt vector table, CLI/STI,
// far calls to drivers and handlers, the planar video window and extended
// memory. Two PCs give these operations: the software PC (src/softpc/) on
// Linux and in the browser, the DOS PC (src/dospc/) on a real PC under DOS;
// the build links one of them. Nothing here names a host.
//
// Interrupts (keyboard, timer tick, the segment-limit fault) may arrive
// between any two instructions of a module while interrupts are enabled, as
// on the real machine: the DOS PC takes real IRQs, the software PC delivers
// them at points of its choosing. State that a handler shares with the main
// line is declared volatile, and a module that needs several accesses to
// happen together disables interrupts around them (CLI/STI below).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// ---- I/O ports ----------------------------------------------------------

// The interval timer's input clock (channel 0 counts it down).
constexpr uint32_t PitInputHz = 1193182;


void OutByte(uint16_t port, uint8_t value);
// One 16-bit access: low byte to `port`, high byte to `port + 1`.
void OutWord(uint16_t port, uint16_t value);
uint8_t InByte(uint16_t port);

// ---- Maskable interrupts ------------------------------------------------

void DisableInterrupts();  // CLI
void EnableInterrupts();   // STI
bool InterruptsEnabled();  // the IF flag

// ---- Registers, far pointers, handlers ----------------------------------

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, bp = 0;
  uint16_t ds = 0, es = 0;
  bool carry = false;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
};

// A real-mode far pointer: segment in the high half, offset in the low half,
// as it is stored in the interrupt vector table.
using FarPtr = uint32_t;
constexpr FarPtr MakeFarPtr(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 16) | offset;
}
constexpr uint16_t SegmentOf(FarPtr p) { return static_cast<uint16_t>(p >> 16); }
constexpr uint16_t OffsetOf(FarPtr p) { return static_cast<uint16_t>(p); }

// Interrupt handlers and driver entry points are C++ functions placed at a
// far address of their own, so that vectors can be read, saved and restored
// as the 32-bit values DOS programs keep.
using InterruptHandler = void (*)();
using DriverEntry = void (*)(Registers&);

// Gives `handler` a far address (the same one on every call for the same
// function). Used to put a module's handler into a vector.
FarPtr PlaceHandler(InterruptHandler handler);
// "PUSHF; CALL FAR target": runs the interrupt handler at `target`, as a
// chaining handler calls the one it replaced. Unknown targets do nothing.
void CallInterruptHandler(FarPtr target);
// "CALL FAR entry" with registers in and out, as the XMS driver is called.
void CallDriver(FarPtr entry, Registers& regs);

// Software interrupt INT n: the machine's BIOS, DOS, XMS multiplex and mouse
// services (10h, 21h, 2Fh, 33h), or the handler in the vector table.
void Int(uint8_t vector, Registers& regs);

// ---- Real-mode memory (the first megabyte) ------------------------------

constexpr uint32_t RealAddress(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 4) + offset;
}
uint8_t PeekReal8(uint16_t segment, uint16_t offset);
uint16_t PeekReal16(uint16_t segment, uint16_t offset);
uint32_t PeekReal32(uint16_t segment, uint16_t offset);
void PokeReal8(uint16_t segment, uint16_t offset, uint8_t value);
void PokeReal16(uint16_t segment, uint16_t offset, uint16_t value);
void PokeReal32(uint16_t segment, uint16_t offset, uint32_t value);

// Copies `text` into a buffer of conventional memory that the PC keeps for
// the program, terminated by `terminator`, and points DS:DX at it, for the
// ASCIIZ paths and "$" texts a DOS or BIOS service reads. The buffer holds
// one string at a time; a longer text is cut to what fits (at least 32 KB).
void PlaceString(Registers& regs, const char* text, std::size_t length, char terminator);

// The return address of the segment-limit fault being handled, valid inside
// an interrupt 0Dh handler (0 when the entry is a hardware interrupt).
uint32_t FaultReturnAddress();

// ---- The planar video window at A000h ------------------------------------

// Stores into segment A000h: the byte (or both bytes of the word, low byte at
// `offset`) reaches every plane selected by the sequencer map mask.
void StoreVideo8(uint16_t offset, uint8_t value);
void StoreVideo16(uint16_t offset, uint16_t value);
// The map mask as last written to the sequencer (planes 0-3 in bits 0-3).
uint8_t MapMask();

// One column of a planar page for StoreVideoColumns: the byte of line r goes
// to A000h offset `offset + r * stride` (16-bit wrap) under plane mask `mask`.
struct VideoColumn {
  uint16_t offset;      // A000h offset of the column's line 0
  uint16_t first;       // lines [first, lines) are stored
  uint8_t mask;         // planes the column's bytes reach
  const uint8_t* rows;  // rows[r]: byte of line r; rows[0 .. lines) readable
};
// Stores the columns in order, with exactly the effect of StoreVideo8 of each
// byte under its column's mask; `stride` is bytes per line. Afterwards the
// map mask holds the last column's mask: a real VGA writes the register for a
// column whose mask differs from it, the software PC sets it without port
// traffic, so a caller that passes MapMask() causes no port write at all.
// Bytes below `first` may be read but are never stored. Neighbouring columns
// given left to right are stored together (the renderer's blocks).
void StoreVideoColumns(const VideoColumn* columns, int count, uint16_t lines, uint16_t stride);

// ---- Processor state ------------------------------------------------------

// PUSHF/POPF as the processor class makes them behave: an 8086 holds FLAGS
// bits 12-15 at 1, an 80286 in real mode at 0, an 80386 lets them change.
uint16_t ReadFlags();
void WriteFlags(uint16_t flags);
// SMSW: bit 0 (PE) is set when running in virtual-8086 mode.
uint16_t StoreMachineStatusWord();

// ---- Extended memory -----------------------------------------------------

// The byte that LinearAddr 0 is: linear address L is LinearBase() + L, so an
// access at a linear address is one add and one load or store. The XMS
// driver's blocks lie in this space; on the software PC everything outside
// them is inaccessible and an access there raises the segment-limit fault
// (interrupt 0Dh).
uint8_t* LinearBase();

}  // namespace pc
