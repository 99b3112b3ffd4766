// Inside the DOS PC: what the real-mode stub (stub.asm) offers the C++ side
// and what the run-time library's files share with the machine core. Only
// src/dospc/ includes this.
//
// The program runs in 32-bit flat protected mode with the load address of
// its image as the base of its code and data descriptors: a pointer is an
// offset into the image, and linear address L is the pointer L - base.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/pc.h"

extern "C" {

// A real-mode call: the registers in PUSHAD order, then the segment
// registers and flags, then the target and how it is called. Filled in by
// the caller, run by dospc_call_real, and holding the results afterwards.
struct RealCall {
  uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
  uint16_t flags, es, ds;
  uint16_t ip, cs;
  uint16_t kind;  // 0: as INT (flags pushed, IF clear), 1: far call
};
static_assert(sizeof(RealCall) == 44, "the stub knows this layout");

// Switches down to real mode, runs the call and comes back up. Nests: a
// callback taken during the call may make calls of its own.
void dospc_call_real(RealCall* call);

// What the processor and the stub pushed for a protected-mode interrupt.
struct InterruptFrame {
  uint32_t gs, fs, es, ds;
  uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  uint32_t vector;
  uint32_t rest[3];  // EIP, CS, EFLAGS, or an error code and then those
};

// Set by the stub's real-mode entry.
extern uint32_t dospc_image_base;
extern uint16_t dospc_image_segment;
extern uint16_t dospc_psp_segment;
extern uint16_t dospc_real_msw;
extern uint16_t dospc_slot_offset;
// Real-mode handlers of the stub (offsets in the image segment): INT 1Bh and
// INT 23h set dospc_break_flag; INT 24h fails the DOS call.
extern uint16_t dospc_break_handler_offset;
extern uint16_t dospc_critical_error_offset;
extern volatile uint8_t dospc_break_flag;

// From the linker script: the memory after the image, .bss and the stacks.
extern uint8_t dospc_heap_start[];

// Entry points the stub calls.
[[noreturn]] void dospc_start();
void dospc_interrupt(InterruptFrame* frame);
void dospc_callback(uint32_t slot);

// The program: src/dospc/main.cpp.
int main(int argc, char** argv);

}  // extern "C"

namespace dospc {

// Pointer to linear address `linear`.
inline uint8_t* LinearPointer(uint32_t linear) {
  return reinterpret_cast<uint8_t*>(linear - dospc_image_base);
}
// Linear address of a pointer into the image.
inline uint32_t LinearOf(const void* p) {
  return reinterpret_cast<uint32_t>(p) + dospc_image_base;
}

// A buffer in conventional memory for what DOS and the BIOS read or fill
// through a segment:offset: names, "$" texts, file blocks.
constexpr uint32_t TransferBytes = 32768;
uint8_t* TransferBuffer();
uint16_t TransferSegment();  // offset 0 of the buffer

// Ends the program through its exit chain with code 255 when Ctrl+C or
// Ctrl+Break was pressed since the last check (the main line only).
void CheckBreak();

// INT 21h with the registers of `regs`, by call-down (no interception).
void DosCall(pc::Registers& regs);

// The process ends with `code` after the machine is put back as it was
// found: vectors the program took, extended-memory blocks, A20, and the
// interval timer when the program's own exit procedure could not run.
[[noreturn]] void EndProcess(uint8_t code);

// Exit code of a bad setting, as on Linux (EX_CONFIG of sysexits.h).
constexpr uint8_t ConfigErrorExit = 78;
// The DOS environment's FLYOVER_FLIGHT spells path or free (the rule of
// pc/hostsetting.h), or the program ends with a one-line error and
// ConfigErrorExit.
void CheckSettings();

// Console: set up at start (is standard output the screen or redirected?),
// and flushed before the process ends.
void StartConsole();
void FlushConsole();

// Run-time library start: the heaps, arguments, environment.
void StartRuntime();

// The C++ allocation (std::string, std::vector) on an arena of its own, so
// that the run-time heap's free space means what the program's reports say.
void* CppAllocate(std::size_t bytes);
void CppFree(void* block);

// The value of a DOS environment variable; false when it is not set.
bool FindEnvironment(const char* name, const char*& value, std::size_t& length);

}  // namespace dospc
