// The machine's sense of time, in PIT input clocks (1193182 per second)
// since Boot, and the vertical retrace derived from it. Real time follows the
// host's steady clock; virtual time stands still except when a program waits
// for the retrace, which moves it to the next edge, so recordings come out
// the same on every machine.
#include <chrono>
#include <thread>

#include "softpc/devices.h"

namespace softpc::clock {
namespace {

// Input status 1 shows the retrace for about two scan lines (~64 us).
constexpr uint64_t RetraceClocks = 76;

struct State {
  bool virtualTime = false;
  std::chrono::steady_clock::time_point epoch{};
  uint64_t virtualNow = 0;
  // Retrace n starts at baseTime + (n - baseIndex) * PitInputHz / hz.
  uint32_t hz = 70;
  uint64_t baseIndex = 0;
  uint64_t baseTime = 0;
  bool havePoll = false;
  bool lastPoll = false;
  // The retrace period [periodStart, periodEnd) last looked up, and its index:
  // every safe point asks, nearly always within the same period, and the
  // lookup proper costs several 64-bit divisions. Empty when start > end.
  uint64_t periodStart = 1;
  uint64_t periodEnd = 0;
  uint64_t periodIndex = 0;
};
State s;

uint64_t ToClocks(std::chrono::steady_clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns < 0) return 0;
  return static_cast<uint64_t>((static_cast<unsigned __int128>(ns) * PitInputHz) / 1000000000u);
}

std::chrono::steady_clock::time_point ToHost(uint64_t clocks) {
  auto ns = static_cast<int64_t>((static_cast<unsigned __int128>(clocks) * 1000000000u + PitInputHz - 1) / PitInputHz);
  return s.epoch + std::chrono::nanoseconds(ns);
}

bool InRetrace(uint64_t t) { return t - RetraceStart(RetraceIndex(t)) < RetraceClocks; }

// Sleeps (real) or jumps (virtual) to `t`.
void AdvanceTo(uint64_t t) {
  if (s.virtualTime) {
    if (t > s.virtualNow) s.virtualNow = t;
  } else {
    host::SleepUntil(ToHost(t));
  }
}

}  // namespace

void Reset(bool virtualTime) {
  s = State{};
  s.virtualTime = virtualTime;
  s.epoch = std::chrono::steady_clock::now();
}

bool IsVirtual() { return s.virtualTime; }

uint64_t Now() {
  if (s.virtualTime) return s.virtualNow;
  return ToClocks(std::chrono::steady_clock::now() - s.epoch);
}

void SetRefreshHz(uint32_t hz) {
  if (hz == 0 || hz == s.hz) return;
  uint64_t next = RetraceIndex(Now()) + 1;
  s.baseTime = RetraceStart(next);
  s.baseIndex = next;
  s.hz = hz;
  s.periodStart = 1;
  s.periodEnd = 0;
}

uint32_t RefreshHz() { return s.hz; }

uint64_t RetraceStart(uint64_t n) {
  if (n < s.baseIndex) n = s.baseIndex;
  return s.baseTime + (n - s.baseIndex) * PitInputHz / s.hz;
}

uint64_t RetraceIndex(uint64_t t) {
  if (t >= s.periodStart && t < s.periodEnd) return s.periodIndex;
  if (t < s.baseTime) return s.baseIndex == 0 ? 0 : s.baseIndex - 1;
  // Smallest n with RetraceStart(n) > t, minus one.
  uint64_t n = s.baseIndex + (t - s.baseTime) * s.hz / PitInputHz;
  while (RetraceStart(n + 1) <= t) ++n;
  while (n > s.baseIndex && RetraceStart(n) > t) --n;
  s.periodStart = RetraceStart(n);
  s.periodEnd = RetraceStart(n + 1);
  s.periodIndex = n;
  return n;
}

bool PollRetrace() {
  uint64_t t = Now();
  bool state = InRetrace(t);
  if (s.havePoll && state == s.lastPoll) {
    // The program is waiting for the other state: wait for the edge instead
    // of letting it spin, and report the state the edge brings even if the
    // host woke us a little late.
    uint64_t start = RetraceStart(RetraceIndex(t));
    uint64_t edge = state ? start + RetraceClocks : RetraceStart(RetraceIndex(t) + 1);
    (void)start;
    AdvanceTo(edge);
    state = !state;
  }
  s.havePoll = true;
  s.lastPoll = state;
  return state;
}

}  // namespace softpc::clock
