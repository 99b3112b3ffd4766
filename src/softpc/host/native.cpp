// What the native build's software PC does where the browser's differs
// (host/web.cpp has the page's side): its screen settings, its choice of
// back end, its waits and its terminal. none when FLYOVER_DISPLAY=none; the
// capture when FLYOVER_CAPTURE is set; else the window, where a display is
// reachable. Without one the run is recorded to <program>.mp4 in the
// current directory, in virtual time, as if FLYOVER_CAPTURE had named that
// file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "pc/hostsetting.h"
#include "softpc/host/backend.h"

namespace softpc::host {
namespace {

bool DisplayReachable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

void ReadScreenSettings(Config& c) {
  using hostsetting::Spells;
  std::string v;
  if (HostSetting("FLYOVER_DISPLAY", v)) {
    if (Spells(v, "window")) c.display = DisplayKind::Window;
    else if (Spells(v, "none")) c.display = DisplayKind::None;
    else BadHostSetting("FLYOVER_DISPLAY", v, "window or none");
  }
  if (HostSetting("FLYOVER_CAPTURE", v)) {
    // A name that is not a video or a .sha256 file names a directory for PNG frames.
    if (v.empty()) BadHostSetting("FLYOVER_CAPTURE", v, "a directory or a .mp4, .mkv, .webm, .gif or .sha256 file");
    c.capture = v;
  }
}

std::unique_ptr<Backend> OpenBackend(const Config& config, const std::vector<std::string>& args) {
  std::string error;
  std::unique_ptr<Backend> backend;
  // A capture asked for is made whatever the display setting says.
  if (!config.capture.empty()) {
    backend = OpenCapture(config.capture, error);
    if (!backend) StopForOutput(error);
    return backend;
  }
  if (config.display == DisplayKind::None) return OpenNone();
  std::string program = ProgramBaseName(args);
  if (config.display == DisplayKind::Window || DisplayReachable()) {
    backend = OpenWindow(config, program, error);
    if (backend) return backend;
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
  backend = OpenCapture(target, error);
  if (!backend) StopForOutput(error);
  return backend;
}

void SleepUntil(std::chrono::steady_clock::time_point t) { std::this_thread::sleep_until(t); }

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace softpc::host
