// Which screen back end the machine uses, and the calls the machine makes
// into it. none when FLYOVER_DISPLAY=none; the capture when FLYOVER_CAPTURE
// is set; else the window, where a display is reachable. Without one the
// run is recorded to <program>.mp4 in the current directory, in virtual
// time, as if FLYOVER_CAPTURE had named that file.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "softpc/host/backend.h"

namespace pc::host {
namespace {

struct Host {
  std::unique_ptr<Backend> backend;
  bool failed = false;
  bool waitAtEnd = false;
  FrameObserver observer;
  FlightPositionSource flight = nullptr;
};

Host& H() {
  static Host host;
  return host;
}

bool DisplayReachable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// A back end that cannot do its work ends the program; the exit chain runs,
// so a program in graphics mode leaves the machine as it should.
[[noreturn]] void StopForOutput(const std::string& message) {
  std::fprintf(stderr, "flyover: %s\n", message.c_str());
  H().failed = true;
  HostStop(HostIoErrorExit);
}

}  // namespace

std::string ProgramBaseName(const std::vector<std::string>& args) {
  std::string name = args.empty() || args[0].empty() ? "flyover" : args[0];
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return name.empty() ? "flyover" : name;
}

void Start(const Config& config, const std::vector<std::string>& args) {
  Finish();
  Host& h = H();
  h.failed = false;
  h.waitAtEnd = config.waitAtEnd;
  std::string error;
#ifdef __EMSCRIPTEN__
  h.backend = OpenWeb(config);
  return;
#endif
  // A capture asked for is made whatever the display setting says.
  if (!config.capture.empty()) {
    h.backend = OpenCapture(config.capture, error);
    if (!h.backend) StopForOutput(error);
    return;
  }
  if (config.display == DisplayKind::None) {
    h.backend = OpenNone();
    return;
  }
  std::string program = ProgramBaseName(args);
  if (config.display == DisplayKind::Window || DisplayReachable()) {
    h.backend = OpenWindow(config, program, error);
    if (h.backend) return;
    if (config.display == DisplayKind::Window) StopForOutput("cannot open the window: " + error);
    std::fprintf(stderr, "flyover: cannot open a window (%s)\n", error.c_str());
  }
  std::string target = program + ".mp4";
  std::fprintf(stderr, "flyover: no display: recording the flight to %s (FLYOVER_DISPLAY=none shows nothing)\n",
               target.c_str());
  // Free flight ends only on Esc: with no keys to press, the recording
  // would go on until the user stops it.
  if (config.freeFlight && config.inputScript.empty()) {
    std::fprintf(stderr, "flyover: free flight with no window and no FLYOVER_INPUT: nothing flies, and the "
                         "recording ends only with Ctrl+C\n");
  }
  // The recording must not depend on the speed of this machine. Nothing has
  // run yet, so the clock and the timer can start over in virtual time.
  if (config.clock == ClockKind::Auto) {
    clock::Reset(true);
    pit::Reset();
  }
  h.backend = OpenCapture(target, error);
  if (!h.backend) StopForOutput(error);
}

void Present(const ScanFrame& frame) {
  Host& h = H();
  if (h.observer) h.observer(frame);
  if (!h.backend || h.failed) return;
  if (!h.backend->Present(frame)) {
    h.failed = true;
    HostStop(HostIoErrorExit);
  }
}

bool WantsFrames() {
  Host& h = H();
  return h.observer || (h.backend && !h.failed && h.backend->WantsFrames());
}

void Poll() {
  Host& h = H();
  if (h.backend && !h.failed) h.backend->Poll();
}

void HoldLastScreen(bool (*stopRequested)()) {
  Host& h = H();
  if (!h.backend || h.failed || !h.waitAtEnd) return;
  // What was written since the last retrace (the end of a fade, the last
  // line of a report) is on the screen that stays.
  h.backend->Hold([] { vga::ScanOut(clock::RetraceIndex(clock::Now())); }, stopRequested);
}

void Finish() {
  Host& h = H();
  if (!h.backend) return;
  // Taken out first: a stop during Finish must not finish it again.
  std::unique_ptr<Backend> backend = std::move(h.backend);
  if (!backend->Finish()) h.failed = true;
}

bool OutputFailed() { return H().failed; }

void ObserveFrames(FrameObserver observer) { H().observer = std::move(observer); }

FlightPosition CurrentFlightPosition() { return H().flight ? H().flight() : FlightPosition{}; }

}  // namespace pc::host

namespace pc {

void SetFlightPositionSource(FlightPositionSource source) { host::H().flight = source; }

}  // namespace pc
