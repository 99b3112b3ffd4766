// The host settings: FLYOVER_* environment variables, read once at start.
// A bad value is one line on standard error naming the variable, and the
// process ends with EX_CONFIG, a code no stop of the program uses. Values
// other than file names are spelt by the rule of hostsetting.h, as on DOS.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/hostsetting.h"
#include "softpc/devices.h"

namespace softpc {

void BadHostSetting(const char* name, const std::string& value, const char* expected) {
  std::fprintf(stderr, "flyover: bad host setting %s=\"%s\": expected %s\n", name,
               hostsetting::Visible(value).c_str(), expected);
  std::exit(ConfigErrorExit);
}

bool HostSetting(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  value = v;
  return true;
}

namespace {

using hostsetting::Spells;

bool ParseNumber(std::string_view s, uint64_t max, uint64_t& out) {
  if (s.empty() || s.size() > 12) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > max) return false;
  out = n;
  return true;
}

// WxH with 3 W = 4 H (square pixels on a 4:3 screen), both even (4:2:0
// video halves each), from 320 x 240 to 3840 x 2880.
bool ParseVideoSize(std::string_view s, uint16_t& width, uint16_t& height) {
  s = hostsetting::Trimmed(s);
  size_t x = s.find_first_of("xX");
  uint64_t w = 0, h = 0;
  if (x == std::string_view::npos || !ParseNumber(s.substr(0, x), 3840, w) ||
      !ParseNumber(s.substr(x + 1), 2880, h)) {
    return false;
  }
  if (w < 320 || w % 2 != 0 || h % 2 != 0 || 3 * w != 4 * h) return false;
  width = static_cast<uint16_t>(w);
  height = static_cast<uint16_t>(h);
  return true;
}


}  // namespace

Config ReadConfig() {
  Config c;
  std::string v;
  host::ReadScreenSettings(c);
  if (HostSetting("FLYOVER_VIDEO_SIZE", v) && !ParseVideoSize(v, c.videoWidth, c.videoHeight)) {
    BadHostSetting("FLYOVER_VIDEO_SIZE", v, "a 4:3 size WxH of even numbers from 320x240 to 3840x2880, such as 1600x1200");
  }
  if (HostSetting("FLYOVER_CLOCK", v)) {
    if (Spells(v, "real")) c.clock = ClockKind::Real;
    else if (Spells(v, "virtual")) c.clock = ClockKind::Virtual;
    else BadHostSetting("FLYOVER_CLOCK", v, "real or virtual");
  }
  if (HostSetting("FLYOVER_INPUT", v)) {
    if (v.empty()) BadHostSetting("FLYOVER_INPUT", v, "a file of scripted input");
    c.inputScript = v;
  }
  uint64_t n = 0;
  if (HostSetting("FLYOVER_XMS_KB", v)) {
    if (!ParseNumber(hostsetting::Trimmed(v), 65535, n)) {
      BadHostSetting("FLYOVER_XMS_KB", v, "a number of KB from 0 to 65535");
    }
    c.xmsFreeKb = static_cast<uint32_t>(n);
  }
  if (HostSetting("FLYOVER_XMS", v)) {
    if (!Spells(v, "absent")) BadHostSetting("FLYOVER_XMS", v, "absent");
    c.xmsPresent = false;
  }
  if (HostSetting("FLYOVER_MOUSE", v)) {
    if (!Spells(v, "absent")) BadHostSetting("FLYOVER_MOUSE", v, "absent");
    c.mousePresent = false;
  }
  if (HostSetting("FLYOVER_HEAP_BYTES", v)) {
    if (!ParseNumber(hostsetting::Trimmed(v), 16u * 1024 * 1024, n)) {
      BadHostSetting("FLYOVER_HEAP_BYTES", v, "a byte count up to 16777216");
    }
    c.heapBytes = static_cast<uint32_t>(n);
  }
  if (HostSetting("FLYOVER_CPU", v)) {
    if (Spells(v, "8086")) c.cpuClass = 0;
    else if (Spells(v, "286")) c.cpuClass = 1;
    else if (Spells(v, "386")) c.cpuClass = 2;
    else BadHostSetting("FLYOVER_CPU", v, "8086, 286 or 386");
  }
  if (HostSetting("FLYOVER_V86", v)) {
    if (!Spells(v, "1") && !Spells(v, "0")) BadHostSetting("FLYOVER_V86", v, "1 or 0");
    c.v86 = Spells(v, "1");
  }
  if (HostSetting("FLYOVER_VGA", v)) {
    if (!Spells(v, "absent")) BadHostSetting("FLYOVER_VGA", v, "absent");
    c.vgaPresent = false;
  }
  // The program reads this one itself, through the run-time's environment
  // and by the same rule; checked here so that it only ever sees a spelling
  // of path or free, or nothing.
  if (HostSetting("FLYOVER_FLIGHT", v)) {
    if (!Spells(v, "path") && !Spells(v, "free")) BadHostSetting("FLYOVER_FLIGHT", v, "path or free");
    c.freeFlight = Spells(v, "free");
  }
  // The desktop entry sets wait: a window that closed with the program
  // would take the exit banner or a failure report with it unread.
  if (HostSetting("FLYOVER_END", v)) {
    if (Spells(v, "exit")) c.waitAtEnd = false;
    else if (Spells(v, "wait")) c.waitAtEnd = true;
    else BadHostSetting("FLYOVER_END", v, "exit or wait");
  }
  return c;
}

std::string HostSettingsHelp() {
  return
      "Host settings (environment variables; a value other than a file name may be written in any case,\n"
      "and spaces or tabs around it are ignored: free, Free and 'FREE ' are the same):\n"
      "  FLYOVER_DISPLAY=window|none   screen back end (default: window when a display is reachable,\n"
      "                                else a recording to PROGRAM.mp4)\n"
      "  FLYOVER_CAPTURE=DIR/|FILE     record the flight: PNG frames into DIR, a .mp4/.mkv/.webm/.gif,\n"
      "                                or a .sha256 file of frame hashes\n"
      "                                (implies no window and virtual time; a new recording into DIR\n"
      "                                replaces the frames of an earlier one)\n"
      "  FLYOVER_VIDEO_SIZE=WxH        a video of square pixels at this 4:3 size, e.g. 1600x1200, for sites\n"
      "                                that ignore the aspect ratio (default: each pixel a sharp block, 4:3 by\n"
      "                                the aspect ratio the file carries)\n"
      "  FLYOVER_CLOCK=real|virtual    clock (default: real, virtual when recording)\n"
      "  FLYOVER_FLIGHT=path|free      play the flight path (default), or fly yourself with the keys\n"
      "                                of the help page and the mouse\n"
      "  FLYOVER_INPUT=FILE            scripted input: '<retrace> down|up <key>' or '<retrace> mouse <dx> <dy> <buttons>'\n"
      "                                (a file, pipe or device, at most 1 MiB; /dev/null is no input)\n"
      "  FLYOVER_XMS_KB=0..65535       free extended memory of the XMS driver (default 15360)\n"
      "  FLYOVER_XMS=absent            no XMS driver\n"
      "  FLYOVER_MOUSE=absent          no mouse driver\n"
      "  FLYOVER_HEAP_BYTES=N          size of the conventional-memory heap (default 393216)\n"
      "  FLYOVER_CPU=8086|286|386      processor class the machine reports (default 386)\n"
      "  FLYOVER_V86=1                 the machine reports virtual-8086 mode\n"
      "  FLYOVER_VGA=absent            the BIOS reports no VGA\n"
      "  FLYOVER_END=exit|wait         wait: at the program's end the window keeps its last screen until a\n"
      "                                key, a click or closing it (the desktop entry sets it; default exit)\n";
}

}  // namespace softpc
