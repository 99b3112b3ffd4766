// Scripted input: the FLYOVER_INPUT file of key and mouse events, each due at
// the start of a numbered vertical retrace (retrace 0 is the program's
// start). Events go in exactly as the window's input does, through the
// keyboard controller and the mouse driver, so a script drives a run the
// same way on every machine when the clock is virtual.
#include "softpc/script.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/hostsetting.h"
#include "softpc/devices.h"

namespace softpc::script {
namespace {

struct KeyName {
  const char* name;
  uint8_t scancode;
  bool extended;
};
// The keys the flight reads; the arrows, Page Up and Page Down are the grey
// E0h-prefixed ones. The digit keys are Digit1.. since a bare number is a
// scan code.
constexpr KeyName KeyNames[] = {
    {"Esc", 0x01, false},     {"W", 0x11, false},        {"I", 0x17, false},        {"F1", 0x3B, false},
    {"Up", 0x48, true},       {"Down", 0x50, true},      {"Left", 0x4B, true},      {"Right", 0x4D, true},
    {"P", 0x19, false},       {"Digit1", 0x02, false},   {"Digit2", 0x03, false},   {"Digit3", 0x04, false},
    {"Comma", 0x33, false},   {"Period", 0x34, false},   {"Space", 0x39, false},    {"Kp5", 0x4C, false},
    {"KpPlus", 0x4E, false},  {"KpMinus", 0x4A, false},  {"PageUp", 0x49, true},    {"PageDown", 0x51, true},
};

constexpr const char* Expected =
    "expected '<retrace> down|up <key>' or '<retrace> mouse <dx> <dy> <buttons>'";

struct State {
  std::vector<Event> events;
  size_t next = 0;           // first event not yet happened
  bool loadedForRun = false;  // Load ran since the last AtRetrace(0)
};
State s;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Decimal, or hexadecimal after "0x"; no sign.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    uint64_t d = static_cast<uint64_t>(digit);
    if (d > max || value > (max - d) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + d;
  }
  out = value;
  return true;
}

bool ParseMickeys(std::string_view text, int16_t& out) {
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  uint64_t magnitude = 0;
  if (!ParseUnsigned(text, negative ? 32768 : 32767, magnitude)) return false;
  out = static_cast<int16_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
  return true;
}

bool ParseKey(std::string_view text, Event& event) {
  for (const KeyName& key : KeyNames) {
    if (EqualNoCase(text, key.name)) {
      event.scancode = key.scancode;
      event.extended = key.extended;
      return true;
    }
  }
  uint64_t code = 0;
  if (!ParseUnsigned(text, 0x7F, code) || code == 0) return false;
  event.scancode = static_cast<uint8_t>(code);
  return true;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// One non-blank, non-comment line; `error` says what is wrong with it.
bool ParseLine(const std::vector<std::string_view>& w, Event& event, std::string& error) {
  uint64_t retrace = 0;
  if (!ParseUnsigned(w[0], UINT64_MAX, retrace)) {
    error = std::string(Expected) + ": \"" + hostsetting::Visible(w[0]) + "\" is not a retrace number";
    return false;
  }
  event.retrace = retrace;
  bool down = w.size() >= 2 && EqualNoCase(w[1], "down");
  if (down || (w.size() >= 2 && EqualNoCase(w[1], "up"))) {
    event.kind = down ? Event::Kind::KeyDown : Event::Kind::KeyUp;
    if (w.size() != 3) {
      error = std::string(Expected) + ": '" + hostsetting::Visible(w[1]) + "' takes one key";
      return false;
    }
    if (!ParseKey(w[2], event)) {
      error = "unknown key \"" + hostsetting::Visible(w[2]) +
              "\": expected a scan code 1..127 (decimal or 0x..) or Esc W I F1 Up Down Left Right P Digit1 "
              "Digit2 Digit3 Comma Period Space Kp5 KpPlus KpMinus PageUp PageDown";
      return false;
    }
    return true;
  }
  if (w.size() >= 2 && EqualNoCase(w[1], "mouse")) {
    event.kind = Event::Kind::Mouse;
    uint64_t buttons = 0;
    if (w.size() != 5 || !ParseMickeys(w[2], event.dx) || !ParseMickeys(w[3], event.dy) ||
        !ParseUnsigned(w[4], 7, buttons)) {
      error = "expected '<retrace> mouse <dx> <dy> <buttons>' with dx, dy in -32768..32767 and buttons 0..7";
      return false;
    }
    event.buttons = static_cast<uint16_t>(buttons);
    return true;
  }
  error = Expected;
  return false;
}

void Happen(const Event& event) {
  switch (event.kind) {
    case Event::Kind::KeyDown: kbc::HostKey(event.scancode, event.extended, true); break;
    case Event::Kind::KeyUp: kbc::HostKey(event.scancode, event.extended, false); break;
    case Event::Kind::Mouse:
      mouse::HostMotion(event.dx, event.dy);
      mouse::HostButtons(event.buttons);
      break;
  }
}

}  // namespace

bool Parse(std::string_view text, std::vector<Event>& events, int& line, std::string& error) {
  events.clear();
  line = 0;
  // Editors on Windows begin a UTF-8 file with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    ++line;
    size_t end = text.find('\n');
    std::string_view current = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::vector<std::string_view> words = Words(current);
    if (words.empty() || words[0][0] == '#') continue;
    Event event;
    if (!ParseLine(words, event, error)) return false;
    events.push_back(event);
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.retrace < b.retrace; });
  line = 0;
  return true;
}

void Load(const std::string& path) {
  std::string text;
  std::string problem;
  // A named pipe is opened waiting for its writer: opened without waiting,
  // it would read as an empty script whenever the writer came second. Any
  // other file is opened without waiting (a serial line could wait for its
  // carrier) and then read as usual.
  struct stat st{};
  const bool namedPipe = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (namedPipe ? 0 : O_NONBLOCK));
  if (fd >= 0 && !namedPipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    problem = std::string("cannot read the file (") + std::strerror(errno) + ")";
  } else if (S_ISDIR(st.st_mode)) {
    problem = "is a directory, not a script file";
  } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > ScriptLimitBytes) {
    problem = "the script is " + std::to_string(st.st_size) + " bytes, more than the " +
              std::to_string(ScriptLimitBytes) + " a script may have";
  } else {
    // Whatever it is (a file, a pipe, a device), read to the limit and one
    // byte on, never further: /dev/zero, a pipe that never ends and a file
    // that grew since fstat are all caught by that one byte.
    text.resize(ScriptLimitBytes + 1);
    size_t have = 0;
    while (have < text.size()) {
      ssize_t n = ::read(fd, text.data() + have, text.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = std::string("cannot read the file (") + std::strerror(errno) + ")";
        break;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    text.resize(have);
    if (problem.empty() && have > ScriptLimitBytes) {
      problem = "the script is more than the " + std::to_string(ScriptLimitBytes) + " bytes a script may have";
    }
  }
  if (fd >= 0) ::close(fd);
  if (!problem.empty()) {
    std::fprintf(stderr, "flyover: FLYOVER_INPUT=%s: %s\n", hostsetting::Visible(path).c_str(), problem.c_str());
    std::exit(ConfigErrorExit);
  }
  int line = 0;
  std::string error;
  if (!Parse(text, s.events, line, error)) {
    std::fprintf(stderr, "flyover: FLYOVER_INPUT=%s, line %d: %s\n", hostsetting::Visible(path).c_str(), line,
                 error.c_str());
    std::exit(ConfigErrorExit);
  }
  s.next = 0;
  s.loadedForRun = true;
}

// Boot calls AtRetrace(0) right after Load, on every boot; a boot without a
// script thereby drops the events of the one before.
void AtRetrace(uint64_t retraceNumber) {
  if (retraceNumber == 0) {
    if (!s.loadedForRun) s = State{};
    s.loadedForRun = false;
  }
  while (s.next < s.events.size() && s.events[s.next].retrace <= retraceNumber) Happen(s.events[s.next++]);
}

}  // namespace softpc::script
