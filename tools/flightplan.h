// The flight planner shared by mkflight and skarvale-import: from any 1024 x 1024 height map
// it makes a flight that follows valleys where the map has them, banks into its turns and
// never meets the ground; and the clearance measure that checks such a flight.
// It knows the record layout and the renderer's conventions (angles, bank, horizon row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit.h"

namespace flightplan {

constexpr double DefaultClearance = 7.0;  // height units above the highest ground near the camera
constexpr double MinSeconds = 135.0, MaxSeconds = 225.0;  // the range an unasked length falls in

struct Options {
  uint64_t seed = 1;
  double clearance = DefaultClearance;
  double seconds = 0;  // 0: as long as the route takes at cruising speed, within Min/MaxSeconds
};

struct Plan {
  std::vector<toolkit::FlightRecord> records;
  double lengthCells = 0;   // ground track flown
  double sharpestTurn = 0;  // angle units between neighbouring records
  double lowestEye = 0, highestEye = 0;
};

// Plans a flight over `heights` (a 1024 x 1024 map). The same map and options give the same
// records. Never fails: a flat, spiky or all-high map still gets a safe flight.
Plan PlanFlight(const toolkit::MapFile& heights, const Options& options);

// The lowest gap between the eye and the ground over a flight, taken at the records and at
// eight points between each two, over the cells under and next to the camera.
struct Approach {
  double closest = 1e9;
  size_t record = 0;  // where it happens
};
Approach ClosestApproach(const toolkit::MapFile& heights, const std::vector<toolkit::FlightRecord>& path);

}  // namespace flightplan
