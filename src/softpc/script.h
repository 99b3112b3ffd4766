// Scripted input (FLYOVER_INPUT) inside the software PC: the parsed form of
// an input script, for script.cpp and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace softpc::script {

// The largest FLYOVER_INPUT script taken: 1 MiB, some 50,000 events, far
// beyond any hand-written script. A file, a pipe or a device is read to
// this size and a byte on; a script that has that byte is refused.
constexpr uint64_t ScriptLimitBytes = 1 << 20;

struct Event {
  enum class Kind : uint8_t { KeyDown, KeyUp, Mouse } kind = Kind::KeyDown;
  uint64_t retrace = 0;    // happens at the start of this retrace
  uint8_t scancode = 0;    // set-1 make code (keys)
  bool extended = false;   // E0h-prefixed key
  int16_t dx = 0, dy = 0;  // mickeys (mouse)
  uint16_t buttons = 0;    // bit 0 left, 1 right, 2 middle (mouse)
};

// Parses a whole script, a byte-order mark at its start skipped. Events
// come back ordered by retrace, file order kept within one retrace. On the
// first bad line returns false with `line` (1-based) and a one-line `error`
// saying what was expected there, the words it quotes made visible.
bool Parse(std::string_view text, std::vector<Event>& events, int& line, std::string& error);

}  // namespace softpc::script
