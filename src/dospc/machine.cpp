// The operations of pc.h on a real PC under DOS, from 32-bit flat protected
// mode: ports and memory directly, software interrupts and driver calls by
// call-down to real mode, handlers placed in the stub's callback slots, and
// the policy for what reaches the protected-mode interrupt entry: an IRQ goes
// to the real-mode vector of its line (a C++ handler in a slot runs directly),
// a CPU exception ends the program through its exit chain.
//
// Every way out goes through EndProcess, which puts back what the program
// took: the vectors that still lead into its slots, its XMS blocks, A20.
#include <cstring>
#include <string>

#include "dospc/dospc.h"
#include "pc/hostsetting.h"
#include "pc/rtl.h"

namespace pc {
namespace {

constexpr int SlotCount = 16;
constexpr int SlotBytes = 8;
constexpr uint16_t PicMasterCommand = 0x20;
constexpr uint16_t PicSlaveCommand = 0xA0;
constexpr uint8_t ReadInService = 0x0B;
constexpr uint8_t ReadRequest = 0x0A;
constexpr uint8_t EndOfInterrupt = 0x20;

InterruptHandler slotHandler[SlotCount] = {};
// The interrupt vector table as the program found it.
FarPtr vectorsAtStart[256] = {};

// The sequencer's index and map mask as last written (a real VGA has them
// readable too, but reading would add port traffic).
uint8_t sequencerIndex = 0;
uint8_t mapMask = 0x0F;

// FLAGS bits 12-15 as a real-mode 80386 lets a program write them; kept
// apart so that protected mode never runs with NT or an IOPL set by the
// processor-class test.
uint16_t upperFlags = 0;

// Depth of protected-mode interrupt handling: breaks and the timer's
// one-instant reads are the main line's business only.
int interruptDepth = 0;

// The XMS blocks the program holds, so that none is lost on any way out.
FarPtr xmsEntry = 0;
constexpr int MaxXmsBlocks = 16;
uint16_t xmsBlocks[MaxXmsBlocks] = {};
bool a20Enabled = false;

// Channel 0's count as latched by the program's last latch command, served
// to its next two reads of port 40h; the tick word read with it comes with
// the tick that the count already belongs to (see LatchChannel0).
struct Latch {
  int bytesLeft = 0;
  uint16_t count = 0;
  bool tickPending = false;
  bool holding = false;      // interrupts held off until the tick is read
  bool wasEnabled = false;
};
Latch latch;

inline void RawOut(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
inline void RawOutWord(uint16_t port, uint16_t value) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }
inline uint8_t RawIn(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
inline uint32_t RawFlags() {
  uint32_t flags;
  asm volatile("pushfl; popl %0" : "=r"(flags));
  return flags;
}

FarPtr VectorOf(uint8_t vector) {
  FarPtr v;
  std::memcpy(&v, dospc::LinearPointer(vector * 4u), 4);
  return v;
}

// The slot a far address names, or -1.
int SlotOf(FarPtr target) {
  if (SegmentOf(target) != dospc_image_segment) return -1;
  int delta = OffsetOf(target) - dospc_slot_offset;
  if (delta < 0 || delta % SlotBytes != 0 || delta / SlotBytes >= SlotCount) return -1;
  return delta / SlotBytes;
}

void RunSlot(int slot) {
  ++interruptDepth;
  if (slotHandler[slot] != nullptr) slotHandler[slot]();
  --interruptDepth;
}

// Runs `target` in real mode as INT n runs a handler (or as a far call).
void CallReal(FarPtr target, Registers& regs, uint16_t kind) {
  RealCall call{};
  call.eax = regs.ax;
  call.ebx = regs.bx;
  call.ecx = regs.cx;
  call.edx = regs.dx;
  call.esi = regs.si;
  call.edi = regs.di;
  call.ebp = regs.bp;
  call.ds = regs.ds;
  call.es = regs.es;
  call.flags = static_cast<uint16_t>(0x0002 | (RawFlags() & 0x0200));
  call.ip = OffsetOf(target);
  call.cs = SegmentOf(target);
  call.kind = kind;
  dospc_call_real(&call);
  regs.ax = static_cast<uint16_t>(call.eax);
  regs.bx = static_cast<uint16_t>(call.ebx);
  regs.cx = static_cast<uint16_t>(call.ecx);
  regs.dx = static_cast<uint16_t>(call.edx);
  regs.si = static_cast<uint16_t>(call.esi);
  regs.di = static_cast<uint16_t>(call.edi);
  regs.bp = static_cast<uint16_t>(call.ebp);
  regs.ds = call.ds;
  regs.es = call.es;
  regs.carry = (call.flags & 1) != 0;
}

// On every port access: a byte compare when no break is pending.
inline void CheckBreak() {
  if (dospc_break_flag != 0 && interruptDepth == 0) dospc::CheckBreak();
}

// The interrupt controller's in-service register of the master.
uint8_t MasterInService() {
  RawOut(PicMasterCommand, ReadInService);
  return RawIn(PicMasterCommand);
}

void AcknowledgeAll() {
  for (int i = 0; i < 8; ++i) {
    RawOut(PicSlaveCommand, EndOfInterrupt);
    RawOut(PicMasterCommand, EndOfInterrupt);
  }
}

void TrackXmsCall(const Registers& in, const Registers& out) {
  if (out.ax != 1) return;
  if (in.ah() == 0x09) {
    for (uint16_t& h : xmsBlocks) {
      if (h == 0) {
        h = out.dx;
        break;
      }
    }
  } else if (in.ah() == 0x0A) {
    for (uint16_t& h : xmsBlocks) {
      if (h == in.dx) h = 0;
    }
  }
}

Registers XmsCall(uint8_t function, uint16_t dx) {
  Registers r;
  r.set_ah(function);
  r.dx = dx;
  CallReal(xmsEntry, r, 1);
  return r;
}

// The XMS driver, found as the program finds it; A20 on for the run.
void StartXms() {
  Registers r;
  r.ax = 0x4300;
  CallReal(VectorOf(0x2F), r, 0);
  if (r.al() != 0x80) return;
  r = Registers{};
  r.ax = 0x4310;
  CallReal(VectorOf(0x2F), r, 0);
  xmsEntry = MakeFarPtr(r.es, r.bx);
  a20Enabled = XmsCall(0x05, 0).ax == 1;
}

}  // namespace

// ---- Ports ----------------------------------------------------------------

namespace {
// The latch command for channel 0. A count latched just after the counter
// wrapped, with the IRQ 0 of that wrap not yet taken, belongs to a tick the
// BIOS has not counted: the tick word read with it then counts one more. And
// no tick is taken until the tick word has been read, so that the count and
// the word are of one instant and the time stamp never runs back.
void LatchChannel0() {
  latch.wasEnabled = (RawFlags() & 0x200) != 0;
  asm volatile("cli");
  RawOut(0x43, 0x00);
  uint8_t low = RawIn(0x40);
  uint8_t high = RawIn(0x40);
  latch.count = static_cast<uint16_t>(low | (high << 8));
  RawOut(PicMasterCommand, ReadRequest);
  bool irq0Requested = (RawIn(PicMasterCommand) & 1) != 0;
  // The count runs 0 (65536), FFFFh ... 1 through a tick: a high count is
  // the start of one.
  latch.tickPending = irq0Requested && (latch.count == 0 || latch.count >= 0x8000);
  latch.bytesLeft = 2;
  latch.holding = interruptDepth == 0;
  if (!latch.holding && latch.wasEnabled) asm volatile("sti");
}

void ReleaseLatch() {
  if (!latch.holding) return;
  latch.holding = false;
  if (latch.wasEnabled) asm volatile("sti");
}
}  // namespace

void OutByte(uint16_t port, uint8_t value) {
  CheckBreak();
  if (port == 0x43 && value == 0x00) {
    ReleaseLatch();
    LatchChannel0();
    return;
  }
  if (port == 0x3C4) sequencerIndex = value;
  if (port == 0x3C5 && sequencerIndex == 0x02) mapMask = value & 0x0F;
  RawOut(port, value);
}

void OutWord(uint16_t port, uint16_t value) {
  CheckBreak();
  if (port == 0x3C4) {
    sequencerIndex = static_cast<uint8_t>(value);
    if (sequencerIndex == 0x02) mapMask = static_cast<uint8_t>(value >> 8) & 0x0F;
  }
  RawOutWord(port, value);
}

uint8_t InByte(uint16_t port) {
  if (port == 0x40 && latch.bytesLeft > 0) {
    --latch.bytesLeft;
    return latch.bytesLeft == 1 ? static_cast<uint8_t>(latch.count) : static_cast<uint8_t>(latch.count >> 8);
  }
  CheckBreak();
  return RawIn(port);
}

// ---- Interrupts and handlers ------------------------------------------------

void DisableInterrupts() { asm volatile("cli" ::: "memory"); }
void EnableInterrupts() { asm volatile("sti" ::: "memory"); }
bool InterruptsEnabled() { return (RawFlags() & 0x200) != 0; }

FarPtr PlaceHandler(InterruptHandler handler) {
  int free = -1;
  for (int k = 0; k < SlotCount; ++k) {
    if (slotHandler[k] == handler) return MakeFarPtr(dospc_image_segment, static_cast<uint16_t>(dospc_slot_offset + k * SlotBytes));
    if (slotHandler[k] == nullptr && free < 0) free = k;
  }
  if (free < 0) {
    rtl::WriteLn("Internal Error: no callback slot left.");
    rtl::Halt(1);
  }
  slotHandler[free] = handler;
  return MakeFarPtr(dospc_image_segment, static_cast<uint16_t>(dospc_slot_offset + free * SlotBytes));
}

void CallInterruptHandler(FarPtr target) {
  int slot = SlotOf(target);
  if (slot >= 0) {
    RunSlot(slot);
  } else if (target != 0) {
    Registers r;
    CallReal(target, r, 0);
  }
}

void CallDriver(FarPtr entry, Registers& regs) {
  CheckBreak();
  if (entry == 0) return;
  Registers in = regs;
  CallReal(entry, regs, 1);
  if (entry == xmsEntry) TrackXmsCall(in, regs);
}

void Int(uint8_t vector, Registers& regs) {
  CheckBreak();
  if (vector == 0x21 && regs.ah() == 0x4C) {
    dospc::EndProcess(regs.al());
  }
  FarPtr target = VectorOf(vector);
  int slot = SlotOf(target);
  if (slot >= 0) {
    RunSlot(slot);
    return;
  }
  // A vector no driver has taken (INT 33h without a mouse driver) does
  // nothing, as an IRET there would.
  if (target == 0) return;
  CallReal(target, regs, 0);
}

// ---- Memory -------------------------------------------------------------------

uint8_t PeekReal8(uint16_t segment, uint16_t offset) { return *dospc::LinearPointer(RealAddress(segment, offset)); }
uint16_t PeekReal16(uint16_t segment, uint16_t offset) {
  uint16_t v;
  std::memcpy(&v, dospc::LinearPointer(RealAddress(segment, offset)), 2);
  if (segment == 0x40 && offset == 0x6C && latch.holding) {
    if (latch.tickPending) ++v;
    ReleaseLatch();
  }
  return v;
}
uint32_t PeekReal32(uint16_t segment, uint16_t offset) {
  uint32_t v;
  std::memcpy(&v, dospc::LinearPointer(RealAddress(segment, offset)), 4);
  return v;
}
void PokeReal8(uint16_t segment, uint16_t offset, uint8_t value) { *dospc::LinearPointer(RealAddress(segment, offset)) = value; }
void PokeReal16(uint16_t segment, uint16_t offset, uint16_t value) {
  std::memcpy(dospc::LinearPointer(RealAddress(segment, offset)), &value, 2);
}
void PokeReal32(uint16_t segment, uint16_t offset, uint32_t value) {
  std::memcpy(dospc::LinearPointer(RealAddress(segment, offset)), &value, 4);
}

void PlaceString(Registers& regs, const char* text, std::size_t length, char terminator) {
  uint8_t* buffer = dospc::TransferBuffer();
  if (length > dospc::TransferBytes - 1) length = dospc::TransferBytes - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = static_cast<uint8_t>(terminator);
  regs.ds = dospc::TransferSegment();
  regs.dx = 0;
}

uint32_t FaultReturnAddress() { return 0; }

void StoreVideo8(uint16_t offset, uint8_t value) {
  *reinterpret_cast<volatile uint8_t*>(dospc::LinearPointer(0xA0000u + offset)) = value;
}
void StoreVideo16(uint16_t offset, uint16_t value) {
  StoreVideo8(offset, static_cast<uint8_t>(value));
  StoreVideo8(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

uint8_t MapMask() { return mapMask; }

void StoreVideoColumns(const VideoColumn* columns, int count, uint16_t lines, uint16_t stride) {
  auto* const window = reinterpret_cast<volatile uint8_t*>(dospc::LinearPointer(0xA0000));
  for (int c = 0; c < count; ++c) {
    const VideoColumn& column = columns[c];
    // The renderer stores each column under the mask it has just set, so on
    // this machine the register normally needs no write.
    if (column.mask != mapMask) OutWord(0x3C4, static_cast<uint16_t>((column.mask << 8) | 0x02));
    if (column.first >= lines) continue;
    uint32_t at = static_cast<uint16_t>(column.offset + column.first * stride);
    const uint8_t* from = column.rows + column.first;
    uint32_t left = lines - column.first;
    if (at + (left - 1) * stride < 0x10000) {
      // The usual case, the column within the window: four rows a step.
      volatile uint8_t* to = window + at;
      for (; left >= 4; left -= 4, from += 4, to += 4 * stride) {
        to[0] = from[0];
        to[stride] = from[1];
        to[2 * stride] = from[2];
        to[3 * stride] = from[3];
      }
      for (; left > 0; --left, to += stride) *to = *from++;
    } else {
      // A page past the end of video memory: offsets wrap at 64 KB.
      for (; left > 0; --left, at = static_cast<uint16_t>(at + stride)) window[at] = *from++;
    }
  }
}

// ---- Processor state ----------------------------------------------------------

uint16_t ReadFlags() { return static_cast<uint16_t>((RawFlags() & 0x0FFF) | upperFlags); }
void WriteFlags(uint16_t flags) {
  upperFlags = flags & 0xF000;
  if (flags & 0x0200) {
    asm volatile("sti" ::: "memory");
  } else {
    asm volatile("cli" ::: "memory");
  }
}
uint16_t StoreMachineStatusWord() { return dospc_real_msw; }

uint8_t* LinearBase() { return dospc::LinearPointer(0); }

}  // namespace pc

// ---- The stub's entries ---------------------------------------------------------

namespace {

// Runtime error numbers of the language's run-time for processor faults.
int RuntimeErrorOf(uint32_t vector) {
  switch (vector) {
    case 0: return 200;   // division by zero
    case 16: return 207;  // floating-point fault
    default: return 216;  // general protection fault
  }
}

bool HasErrorCode(uint32_t vector) {
  return vector == 8 || (vector >= 10 && vector <= 14) || vector == 17;
}

int exceptionDepth = 0;

}  // namespace

extern "C" void dospc_interrupt(InterruptFrame* frame) {
  const uint32_t vector = frame->vector;
  int irq = -1;
  if (vector >= 0x08 && vector <= 0x0F) {
    if (pc::MasterInService() & (1u << (vector - 8))) irq = static_cast<int>(vector - 8);
    else if (vector == 0x0F) return;  // spurious IRQ 7: no acknowledge
  } else if (vector >= 0x70 && vector <= 0x77) {
    irq = static_cast<int>(vector - 0x70 + 8);
  } else if (vector == 0x02) {
    irq = 0x100;  // NMI: to its real-mode vector as well
  }
  if (irq >= 0) {
    // An IRQ goes where its real-mode vector leads.
    uint8_t realVector = irq == 0x100 ? 0x02 : static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
    pc::CallInterruptHandler(pc::VectorOf(realVector));
    return;
  }
  if (vector >= 0x20) return;  // nothing raises these in protected mode

  // A processor exception: the program's own fault. It ends with the
  // run-time error line through the exit chain; a fault during that ends
  // at once, with what the machine needs put back.
  const uint32_t eip = frame->rest[HasErrorCode(vector) ? 1 : 0];
  const int code = RuntimeErrorOf(vector);
  pc::AcknowledgeAll();
  if (++exceptionDepth > 1) dospc::EndProcess(static_cast<uint8_t>(code));
  asm volatile("sti");
  rtl::ErrorAddr = eip == 0 ? 1 : eip;
  rtl::Halt(code);
}

extern "C" void dospc_callback(uint32_t slot) {
  if (slot < pc::SlotCount) pc::RunSlot(static_cast<int>(slot));
}

namespace dospc {
namespace {
bool ending = false;

// A line on standard error (handle 2: the screen even when standard output
// is redirected).
void WriteError(const std::string& line) {
  const std::string text = line + "\r\n";
  std::memcpy(TransferBuffer(), text.data(), text.size());
  pc::Registers r;
  r.set_ah(0x40);
  r.bx = 2;
  r.cx = static_cast<uint16_t>(text.size());
  r.ds = TransferSegment();
  r.dx = 0;
  DosCall(r);
}
}  // namespace

void CheckSettings() {
  // The one host setting there is on DOS, in the DOS environment: spelt and
  // checked as on Linux (one line, exit code 78). SET X= removes X, so an
  // empty value is never seen here.
  const std::string flight = rtl::GetEnv("FLYOVER_FLIGHT");
  if (!flight.empty() && !hostsetting::Spells(flight, "path") && !hostsetting::Spells(flight, "free")) {
    WriteError("flyover: bad host setting FLYOVER_FLIGHT=\"" + hostsetting::Visible(flight) +
               "\": expected path or free");
    EndProcess(ConfigErrorExit);
  }
}

uint8_t* TransferBuffer() {
  alignas(16) static uint8_t buffer[TransferBytes];
  return buffer;
}
uint16_t TransferSegment() { return static_cast<uint16_t>(LinearOf(TransferBuffer()) >> 4); }

void DosCall(pc::Registers& regs) {
  CheckBreak();
  pc::CallReal(pc::VectorOf(0x21), regs, 0);
}

void CheckBreak() {
  if (dospc_break_flag != 0 && !ending) {
    dospc_break_flag = 0;
    rtl::Halt(0xFF);
  }
}

void EndProcess(uint8_t code) {
  using namespace pc;
  ending = true;
  FlushConsole();
  asm volatile("cli");
  for (int v = 0; v < 256; ++v) {
    if (SegmentOf(VectorOf(static_cast<uint8_t>(v))) == dospc_image_segment) {
      std::memcpy(LinearPointer(static_cast<uint32_t>(v) * 4), &vectorsAtStart[v], 4);
    }
  }
  asm volatile("sti");
  if (xmsEntry != 0) {
    for (uint16_t& h : xmsBlocks) {
      if (h == 0) continue;
      for (int i = 0; i < 256 && XmsCall(0x0D, h).ax == 1; ++i) {
      }
      XmsCall(0x0A, h);
      h = 0;
    }
    if (a20Enabled) XmsCall(0x06, 0);
  }
  if (exceptionDepth > 1) {
    // The exit chain did not finish: the timer back to its square wave.
    RawOut(0x43, 0x36);
    RawOut(0x40, 0);
    RawOut(0x40, 0);
  }
  Registers r;
  r.ax = static_cast<uint16_t>(0x4C00 | code);
  CallReal(VectorOf(0x21), r, 0);
  for (;;) asm volatile("hlt");
}

}  // namespace dospc


extern "C" void dospc_start() {
  using namespace pc;
  using InitFunction = void (*)();
  extern InitFunction __init_array_start[];
  extern InitFunction __init_array_end[];

  std::memcpy(vectorsAtStart, dospc::LinearPointer(0), sizeof vectorsAtStart);
  // The stub left interrupts off until its interrupt table was in place.
  asm volatile("sti");
  for (InitFunction* f = __init_array_start; f != __init_array_end; ++f) (*f)();

  dospc::StartRuntime();
  dospc::StartConsole();
  StartXms();
  // Ctrl+Break (INT 1Bh from the BIOS) and Ctrl+C (INT 23h from DOS) only
  // raise a flag in real mode; the main line then ends through its exit
  // chain. A critical error (INT 24h) fails the DOS call that met it.
  const uint8_t vectors[3] = {0x1B, 0x23, 0x24};
  const uint16_t handlers[3] = {dospc_break_handler_offset, dospc_break_handler_offset, dospc_critical_error_offset};
  for (int i = 0; i < 3; ++i) {
    Registers r;
    r.set_ah(0x25);
    r.set_al(vectors[i]);
    r.ds = dospc_image_segment;
    r.dx = handlers[i];
    dospc::DosCall(r);
  }
  dospc::CheckSettings();
  main(0, nullptr);
  rtl::Halt(0);
}
