// The flight planner over maps unlike the generated landscape: flat land, an all-high
// plateau, a single mountain, a field of spikes and a grid of valleys between high ridges.
// Every flight must clear the ground at and between its records, last as long as asked,
// bank into its turns and stay watchable; where there are valleys it flies low through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "flight_checks.h"
#include "flightplan.h"
#include "toolkit.h"

namespace {

using toolkit::MapSize;

toolkit::MapFile MakeMap(const std::function<int(int x, int y)>& height) {
  toolkit::MapFile map;
  map.width = map.height = MapSize;
  map.cells.resize(size_t(MapSize) * MapSize);
  for (int y = 0; y < MapSize; ++y)
    for (int x = 0; x < MapSize; ++x) map.cells[size_t(y) * MapSize + size_t(x)] = uint8_t(height(x, y));
  return map;
}

int Mountain(int x, int y) {
  double d = std::hypot(x - 512.0, y - 512.0);
  return int(std::lround(std::clamp(255.0 - d * 1.2, 20.0, 255.0)));
}

// One cell in 61 a spike of full height, so that no four-cell block is safe to pass low.
int Spikes(int x, int y) { return toolkit::Hash(uint32_t(x), uint32_t(y), 7) % 61 == 0 ? 255 : 30; }

// Valleys 128 cells wide at 20 between ridges at 220, every 256 cells in both directions.
int Valleys(int x, int y) {
  auto floor = [](int v) { return std::abs((v % 256) - 128) > 64; };
  return floor(x) || floor(y) ? 20 : 220;
}

struct MapCase {
  const char* name;
  std::function<int(int, int)> height;
};

const std::vector<MapCase>& Maps() {
  static const std::vector<MapCase> maps = {
      {"flat water", [](int, int) { return 0; }},
      {"all-high plateau", [](int, int) { return 255; }},
      {"single mountain", Mountain},
      {"spikes", Spikes},
      {"valleys", Valleys},
  };
  return maps;
}

TEST(FlightPlan, SafeAndWatchableOverDifficultMaps) {
  for (const MapCase& c : Maps()) {
    SCOPED_TRACE(c.name);
    toolkit::MapFile map = MakeMap(c.height);
    flightplan::Plan plan = flightplan::PlanFlight(map, {});
    const std::vector<toolkit::FlightRecord>& path = plan.records;
    EXPECT_GE(path.size(), size_t(2 * 60 * toolkit::PathFramesPerSecond));
    EXPECT_LE(path.size(), size_t(4 * 60 * toolkit::PathFramesPerSecond));
    flightplan::Approach approach = flightplan::ClosestApproach(map, path);
    EXPECT_GE(approach.closest, 3.0) << "record " << approach.record;
    flightchecks::Motion motion = flightchecks::CheckMotion(path);
    EXPECT_EQ(motion.fault, "") << "record " << motion.record;
    flightchecks::Attitude attitude = flightchecks::CheckAttitude(path);
    EXPECT_EQ(attitude.fault, "") << "record " << attitude.record;
    EXPECT_TRUE(attitude.banksLeft);
    EXPECT_TRUE(attitude.banksRight);
  }
}

// Over a grid of valleys the route keeps to the valley floors: most of the time the eye is
// nearer the floor (20) than the ridges (220).
TEST(FlightPlan, FliesLowThroughValleys) {
  toolkit::MapFile map = MakeMap(Valleys);
  flightplan::Plan plan = flightplan::PlanFlight(map, {});
  std::vector<double> eyes;
  for (const toolkit::FlightRecord& r : plan.records) eyes.push_back(flightchecks::Cells(r.eyeHeight));
  std::nth_element(eyes.begin(), eyes.begin() + long(eyes.size() / 2), eyes.end());
  EXPECT_LT(eyes[eyes.size() / 2], 80.0);
}

// The length and the height above ground asked for are the length and height flown, also
// where the route is too short for a long flight or too long for a short one.
TEST(FlightPlan, KeepsTheAskedLengthAndClearance) {
  struct Case {
    const char* map;
    double seconds, clearance;
  };
  for (const Case& c : {Case{"flat water", 30, 7}, Case{"flat water", 600, 7}, Case{"spikes", 120, 7},
                        Case{"single mountain", 240, 30}, Case{"valleys", 180, 15}}) {
    SCOPED_TRACE(std::string(c.map) + ", " + std::to_string(c.seconds) + " s, clearance " + std::to_string(c.clearance));
    auto found = std::find_if(Maps().begin(), Maps().end(), [&](const MapCase& m) { return std::string(m.name) == c.map; });
    ASSERT_NE(found, Maps().end());
    toolkit::MapFile map = MakeMap(found->height);
    flightplan::Options options;
    options.seconds = c.seconds;
    options.clearance = c.clearance;
    flightplan::Plan plan = flightplan::PlanFlight(map, options);
    EXPECT_EQ(plan.records.size(), size_t(std::lround(c.seconds * toolkit::PathFramesPerSecond)));
    EXPECT_GE(flightplan::ClosestApproach(map, plan.records).closest, c.clearance - 4);
    EXPECT_EQ(flightchecks::CheckMotion(plan.records).fault, "");
  }
}

}  // namespace
