// What makes a planned flight watchable, shared by the test of the generated flight and the
// planner's tests over difficult maps: even steps, gentle turns and climbs, values in range,
// and banks and a horizon that stay on the picture.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit.h"

namespace flightchecks {

inline double Cells(int32_t v) { return v / 65536.0; }
// Shortest signed difference on the 1024-cell torus (or the 1024-unit circle of headings).
inline double Wrapped(double d) { return d - 1024.0 * std::round(d / 1024.0); }

struct Motion {
  std::string fault;  // empty when every step is fine
  size_t record = 0;  // the first record that is not
  int wrapCrossings = 0;
};

// Between records: the camera moves 0.05 to 2 cells, turns less than 8 angle units and
// climbs or sinks less than 3 height units; positions and headings stay in their ranges.
inline Motion CheckMotion(const std::vector<toolkit::FlightRecord>& path) {
  Motion m;
  auto fail = [&](size_t i, const char* what) {
    if (m.fault.empty()) {
      m.fault = what;
      m.record = i;
    }
  };
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const toolkit::FlightRecord &a = path[i], &b = path[i + 1];
    double rawX = Cells(b.posX) - Cells(a.posX), rawY = Cells(b.posY) - Cells(a.posY);
    if (std::abs(rawX) > 512 || std::abs(rawY) > 512) ++m.wrapCrossings;
    double step = std::hypot(Wrapped(rawX), Wrapped(rawY));
    if (step >= 2.0) fail(i, "step too long");
    if (step <= 0.05) fail(i, "standing still");
    if (std::abs(Wrapped((b.heading - a.heading) / 65536.0)) >= 8.0) fail(i, "turn too sharp");
    if (std::abs(Cells(b.eyeHeight) - Cells(a.eyeHeight)) >= 3.0) fail(i, "climb too steep");
    for (int32_t v : {a.posX, a.posY})
      if (v < 0 || v >= 1024 * 65536) fail(i, "position outside the map");
    if (a.heading < 0 || a.heading >= 1024 * 65536) fail(i, "heading outside 0..1024");
  }
  return m;
}

struct Attitude {
  std::string fault;
  size_t record = 0;
  bool banksLeft = false, banksRight = false;
};

// A 320 x 200 frame tilts its horizon by 2 x TurnRate rows at the edges; more than 40 rows is
// a lurch rather than a bank. The horizon stays in the upper half of both screen heights.
inline Attitude CheckAttitude(const std::vector<toolkit::FlightRecord>& path) {
  Attitude a;
  for (size_t i = 0; i < path.size(); ++i) {
    double bank = Cells(path[i].turnRate), horizon = Cells(path[i].horizonDelta) + 1.0;
    if (a.fault.empty() && std::abs(2 * bank) > 40.0) a = {"bank too steep", i};
    if (a.fault.empty() && (horizon < 50.0 || horizon > 120.0)) a = {"horizon off the upper half", i};
    a.banksLeft = a.banksLeft || bank > 4;
    a.banksRight = a.banksRight || bank < -4;
  }
  return a;
}

}  // namespace flightchecks
