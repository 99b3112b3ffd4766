// Starting, configuring and stopping the software PC; the host side that the
// programs' main() and the tests use. System modules do not include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace softpc {

enum class DisplayKind { Auto, Window, None, Web };
enum class ClockKind { Auto, Real, Virtual };

// The host settings (FLYOVER_* environment variables).
struct Config {
  DisplayKind display = DisplayKind::Auto;
  std::string capture;           // FLYOVER_CAPTURE: directory, video or .sha256 file
  uint16_t videoWidth = 0;       // FLYOVER_VIDEO_SIZE: square pixels of this size;
  uint16_t videoHeight = 0;      //   0 x 0 = the picture's own pixels, shown at 4:3
  ClockKind clock = ClockKind::Auto;
  std::string inputScript;       // FLYOVER_INPUT
  uint32_t xmsFreeKb = 15360;    // FLYOVER_XMS_KB
  bool xmsPresent = true;        // FLYOVER_XMS=absent
  bool mousePresent = true;      // FLYOVER_MOUSE=absent
  uint32_t heapBytes = 393216;   // FLYOVER_HEAP_BYTES
  uint8_t cpuClass = 2;          // FLYOVER_CPU: 0 8086, 1 286, 2 386
  bool v86 = false;              // FLYOVER_V86=1
  bool vgaPresent = true;        // FLYOVER_VGA=absent
  bool freeFlight = false;       // FLYOVER_FLIGHT=free (the program reads it through rtl::GetEnv)
  bool waitAtEnd = false;        // FLYOVER_END=wait: the window stays until dismissed
};

// Exit code of a bad host setting (EX_CONFIG of sysexits.h).
constexpr int ConfigErrorExit = 78;
// Exit code when the screen back end cannot write its output (EX_IOERR).
constexpr int HostIoErrorExit = 74;

// Reads the FLYOVER_* variables. On a bad value writes one line naming the
// variable to standard error and ends the process with ConfigErrorExit.
Config ReadConfig();
// The help text for the host settings, one line each with its default.
std::string HostSettingsHelp();

// Powers the machine on with these settings and arguments (argv[0] is the
// program). Installs the BIOS, DOS, XMS and mouse services, the devices and
// the chosen back end. May be called again (tests): everything is reset.
void Boot(const Config& config, const std::vector<std::string>& args);

// Tests: the file DOS reports as the running program, in place of the real
// program file (empty: the real one again).
void SetProgramFile(const std::string& path);

// The machine's end: finishes the back end (window closed, capture files
// completed), resets terminal colours, flushes standard output and ends the
// process with `exitCode`, or calls the stop hook when one is set.
[[noreturn]] void Terminate(int exitCode);

// Tests and fuzz targets turn a program stop into something they can catch
// (throwing ProgramStopped). The hook must not return.
struct ProgramStopped {
  int exitCode;
};
using StopHook = void (*)(int exitCode);
void SetStopHook(StopHook hook);

// Where the recorded flight stands, for the progress line of a recording:
// seconds of the path played so far and its whole length. Set by the glue
// that knows the program (src/softpc/main.cpp); without it the line shows only the
// time recorded. Called on the program's thread between frames.
struct FlightPosition {
  double playedSeconds = 0;
  double lengthSeconds = 0;
};
using FlightPositionSource = FlightPosition (*)();
void SetFlightPositionSource(FlightPositionSource source);

// ---- Port traffic recording (tests) -----------------------------------------

struct PortAccess {
  enum Kind : uint8_t { In, Out, OutWord } kind;
  uint16_t port;
  uint16_t value;
  bool operator==(const PortAccess&) const = default;
};
void RecordPorts(bool on);
std::vector<PortAccess>& PortLog();

// Everything the console mirror wrote to standard output since Boot (tests).
const std::string& ConsoleTranscript();

// Current time of the machine in PIT input clocks since Boot.
uint64_t NowPitClocks();

// ---- Video memory (tests, benchmarks, fuzz targets) -------------------------

// The VGA's four 64 KB planes, plane p at Planes() + p * PlaneBytes, to read
// what was drawn or to preset it. Writing here bypasses the map mask.
constexpr std::size_t PlaneBytes = 65536;
uint8_t* Planes();

}  // namespace softpc
