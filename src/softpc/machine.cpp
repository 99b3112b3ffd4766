// The machine core: owns conventional memory, the interrupt flag, the
// handler registry behind far pointers, port routing to the device models,
// and the safe points at which time moves on and interrupts are delivered.
// It knows the devices only through devices.h.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "softpc/devices.h"
#include "pc/rtl.h"
#include "softpc/rtl/internal.h"

namespace softpc {
namespace {

// 1 MB plus the 64 KB a real-mode segment can reach past it.
constexpr uint32_t RealMemoryBytes = 0x110000;
// Far addresses handed to C++ handlers: F000:1000 + 16 * index.
constexpr uint16_t HandlerSegment = 0xF000;
constexpr uint16_t HandlerBaseOffset = 0x1000;
constexpr uint16_t DriverBaseOffset = 0x0800;
// PlaceString's buffer: a 64 KB segment of conventional memory that nothing
// else of the machine uses.
constexpr uint16_t ProgramDataSegment = 0x9000;

struct Machine {
  std::unique_ptr<uint8_t[]> memory{new uint8_t[RealMemoryBytes]()};
  Config config;
  bool interruptsEnabled = true;
  bool delivering = false;
  std::vector<InterruptHandler> handlers;
  std::vector<DriverEntry> drivers;
  bool recordPorts = false;
  std::vector<PortAccess> portLog;
  uint64_t lastScanOut = 0;
  std::chrono::steady_clock::time_point lastPoll{};
  uint32_t safePointsSincePoll = 0;
  uint32_t faultReturn = 0;
};

// A plain global rather than a function-local static: M() is on every port
// access and safe point, and needs no initialisation guard there.
Machine machine;
inline Machine& M() { return machine; }

StopHook stopHook = nullptr;

// SIGINT / SIGTERM / SIGHUP (the terminal closed): noted by the handler,
// acted on at the next safe point, where ending the program through the
// exit chain is safe, so a recording is completed rather than left half.
volatile sig_atomic_t pendingSignal = 0;
void OnStopSignal(int sig) { pendingSignal = sig; }
// The program is ending because of one: nobody is there to dismiss a
// window that waits.
bool stoppedBySignal = false;

void InstallStopSignals() {
  struct sigaction sa{};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

const char* StopSignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "SIGTERM";
  }
}

// The BIOS's own keyboard interrupt: consume the byte, acknowledge, and end
// the program on Ctrl+C / Ctrl+Break as DOS would.
bool ctrlHeld = false;
void BiosKeyboardHandler() {
  uint8_t code = InByte(0x60);
  if ((code & 0x7F) == 0x1D) ctrlHeld = (code & 0x80) == 0;
  bool breakKey = code == 0x46 || code == 0x2E;  // Scroll Lock (Break), C
  OutByte(0x20, 0x20);
  if (ctrlHeld && breakKey) HostStop(0xFF);
}

// The BIOS timer interrupt: count the tick in the data area.
void BiosTimerHandler() {
  uint32_t ticks = PeekReal32(0x40, 0x6C) + 1;
  PokeReal32(0x40, 0x6C, ticks);
  OutByte(0x20, 0x20);
}

void DefaultInterrupt() {}

}  // namespace

// ---- Boot and stop -----------------------------------------------------------

const Config& ActiveConfig() { return M().config; }

uint8_t* RealMemory(uint32_t linear) { return M().memory.get() + (linear % RealMemoryBytes); }

void Boot(const Config& config, const std::vector<std::string>& args) {
  Machine& m = M();
  std::memset(m.memory.get(), 0, RealMemoryBytes);
  m.config = config;
  m.interruptsEnabled = true;
  m.delivering = false;
  m.handlers.clear();
  m.drivers.clear();
  m.portLog.clear();
  m.lastScanOut = 0;
  m.faultReturn = 0;
  ctrlHeld = false;
  stoppedBySignal = false;

  bool virtualTime = config.clock == ClockKind::Virtual ||
                     (config.clock == ClockKind::Auto && !config.capture.empty());
  clock::Reset(virtualTime);

  // Every vector leads somewhere harmless; the BIOS owns 08h and 09h.
  FarPtr harmless = PlaceHandler(DefaultInterrupt);
  for (int v = 0; v < 256; ++v) PokeReal32(0, static_cast<uint16_t>(v * 4), harmless);
  PokeReal32(0, 0x08 * 4, PlaceHandler(BiosTimerHandler));
  PokeReal32(0, 0x09 * 4, PlaceHandler(BiosKeyboardHandler));
  PokeReal8(0x40, 0x49, 0x03);  // text mode 3 at power-on

  pic::Reset();
  pit::Reset();
  kbc::Reset();
  mouse::Reset();
  vga::Reset();
  rtl::internal::Reset(config, args);
  ResetExtendedMemory();
  if (!config.inputScript.empty()) script::Load(config.inputScript);
  script::AtRetrace(0);
  host::Start(config, args);
  pendingSignal = 0;
  InstallStopSignals();  // after the back end, so that ours are the handlers in force
}

void SetStopHook(StopHook hook) { stopHook = hook; }

void Terminate(int exitCode) {
  if (!stoppedBySignal) host::HoldLastScreen([] { return pendingSignal != 0; });
  host::Finish();
  if (host::OutputFailed()) exitCode = HostIoErrorExit;
  rtl::internal::FinishConsole();
  std::fflush(stdout);
  if (stopHook != nullptr) {
    stopHook(exitCode);
    std::abort();  // a stop hook must not return
  }
  std::_Exit(exitCode);
}

void HostStop(int exitCode) { rtl::Halt(exitCode); }

// ---- Ports ---------------------------------------------------------------------

void RecordPorts(bool on) { M().recordPorts = on; }
std::vector<PortAccess>& PortLog() { return M().portLog; }

void LogPort(PortAccess::Kind kind, uint16_t port, uint16_t value) {
  if (M().recordPorts) M().portLog.push_back({kind, port, value});
}

namespace {
void RouteOut(uint16_t port, uint8_t value) {
  if (vga::HandlesPort(port)) {
    vga::Out(port, value);
  } else if (port == 0x40 || port == 0x41 || port == 0x42 || port == 0x43) {
    pit::Out(port, value);
  } else if (port == 0x20 || port == 0x21) {
    pic::Out(port, value);
  } else if (port == 0x60 || port == 0x64 || port == 0x61) {
    kbc::Out(port, value);
  }
}
}  // namespace

// ---- Interrupts ----------------------------------------------------------------

void RaiseIrq(int line) { pic::Request(line); }

FarPtr PlaceDriver(DriverEntry entry) {
  auto& d = M().drivers;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == entry) return MakeFarPtr(HandlerSegment, static_cast<uint16_t>(DriverBaseOffset + 16 * i));
  }
  d.push_back(entry);
  return MakeFarPtr(HandlerSegment, static_cast<uint16_t>(DriverBaseOffset + 16 * (d.size() - 1)));
}

namespace {
// Runs the handler at `target` as the CPU runs an interrupt: IF cleared on
// entry, the caller's flag back on return (IRET).
void RunInterrupt(FarPtr target) {
  if (SegmentOf(target) != HandlerSegment) return;
  uint16_t offset = OffsetOf(target);
  if (offset < HandlerBaseOffset) return;
  size_t index = (offset - HandlerBaseOffset) / 16;
  auto& h = M().handlers;
  if (index >= h.size()) return;
  bool saved = M().interruptsEnabled;
  M().interruptsEnabled = false;
  h[index]();
  M().interruptsEnabled = saved;
}
}  // namespace

void RaiseSegmentFault(uint32_t returnAddress) {
  M().faultReturn = returnAddress;
  RunInterrupt(PeekReal32(0, 0x0D * 4));
  M().faultReturn = 0;
}

void SafePoint() {
  Machine& m = M();
  if (pendingSignal != 0 && !m.delivering) {
    int sig = pendingSignal;
    pendingSignal = 0;
    stoppedBySignal = true;
    std::fprintf(stderr, "flyover: stopped by %s\n", StopSignalName(sig));
    HostStop(128 + sig);
  }
  if (m.delivering) return;
  m.delivering = true;
  uint64_t now = clock::Now();
  pit::Advance(now);

  // A retrace that started since the last scan-out: scripted input first,
  // so the program sees it from this retrace on, then the picture.
  uint64_t retrace = clock::RetraceIndex(now);
  if (retrace != m.lastScanOut) {
    for (uint64_t n = m.lastScanOut + 1; n <= retrace; ++n) script::AtRetrace(n);
    m.lastScanOut = retrace;
    vga::ScanOut(retrace);
  }
  // The host's events are pumped every few milliseconds; reading the host
  // clock at every safe point would cost more than the events themselves.
  if (++m.safePointsSincePoll >= 64) {
    m.safePointsSincePoll = 0;
    auto wall = std::chrono::steady_clock::now();
    if (wall - m.lastPoll > std::chrono::milliseconds(4)) {
      m.lastPoll = wall;
      host::Poll();
    }
  }
  kbc::Advance(now);
  while (m.interruptsEnabled) {
    int vector = pic::NextVector();
    if (vector < 0) break;
    RunInterrupt(PeekReal32(0, static_cast<uint16_t>(vector * 4)));
    kbc::Advance(now);
  }
  m.delivering = false;
}

uint64_t NowPitClocks() { return clock::Now(); }

const std::string& ConsoleTranscript() { return rtl::internal::Transcript(); }

// ---- Memory --------------------------------------------------------------------

uint8_t* Planes() { return vga::PlaneMemory(); }

}  // namespace softpc

namespace softpc {
namespace {
uint16_t flagsRegister = 0x0002;
}

}  // namespace softpc

// ---- The contract (pc.h) on this machine -------------------------------------

namespace pc {

using namespace softpc;

void OutByte(uint16_t port, uint8_t value) {
  LogPort(PortAccess::Out, port, value);
  RouteOut(port, value);
  SafePoint();
}

void OutWord(uint16_t port, uint16_t value) {
  LogPort(PortAccess::OutWord, port, value);
  if (vga::HandlesPort(port) && vga::HandlesPort(static_cast<uint16_t>(port + 1))) {
    vga::OutWord(port, value);
  } else {
    RouteOut(port, static_cast<uint8_t>(value));
    RouteOut(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }
  SafePoint();
}

uint8_t InByte(uint16_t port) {
  SafePoint();
  uint8_t value = 0xFF;
  if (vga::HandlesPort(port)) {
    value = vga::In(port);
  } else if (port >= 0x40 && port <= 0x43) {
    value = pit::In(port);
  } else if (port == 0x20 || port == 0x21) {
    value = pic::In(port);
  } else if (port == 0x60 || port == 0x64 || port == 0x61) {
    value = kbc::In(port);
  }
  LogPort(PortAccess::In, port, value);
  // A retrace wait moves the clock to the retrace start: what happens there
  // (scripted input, scan-out, due interrupts) comes before the program sees
  // the retrace bit.
  if (port == 0x3DA) SafePoint();
  return value;
}

void DisableInterrupts() { M().interruptsEnabled = false; }

void EnableInterrupts() {
  M().interruptsEnabled = true;
  SafePoint();
}

bool InterruptsEnabled() { return M().interruptsEnabled; }

FarPtr PlaceHandler(InterruptHandler handler) {
  auto& h = M().handlers;
  for (size_t i = 0; i < h.size(); ++i) {
    if (h[i] == handler) return MakeFarPtr(HandlerSegment, static_cast<uint16_t>(HandlerBaseOffset + 16 * i));
  }
  h.push_back(handler);
  return MakeFarPtr(HandlerSegment, static_cast<uint16_t>(HandlerBaseOffset + 16 * (h.size() - 1)));
}

void CallInterruptHandler(FarPtr target) { RunInterrupt(target); }

void CallDriver(FarPtr entry, Registers& regs) {
  if (SegmentOf(entry) == HandlerSegment && OffsetOf(entry) >= DriverBaseOffset &&
      OffsetOf(entry) < HandlerBaseOffset) {
    size_t index = (OffsetOf(entry) - DriverBaseOffset) / 16;
    if (index < M().drivers.size()) M().drivers[index](regs);
  }
  SafePoint();
}

void Int(uint8_t vector, Registers& regs) {
  switch (vector) {
    case 0x10: vga::Int10(regs); break;
    case 0x21: DosInt21(regs); break;
    case 0x2F: XmsMultiplex(regs); break;
    case 0x33: mouse::Int33(regs); break;
    default: RunInterrupt(PeekReal32(0, static_cast<uint16_t>(vector * 4))); break;
  }
  SafePoint();
}

uint32_t FaultReturnAddress() { return M().faultReturn; }

uint8_t PeekReal8(uint16_t s, uint16_t o) { return *RealMemory(RealAddress(s, o)); }

uint16_t PeekReal16(uint16_t s, uint16_t o) {
  uint32_t a = RealAddress(s, o);
  return static_cast<uint16_t>(*RealMemory(a) | (*RealMemory(a + 1) << 8));
}

uint32_t PeekReal32(uint16_t s, uint16_t o) {
  uint32_t a = RealAddress(s, o);
  return static_cast<uint32_t>(*RealMemory(a)) | (static_cast<uint32_t>(*RealMemory(a + 1)) << 8) |
         (static_cast<uint32_t>(*RealMemory(a + 2)) << 16) | (static_cast<uint32_t>(*RealMemory(a + 3)) << 24);
}

void PokeReal8(uint16_t s, uint16_t o, uint8_t v) {
  uint32_t a = RealAddress(s, o);
  *RealMemory(a) = v;
  if (a >= 0xB8000 && a < 0xB8000 + 4000) rtl::internal::NoteTextMemoryStore(a - 0xB8000);
}

void PokeReal16(uint16_t s, uint16_t o, uint16_t v) {
  PokeReal8(s, o, static_cast<uint8_t>(v));
  PokeReal8(s, static_cast<uint16_t>(o + 1), static_cast<uint8_t>(v >> 8));
}

void PokeReal32(uint16_t s, uint16_t o, uint32_t v) {
  PokeReal16(s, o, static_cast<uint16_t>(v));
  PokeReal16(s, static_cast<uint16_t>(o + 2), static_cast<uint16_t>(v >> 16));
}

void PlaceString(Registers& regs, const char* text, std::size_t length, char terminator) {
  if (length > 0xFFFE) length = 0xFFFE;
  uint8_t* dst = RealMemory(RealAddress(ProgramDataSegment, 0));
  std::memcpy(dst, text, length);
  dst[length] = static_cast<uint8_t>(terminator);
  regs.ds = ProgramDataSegment;
  regs.dx = 0;
}

void StoreVideo8(uint16_t offset, uint8_t value) { vga::StoreVideo8(offset, value); }

void StoreVideo16(uint16_t offset, uint16_t value) { vga::StoreVideo16(offset, value); }

void StoreVideoColumns(const VideoColumn* columns, int count, uint16_t lines, uint16_t stride) {
  vga::StoreVideoColumns(columns, count, lines, stride);
}

uint8_t MapMask() { return vga::MapMask(); }

uint16_t ReadFlags() {
  switch (ActiveConfig().cpuClass) {
    case 0: return static_cast<uint16_t>(flagsRegister | 0xF000);
    case 1: return static_cast<uint16_t>(flagsRegister & 0x0FFF);
    default: return flagsRegister;
  }
}

void WriteFlags(uint16_t flags) { flagsRegister = flags; }

uint16_t StoreMachineStatusWord() { return ActiveConfig().v86 ? 0xFFF1 : 0xFFF0; }

}  // namespace pc
