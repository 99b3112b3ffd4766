// Free flight: one step at a time (frame-time scaling, the wrap at the map's
// edge, the clearance over a mountain and a wall, pause, stop, detail), and
// whole scripted flights of the program under the virtual clock, each key of
// the help page and the mouse checked on the camera it leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo/flightpath.h"
#include "demo/terrainpalette.h"
#include "flatmem/flatmem.h"
#include "input/input.h"
#include "modex/modex.h"
#include "profile/profile.h"
#include "softpc/host/backend.h"
#include "render/render.h"
#include "support/testmachine.h"
#include "terrain/terrain.h"

namespace {

using namespace demo;

constexpr int32_t One = 65536;
constexpr int32_t FlatGround = 20;

// Scan codes of the key table.
constexpr uint8_t KeyUp = 0x48, KeyDown = 0x50, KeyLeft = 0x4B, KeyP = 0x19, KeyKp5 = 0x4C, KeySpace = 0x39;
constexpr uint8_t KeyDigit1 = 0x02, KeyDigit2 = 0x03, KeyDigit3 = 0x04;

// Heights of the test landscape: flat ground, a wall across the map at
// columns 560..599, a cone-shaped mountain around column 300, row 800, and
// in rows 20..99 a ridge that rises 11 a cell from column 850 to 240, holds
// it to column 929 and drops back.
uint8_t Height(int x, int y) {
  if (x >= 560 && x < 600) return 180;
  if (y >= 20 && y < 100 && x >= 850 && x < 930) return static_cast<uint8_t>(std::min(240, 20 + 11 * (x - 850)));
  int dx = x - 300, dy = y - 800;
  int d2 = dx * dx + dy * dy;
  if (d2 < 45 * 45) {
    int d = 0;
    while ((d + 1) * (d + 1) <= d2) ++d;
    return static_cast<uint8_t>(std::max(FlatGround, 200 - 4 * d));
  }
  return FlatGround;
}

// ---- One step --------------------------------------------------------------

class FreeFlightStep : public testing_pc::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    terrain::TerrainBase = testing_pc::LockedExtendedBlock(2048);
    ASSERT_NE(terrain::TerrainBase, 0u);
    for (int y = 0; y < 1024; ++y) {
      for (int x = 0; x < 1024; ++x) {
        flatmem::PokeByte(terrain::TerrainBase + (static_cast<uint32_t>(y) * 1024 + x) * 2, Height(x, y));
      }
    }
    render::BuildRenderTables();
    std::fill(std::begin(input::KeyTable), std::end(input::KeyTable), false);
    FrameCount = 0;  // StartFreeFlight then keeps the camera set here
    render::DetailLevel = 2;
    Place(100, 300, 0, 60);
  }
  void TearDown() override { FreeFlight = false; }

  void Place(int32_t x, int32_t y, int32_t heading, int32_t eye) {
    render::PosX = x * One;
    render::PosY = y * One;
    render::Heading = heading * One;
    render::EyeHeight = eye * One;
    render::TurnRate = 3 * One;  // at rest means level: StartFreeFlight clears it
    render::Horizon = 100 * One;
    FreeFlight = true;
    StartFreeFlight();
  }
  // `passes` steps of `frameTime` (PIT counts / 256) each.
  void Fly(int passes, int32_t frameTime) {
    for (int i = 0; i < passes; ++i) {
      FrameTime = frameTime;
      FlyByKeys();
    }
  }
  static void Hold(uint8_t key, bool held = true) { input::KeyTable[key] = held; }
};

TEST_F(FreeFlightStep, AtRestNothingMovesEvenBelowTheClearanceOrOutsideTheMap) {
  // A path may start low or off the map; until something moves the camera it
  // stays exactly as the path put it.
  Place(-5, 2000, 100, FlatGround + 2);
  EXPECT_EQ(render::TurnRate, 0);
  Fly(50, 66);
  EXPECT_EQ(render::PosX, -5 * One);
  EXPECT_EQ(render::PosY, 2000 * One);
  EXPECT_EQ(render::EyeHeight, (FlatGround + 2) * One);
  EXPECT_EQ(render::Heading, 100 * One);
  // The first move wraps it into the map and lifts it clear of the ground.
  Hold(KeyUp);
  Fly(1, 66);
  EXPECT_EQ(render::PosX >> 16, 1019);
  EXPECT_EQ(render::PosY >> 16, 2000 - 1024);
  EXPECT_EQ(render::EyeHeight, (FlatGround + GroundClearance) * One);
}

TEST_F(FreeFlightStep, DistanceFollowsTheTimeFlownNotThePasses) {
  // Two seconds of Up and a second to come to rest, at 70 and at 35 passes a
  // second: about the same way, since speeds and moves scale with FrameTime.
  struct Case { int32_t frameTime; int passesPerSecond; };
  std::vector<int32_t> flown;
  for (const Case& c : {Case{66, 70}, Case{133, 35}, Case{33, 140}}) {
    Place(100, 300, 0, 60);
    Hold(KeyUp);
    Fly(2 * c.passesPerSecond, c.frameTime);
    Hold(KeyUp, false);
    Fly(c.passesPerSecond + 5, c.frameTime);
    EXPECT_EQ(ForwardSpeed, 0) << c.passesPerSecond;
    EXPECT_EQ(render::PosY, 300 * One) << "heading 0 flies along the columns only";
    flown.push_back(render::PosX - 100 * One);
  }
  // Cruise about 60 cells a second, a second to reach it and one to stop:
  // 2 seconds' worth of cruising in all.
  const double cruisePerSecond = CruiseSpeed / 65536.0 * 1193182.0 / 256.0 / FlightTimeUnit;
  for (int32_t f : flown) EXPECT_NEAR(f / 65536.0, 2 * cruisePerSecond, 0.03 * 2 * cruisePerSecond);
  EXPECT_NEAR(flown[1] / 65536.0, flown[0] / 65536.0, 0.02 * flown[0] / 65536.0);
  EXPECT_NEAR(flown[2] / 65536.0, flown[0] / 65536.0, 0.02 * flown[0] / 65536.0);
}

TEST_F(FreeFlightStep, TheMapWrapsAtItsEdgeBothWays) {
  Place(1020, 10, 0, 60);
  Hold(KeyUp);
  for (int i = 0; i < 140; ++i) {
    Fly(1, 66);
    ASSERT_GE(render::PosX, 0) << i;
    ASSERT_LT(render::PosX, 1024 * One) << i;
  }
  EXPECT_LT(render::PosX, 100 * One);  // came round past 0
  // Backward over row 0, heading 256 (along increasing rows).
  Place(500, 3, 256, 60);
  Hold(KeyUp, false);
  Hold(KeyDown);
  for (int i = 0; i < 140; ++i) {
    Fly(1, 66);
    ASSERT_GE(render::PosY, 0) << i;
    ASSERT_LT(render::PosY, 1024 * One) << i;
  }
  EXPECT_GT(render::PosY, 900 * One);
  EXPECT_EQ(render::PosX, 500 * One);
}

TEST_F(FreeFlightStep, TheEyeKeepsItsClearanceOverAMountainAndAWall) {
  struct Case { const char* what; int32_t x, y; int32_t highestGround; };
  for (const Case& c : {Case{"mountain", 200, 800, 200}, Case{"wall", 500, 300, 180}}) {
    Place(c.x, c.y, 0, 40);
    Hold(KeyUp);
    int32_t highest = 0;
    for (int i = 0; i < 4 * 70; ++i) {
      Fly(1, 66);
      int32_t ground = Height(render::PosX >> 16, render::PosY >> 16);
      ASSERT_GE(render::EyeHeight, (ground + GroundClearance) * One) << c.what << " pass " << i;
      highest = std::max(highest, ground);
    }
    EXPECT_EQ(highest, c.highestGround) << c.what << ": flown over it";
    // Past it the eye stays up: nothing but the keys brings it down.
    EXPECT_GE(render::EyeHeight, (c.highestGround + GroundClearance) * One) << c.what;
  }
  // Descending onto flat ground stops at the clearance; climbing stops at 255.
  Hold(KeyUp, false);
  Place(100, 300, 0, 60);
  Hold(0x4A);  // keypad minus
  Fly(4 * 70, 66);
  EXPECT_EQ(render::EyeHeight, (FlatGround + GroundClearance) * One);
  Hold(0x4A, false);
  Hold(0x49);  // Page Up
  Fly(8 * 70, 66);
  EXPECT_EQ(render::EyeHeight, MaxEyeHeight);
}

// Flying at rising ground, forward, backward or sideways: the eye climbs
// in time and steadily, a little each pass, and the picture never fills
// with the ground (before, the eye met a hill at its clearance over the
// cell under it, the nearest cells ahead filled every column with one
// colour, and then it leapt up).
TEST_F(FreeFlightStep, RisingGroundIsClimbedInTimeAndTheSkyStaysInThePicture) {
  modex::SetPlanarMode(profile::ScreenLines, 40);
  struct Case {
    const char* what;
    int32_t x, y, heading;
    uint8_t key;
    int32_t beyond;  // the column the flight gets past
  };
  constexpr uint8_t KeyPeriod = 0x34;
  // Each starts on flat ground, where nothing ahead asks for a climb yet.
  for (const Case& c : {Case{"forward into the ridge", 620, 60, 0, KeyUp, 940},
                        Case{"forward at the wall", 350, 300, 0, KeyUp, 600},
                        Case{"forward up the mountain", 100, 800, 0, KeyUp, 345},
                        Case{"backward up the mountain", 100, 800, 512, KeyDown, 345},
                        Case{"sideways at the wall, looking along it", 350, 300, 768, KeyPeriod, 600}}) {
    SCOPED_TRACE(c.what);
    Place(c.x, c.y, c.heading, FlatGround + GroundClearance);
    Hold(c.key);
    int32_t eye = render::EyeHeight;
    for (int pass = 0; pass < 10 * 70 && render::PosX < c.beyond * One; ++pass) {
      Fly(1, 66);
      const int32_t ground = Height(render::PosX >> 16, render::PosY >> 16);
      ASSERT_GE(render::EyeHeight, (ground + GroundClearance) * One) << "pass " << pass;
      // At cruising speed (under a cell a pass) the eye rises about a unit.
      ASSERT_LE(render::EyeHeight - eye, 2 * One) << "pass " << pass << " leapt up";
      eye = render::EyeHeight;
      render::RenderTerrain(0);
      for (int x = 0; x < 320; x += 2) ASSERT_GT(render::SkyRows[0][x], 0) << "pass " << pass << " column " << x;
    }
    EXPECT_GE(render::PosX, c.beyond * One) << "flown past it";
    Hold(c.key, false);
  }
}

TEST_F(FreeFlightStep, PauseFreezesAndStopHaltsAtOnce) {
  Hold(KeyUp);
  Hold(KeyLeft);
  Fly(80, 66);
  ASSERT_EQ(ForwardSpeed, CruiseSpeed);
  ASSERT_EQ(render::TurnRate, MaxTurnRate);
  // P toggles on its press: held for many passes it pauses once.
  Hold(KeyP);
  Fly(1, 66);
  ASSERT_TRUE(Paused);
  int32_t x = render::PosX;
  Fly(30, 66);
  Hold(KeyP, false);
  Fly(30, 66);
  EXPECT_TRUE(Paused);
  EXPECT_EQ(render::PosX, x);
  EXPECT_EQ(ForwardSpeed, CruiseSpeed);
  Hold(KeyP);
  Fly(1, 66);
  Hold(KeyP, false);
  EXPECT_FALSE(Paused);
  Fly(1, 66);
  EXPECT_GT(render::PosX, x);
  // Keypad 5 or Space: every speed and the turn at 0 in the same pass, and
  // kept there while held, whatever else is held.
  for (uint8_t stop : {KeyKp5, KeySpace}) {
    Hold(KeyUp);
    Hold(KeyLeft);
    Fly(80, 66);
    Hold(stop);
    x = render::PosX;
    Fly(10, 66);
    EXPECT_EQ(render::PosX, x) << int(stop);
    EXPECT_EQ(ForwardSpeed, 0) << int(stop);
    EXPECT_EQ(render::TurnRate, 0) << int(stop);
    Hold(stop, false);
  }
}

TEST_F(FreeFlightStep, DigitKeysChooseTheDetailEvenWhilePaused) {
  struct Case { uint8_t key; uint8_t detail; };
  Hold(KeyP);
  Fly(1, 66);
  Hold(KeyP, false);
  ASSERT_TRUE(Paused);
  for (const Case& c : {Case{KeyDigit1, 4}, Case{KeyDigit2, 2}, Case{KeyDigit3, 1}, Case{KeyDigit1, 4}}) {
    Hold(c.key);
    Fly(1, 66);
    Hold(c.key, false);
    Fly(1, 66);
    EXPECT_EQ(render::DetailLevel, c.detail) << int(c.key);
  }
}

// ---- Scripted flights of the whole program -----------------------------------

// The camera and what else a key may change, as seen at one retrace.
struct Seen {
  int32_t posX, posY, heading, eye, turnRate;
  uint8_t detail;
  bool paused;
  uint8_t palette;
};

struct FlightCase {
  const char* what;
  int32_t x, y, heading, eye;  // the path's only record
  std::string script;          // retraces from the program's start
  // Checks the camera at the retraces seen (each key event happens at the
  // start of its retrace; the loop runs one pass a retrace by then).
  std::function<void(const std::map<uint64_t, Seen>&)> check;
};

class ScriptedFreeFlight : public ::testing::Test {
 protected:
  static std::string dir;
  static void SetUpTestSuite() {
    dir = testing_pc::TempDir();
    std::string top = {'\x00', '\x04', '\x00', '\x04'}, ground = top;
    for (int y = 0; y < 1024; ++y) {
      for (int x = 0; x < 1024; ++x) {
        top += static_cast<char>(Height(x, y));
        ground += static_cast<char>(101 + (x / 8 + y / 8) % 150);
      }
    }
    testing_pc::WriteFile(dir + "/landtop.bm", top);
    testing_pc::WriteFile(dir + "/landgnd.bm", ground);
    std::string font(256 * 16, '\0');
    for (size_t i = 0; i < font.size(); i += 3) font[i] = '\x7E';
    testing_pc::WriteFile(dir + "/roman-2.fnt", font);
  }
  void TearDown() override {
    softpc::host::ObserveFrames(nullptr);
    unsetenv("FLYOVER_FLIGHT");
    std::filesystem::current_path(oldCwd);
    FreeFlight = false;
  }

  // Runs the program on a one-record path with `script` in free flight;
  // returns what each retrace of the flight showed.
  std::map<uint64_t, Seen> Fly(const FlightCase& c, int& exitCode) {
    FlightFrame record{c.x * One, c.y * One, c.heading * One, c.eye * One, 0, 99 * One};
    testing_pc::WriteFile(dir + "/case.vox", std::string(reinterpret_cast<const char*>(&record), sizeof record));
    testing_pc::WriteFile(dir + "/keys.txt", c.script);
    setenv("FLYOVER_FLIGHT", "free", 1);
    softpc::Config config;
    config.inputScript = dir + "/keys.txt";
    testing_pc::BootForTest(config, {dir + "/flyover200", "case.vox"});
    std::filesystem::current_path(dir);
    std::map<uint64_t, Seen> seen;
    softpc::host::ObserveFrames([&](const softpc::ScanFrame& f) {
      if (!f.planar) return;
      seen[f.retraceNumber] = {render::PosX, render::PosY,  render::Heading, render::EyeHeight, render::TurnRate,
                               render::DetailLevel, Paused, PaletteIndex};
    });
    // The start-up report and the exit banner are not this test's business.
    testing::internal::CaptureStdout();
    exitCode = testing_pc::ExitCodeOf([] { RunProgram(); });
    testing::internal::GetCapturedStdout();
    softpc::host::ObserveFrames(nullptr);
    return seen;
  }

  std::filesystem::path oldCwd = std::filesystem::current_path();
};
std::string ScriptedFreeFlight::dir;

// The flights start at column 100, row 300, looking along the columns
// (heading 0), 60 units up; keys go down at retrace 200, well inside the
// flight, and Esc ends it at 600.
std::string Script(const std::string& keys) { return keys + "600 down Esc\n603 up Esc\n"; }

TEST_F(ScriptedFreeFlight, EachKeyOfTheHelpPageAndTheMouse) {
  using M = std::map<uint64_t, Seen>;
  auto at = [](const M& m, uint64_t r) { return m.at(r); };
  const int32_t x0 = 100 * One, y0 = 300 * One, eye0 = 60 * One;
  const std::vector<FlightCase> cases = {
      {"nothing held: at rest at the path's record", 100, 300, 0, 60, Script(""),
       [&](const M& m) {
         for (auto& [r, s] : m) {
           ASSERT_EQ(s.posX, x0) << r;
           ASSERT_EQ(s.posY, y0) << r;
           ASSERT_EQ(s.heading, 0) << r;
           ASSERT_EQ(s.eye, eye0) << r;
           ASSERT_EQ(s.turnRate, 0) << r;
         }
       }},
      {"Up: forward along the heading, then to rest", 100, 300, 0, 60, Script("200 down Up\n340 up Up\n"),
       [&](const M& m) {
         EXPECT_EQ(at(m, 200).posX, x0);
         EXPECT_GT(at(m, 300).posX, at(m, 250).posX);
         EXPECT_EQ(at(m, 500).posX, at(m, 450).posX);  // at rest again
         EXPECT_NEAR((at(m, 500).posX - x0) / 65536.0, 120, 8);  // 2 s of cruising
         EXPECT_EQ(at(m, 500).posY, y0);
         EXPECT_EQ(at(m, 500).heading, 0);
         EXPECT_EQ(at(m, 500).eye, eye0);
       }},
      {"Down: backward", 500, 300, 0, 60, Script("200 down Down\n340 up Down\n"),
       [&](const M& m) {
         EXPECT_NEAR((at(m, 500).posX - 500 * One) / 65536.0, -120, 8);
         EXPECT_EQ(at(m, 500).posY, y0);
       }},
      {"Left: turns to smaller angles, banked while turning, level after", 100, 300, 0, 60,
       Script("200 down Left\n300 up Left\n"),
       [&](const M& m) {
         EXPECT_GT(at(m, 290).turnRate, 0);
         EXPECT_EQ(at(m, 450).turnRate, 0);
         int32_t turned = at(m, 450).heading - 1024 * One;  // wrapped below 0
         EXPECT_LT(turned, 0);
         EXPECT_NEAR(turned / 65536.0, -100 / 70.0 * 120, 15);  // 120 units a second
         EXPECT_EQ(at(m, 500).heading, at(m, 450).heading);
         EXPECT_EQ(at(m, 500).posX, x0);  // turning in place
       }},
      {"Right: turns to larger angles, the bank the other way", 100, 300, 0, 60,
       Script("200 down Right\n300 up Right\n"),
       [&](const M& m) {
         EXPECT_LT(at(m, 290).turnRate, 0);
         EXPECT_NEAR(at(m, 450).heading / 65536.0, 100 / 70.0 * 120, 15);
       }},
      {"Comma and Period: strafe left (rows down) and right", 100, 300, 0, 60,
       Script("200 down Comma\n300 up Comma\n400 down Period\n440 up Period\n"),
       [&](const M& m) {
         EXPECT_LT(at(m, 390).posY, y0 - 20 * One);
         EXPECT_GT(at(m, 590).posY, at(m, 390).posY);
         EXPECT_LT(at(m, 590).posY, y0);
         EXPECT_EQ(at(m, 590).posX, x0);
       }},
      {"Keypad plus and Page Up climb, keypad minus and Page Down descend", 100, 300, 0, 60,
       Script("200 down KpPlus\n240 up KpPlus\n280 down PageUp\n320 up PageUp\n"
              "380 down KpMinus\n420 up KpMinus\n450 down PageDown\n590 up PageDown\n"),
       [&](const M& m) {
         EXPECT_GT(at(m, 270).eye, eye0 + 30 * One);
         EXPECT_GT(at(m, 370).eye, at(m, 270).eye + 30 * One);
         EXPECT_LT(at(m, 440).eye, at(m, 370).eye - 30 * One);
         EXPECT_EQ(at(m, 590).eye, (FlatGround + GroundClearance) * One);
       }},
      {"Keypad 5 and Space stop at once", 100, 300, 0, 60,
       Script("200 down Up\n300 down Kp5\n330 up Kp5\n400 down Space\n430 up Space\n460 up Up\n"),
       [&](const M& m) {
         EXPECT_EQ(at(m, 330).posX, at(m, 303).posX);
         EXPECT_GT(at(m, 390).posX, at(m, 340).posX);
         EXPECT_EQ(at(m, 430).posX, at(m, 403).posX);
       }},
      {"P pauses and resumes; held keys fly on after", 100, 300, 0, 60,
       Script("200 down Up\n260 down P\n262 up P\n400 down P\n402 up P\n"),
       [&](const M& m) {
         EXPECT_TRUE(at(m, 300).paused);
         EXPECT_EQ(at(m, 399).posX, at(m, 264).posX);
         EXPECT_FALSE(at(m, 410).paused);
         EXPECT_GT(at(m, 420).posX, at(m, 405).posX);
       }},
      {"1, 2, 3: low, medium, high detail", 100, 300, 0, 60,
       Script("220 down Digit1\n222 up Digit1\n300 down Digit3\n302 up Digit3\n400 down Digit2\n402 up Digit2\n"),
       [&](const M& m) {
         EXPECT_EQ(at(m, 210).detail, 2);
         EXPECT_EQ(at(m, 250).detail, 4);
         EXPECT_EQ(at(m, 350).detail, 1);
         EXPECT_EQ(at(m, 450).detail, 2);
       }},
      {"W still changes the palette", 100, 300, 0, 60, Script("200 down W\n201 up W\n"),
       [&](const M& m) {
         EXPECT_EQ(at(m, 199).palette, 1);
         EXPECT_EQ(m.rbegin()->second.palette, 2);
       }},
      {"the mouse turns, flies along the heading and climbs, and is not overwritten", 100, 300, 0, 60,
       Script("200 mouse 40 0 0\n300 mouse 0 -10 0\n400 mouse 0 0 1\n402 mouse 0 0 0\n"),
       [&](const M& m) {
         EXPECT_EQ(at(m, 250).heading, 20 * One);  // half a unit a count
         EXPECT_GT(at(m, 350).posX, x0 + One / 2);  // 10 counts: about 0.66 cells
         EXPECT_GT(at(m, 350).posY, y0);  // heading 20 leans toward the rows
         EXPECT_GE(at(m, 450).eye, eye0 + 5 * One);
         EXPECT_EQ(at(m, 550).heading, 20 * One);
       }},
      {"over the wall the eye keeps its clearance", 520, 300, 0, 40, Script("200 down Up\n320 up Up\n"),
       [&](const M& m) {
         for (auto& [r, s] : m) {
           if (r < 200) continue;
           ASSERT_GE(s.eye, (Height(s.posX >> 16, s.posY >> 16) + GroundClearance) * One) << r;
         }
         EXPECT_GT(m.rbegin()->second.posX, 600 * One);
         EXPECT_GE(m.rbegin()->second.eye, (180 + GroundClearance) * One);
       }},
      {"over the mountain too", 200, 800, 0, 40, Script("200 down Up\n400 up Up\n"),
       [&](const M& m) {
         for (auto& [r, s] : m) {
           if (r < 200) continue;
           ASSERT_GE(s.eye, (Height(s.posX >> 16, s.posY >> 16) + GroundClearance) * One) << r;
         }
         EXPECT_GT(m.rbegin()->second.posX, 345 * One);
         EXPECT_GE(m.rbegin()->second.eye, (200 + GroundClearance) * One);
       }},
      {"across the map's edge the position wraps", 1000, 300, 0, 60, Script("200 down Up\n300 up Up\n"),
       [&](const M& m) {
         for (auto& [r, s] : m) {
           ASSERT_GE(s.posX, 0) << r;
           ASSERT_LT(s.posX, 1024 * One) << r;
         }
         EXPECT_LT(m.rbegin()->second.posX, 100 * One);
       }},
  };
  for (const FlightCase& c : cases) {
    SCOPED_TRACE(c.what);
    int exitCode = -1;
    std::map<uint64_t, Seen> seen = Fly(c, exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(seen.empty());
    ASSERT_LT(seen.begin()->first, 150u) << "the flight starts late";
    ASSERT_GE(seen.rbegin()->first, 600u) << "Esc ends the flight, nothing before it";
    c.check(seen);
  }
}

}  // namespace
