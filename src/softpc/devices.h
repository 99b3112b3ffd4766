// Inside the software PC: what the machine core (machine.cpp) asks of each
// device model and of the host back ends. The software PC includes this,
// and the tests and benchmarks that drive its devices directly; the system
// modules never do.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "softpc/machine.h"
#include "pc/pc.h"

namespace softpc {

// The software PC gives the contract's operations (pc.h); its own code
// names them as the system modules do.
using namespace ::pc;

// ---- Machine core (machine.cpp) ------------------------------------------

// A safe point: advance time, deliver due timer ticks, scripted and host
// input, pending interrupts (when IF is set), and scan out a frame when a
// vertical retrace has started since the last one. Port accesses, software
// interrupts and far calls make one themselves.
void SafePoint();
// Raises an interrupt request line of the master controller (0 timer,
// 1 keyboard); it is delivered through its vector at a safe point.
void RaiseIrq(int line);
// The current machine configuration.
const Config& ActiveConfig();
// Host byte of real-mode address `linear` (below 1 MB + 64 KB).
uint8_t* RealMemory(uint32_t linear);
// Records one port access when recording is on.
void LogPort(PortAccess::Kind kind, uint16_t port, uint16_t value);
// Ends the program after a fatal host event (window closed, signal): runs
// the exit chain through the run-time's Halt.
[[noreturn]] void HostStop(int exitCode);
// Gives a register-call driver entry a far address (XMS driver).
FarPtr PlaceDriver(DriverEntry entry);
// Runs the interrupt 0Dh vector for a segment-limit fault at `returnAddress`.
void RaiseSegmentFault(uint32_t returnAddress);

// ---- Host settings (config.cpp) -----------------------------------------------

// The value of host setting `name` (an environment variable, or a URL
// parameter of the page); false when it is not set.
bool HostSetting(const char* name, std::string& value);
// One line on standard error naming the setting and what it takes, then
// the process ends with ConfigErrorExit.
[[noreturn]] void BadHostSetting(const char* name, const std::string& value, const char* expected);

// ---- Services (int21.cpp, xmsdriver.cpp, mousedriver.cpp, linear.cpp) -------

void DosInt21(Registers& regs);
void XmsMultiplex(Registers& regs);   // INT 2Fh: 4300h, 4310h
void ResetExtendedMemory();           // frees every XMS block
// The running program's full path, as DOS keeps it for a program: the real
// program file, symbolic links resolved; `startedAs` is argv[0]. Empty when
// the host cannot tell.
std::string ProgramFile(const std::string& startedAs);
// The host path DOS would open for `path`: the exact name when it exists,
// else a case-insensitive match of its last component in the same directory.
std::string ResolveDosPath(const std::string& path);

// ---- Clock (clock.cpp) ---------------------------------------------------

// The machine's time is counted in the PIT's input clocks (PitInputHz).
namespace clock {
void Reset(bool virtualTime);
bool IsVirtual();
// Now, in PIT input clocks since Boot. Real time samples the steady clock;
// virtual time moves only through the retrace polling below.
uint64_t Now();
// Retrace number n starts at RetraceStart(n) for the current refresh rate.
void SetRefreshHz(uint32_t hz);
uint32_t RefreshHz();
uint64_t RetraceStart(uint64_t n);
// Index of the last retrace that has started at `t`.
uint64_t RetraceIndex(uint64_t t);
// The vertical retrace bit of input status 1 as a polling program sees it.
// A poll that sees the same state as the previous poll made at the same
// point waits (sleeps in real time, jumps in virtual time) for the next
// edge instead of spinning.
bool PollRetrace();
}  // namespace clock

// ---- VGA (vga/) ----------------------------------------------------------

namespace vga {
void Reset();
inline bool HandlesPort(uint16_t port) { return port >= 0x3C0 && port <= 0x3DF; }
uint8_t In(uint16_t port);
void Out(uint16_t port, uint8_t value);
// A 16-bit write to `port` (low byte) and `port + 1` (high byte), both
// VGA ports: the same as the two Outs, with one dispatch for the index and
// data pairs (sequencer, graphics controller, CRTC) that programs write so.
void OutWord(uint16_t port, uint16_t value);
void Int10(Registers& regs);
uint8_t* PlaneMemory();
uint8_t MapMask();
void StoreVideo8(uint16_t offset, uint8_t value);
void StoreVideo16(uint16_t offset, uint16_t value);
void StoreVideoColumns(const VideoColumn* columns, int count, uint16_t lines, uint16_t stride);
// Called at the start of each vertical retrace: scan out what the monitor
// shows and hand it to the back end.
void ScanOut(uint64_t retraceNumber);
}  // namespace vga

// ---- Timer, interrupt controller, keyboard, mouse (input devices) --------

namespace pit {
void Reset();
uint8_t In(uint16_t port);
void Out(uint16_t port, uint8_t value);
// Called at safe points: raises IRQ 0 once per elapsed channel-0 period.
void Advance(uint64_t now);
}  // namespace pit

namespace pic {
void Reset();
uint8_t In(uint16_t port);
void Out(uint16_t port, uint8_t value);
// Requests IRQ `line`; Deliverable() gives the vector to run or -1.
void Request(int line);
int NextVector();
}  // namespace pic

namespace kbc {
void Reset();
uint8_t In(uint16_t port);
void Out(uint16_t port, uint8_t value);
// A host key went down or up; `scancode` is the set-1 make code, with
// `extended` for the E0h-prefixed keys.
void HostKey(uint8_t scancode, bool extended, bool down);
// Releases every key the host holds (window lost focus).
void ReleaseAll();
// Sends the held key's typematic repeats due by `now` (PIT clocks) and
// raises IRQ 1 while bytes are queued; called at safe points.
void Advance(uint64_t now);
}  // namespace kbc

namespace mouse {
void Reset();
void Int33(Registers& regs);
// Host motion in mickeys and button bits (bit 0 left, 1 right, 2 middle).
void HostMotion(int dx, int dy);
void HostButtons(uint16_t buttons);
}  // namespace mouse

// Scripted input (FLYOVER_INPUT): events due at the start of a retrace.
namespace script {
void Load(const std::string& path);  // exits 78 on a malformed line
void AtRetrace(uint64_t retraceNumber);
}  // namespace script

// ---- Host back ends (host/) ------------------------------------------------

// What a monitor shows at one retrace.
struct ScanFrame {
  uint16_t width = 0;                 // 320 in the planar modes, 720 in text
  uint16_t height = 0;                // rows of pixels
  bool planar = false;                // a planar 256-colour mode is set
  const uint8_t* pixels = nullptr;    // width * height palette indices
  const uint8_t* dac = nullptr;       // 256 * 3 six-bit DAC values
  uint32_t refreshHz = 70;
  uint64_t retraceNumber = 0;
};

namespace host {
// What differs between the native build (host/native.cpp) and the page
// (host/web.cpp): the screen settings FLYOVER_DISPLAY and FLYOVER_CAPTURE,
// read into `config`; a wait until `t` (the page yields to the browser
// rather than block); whether standard output is a terminal.
void ReadScreenSettings(Config& config);
void SleepUntil(std::chrono::steady_clock::time_point t);
bool StandardOutputIsTerminal();

void Start(const Config& config, const std::vector<std::string>& args);
void Present(const ScanFrame& frame);
// False when nothing would look at a scanned-out frame (no display, no
// observer): the scan-out is then skipped.
bool WantsFrames();
// Pumps host events (window input, close); called often at safe points.
void Poll();
// The program has ended: with FLYOVER_END=wait the window keeps its last
// screen until the user dismisses it or `stopRequested` turns true.
void HoldLastScreen(bool (*stopRequested)());
// Completes output (capture files) and closes the window; safe to call twice.
void Finish();
// True when the back end could not complete its output (capture write
// failed, ffmpeg failed); the machine then ends with HostIoErrorExit.
bool OutputFailed();
}  // namespace host

}  // namespace softpc
