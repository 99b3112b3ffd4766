// Free flight (FLYOVER_FLIGHT=free) end to end, by frame hashes under the
// virtual clock: at rest it shows what path playback held at its first
// record shows; keys that fly away and back leave the same picture as never
// flying; pause holds the picture; only Esc ends it; path mode is as before.
#include "e2e/program_runner.h"

namespace {

using namespace e2e;

struct FreeFlightTest : ProgramTest {
  // The frame hashes of one run in virtual time.
  std::vector<std::string> Hashes(const char* program, const std::string& script, const std::string& flight,
                                  int frames = 50) {
    if (!fs::exists(dir / "roman-2.fnt")) StandardData(frames);
    Write(dir / "Flight1.Vox", FlightPath(frames));
    std::map<std::string, std::string> env = {{"FLYOVER_CAPTURE", (dir / "frames.sha256").string()},
                                              {"FLYOVER_FLIGHT", flight}};
    Outcome run = Start(program, {}, env, script);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return Lines(ReadAll(dir / "frames.sha256"));
  }
};

// Held during the text fade, after the keyboard handler is in: the path then
// stays at its first record from the first pass on.
constexpr const char* DownHeld = "1 down Down\n";
constexpr const char* Overlays = "200 down I\n260 up I\n280 down F1\n300 up F1\n";
constexpr const char* EscAt700 = "700 down Esc\n704 up Esc\n";  // through a pass that shows page 0

TEST_F(FreeFlightTest, AtRestItShowsThePathsFirstRecordAsDownHeldFromTheStartDoes) {
  for (const char* program : {FLYOVER200_PATH, FLYOVER400_PATH}) {
    SCOPED_TRACE(program);
    std::vector<std::string> held = Hashes(program, std::string(DownHeld) + Overlays + EscAt700, "path");
    std::vector<std::string> free = Hashes(program, std::string(Overlays) + EscAt700, "free");
    std::vector<std::string> played = Hashes(program, std::string(Overlays) + EscAt700, "path");
    ASSERT_GT(held.size(), 500u);
    EXPECT_EQ(free, held);
    // Not trivially so: the path played on moves the picture.
    size_t differing = 0;
    for (size_t i = 0; i < played.size() && i < held.size(); ++i) differing += played[i] != held[i];
    EXPECT_GT(differing, 20u);
  }
}

TEST_F(FreeFlightTest, FlyingAwayAndBackLeavesThePictureOfNeverFlying) {
  // Each pair of opposite keys held for the same time, each given time to
  // come to rest: the camera is back exactly where it started.
  struct Case { const char* what; const char* keys; };
  const std::vector<std::string> atRest = Hashes(FLYOVER200_PATH, EscAt700, "free");
  ASSERT_GT(atRest.size(), 600u);
  for (const Case& c : std::vector<Case>{
           {"forward and backward", "150 down Up\n210 up Up\n300 down Down\n360 up Down\n"},
           {"turn left and right", "150 down Left\n200 up Left\n300 down Right\n350 up Right\n"},
           {"strafe left and right", "150 down Comma\n200 up Comma\n300 down Period\n350 up Period\n"},
           {"climb and descend", "150 down PageUp\n190 up PageUp\n300 down PageDown\n340 up PageDown\n"},
           {"climb and descend on the keypad", "150 down KpPlus\n190 up KpPlus\n300 down KpMinus\n340 up KpMinus\n"},
           {"low detail and back to medium", "150 down Digit1\n152 up Digit1\n300 down Digit2\n302 up Digit2\n"},
           {"the mouse: turn and back, forward and back", "150 mouse 50 0 0\n200 mouse -50 0 0\n"
                                                          "250 mouse 0 -20 0\n300 mouse 0 20 0\n"}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> flown = Hashes(FLYOVER200_PATH, std::string(c.keys) + EscAt700, "free");
    ASSERT_EQ(flown.size(), atRest.size());
    size_t differing = 0;
    for (size_t i = 0; i < flown.size(); ++i) differing += flown[i] != atRest[i];
    EXPECT_GT(differing, 20u) << "the keys moved nothing";
    // From well after the last key on, frame for frame the same.
    for (size_t i = flown.size() - 150; i < flown.size(); ++i) ASSERT_EQ(flown[i], atRest[i]) << "frame " << i;
  }
}

TEST_F(FreeFlightTest, PauseHoldsThePictureWhileKeysAreHeld) {
  // Paused at retrace 150, Up held from 160, resumed at 400.
  std::vector<std::string> frames =
      Hashes(FLYOVER200_PATH, std::string("150 down P\n152 up P\n160 down Up\n400 down P\n402 up P\n") + EscAt700,
             "free");
  std::vector<std::string> atRest = Hashes(FLYOVER200_PATH, EscAt700, "free");
  ASSERT_EQ(frames.size(), atRest.size());
  size_t paused = 0;
  while (paused < frames.size() && frames[paused] == atRest[paused]) ++paused;
  ASSERT_LT(paused + 300, frames.size());
  // "Paused" on the picture, and nothing else changes for 240 retraces (a
  // frame a retrace once the loop is paced).
  for (size_t i = paused; i < paused + 240; ++i) ASSERT_EQ(frames[i], frames[paused]) << "frame " << i;
  EXPECT_NE(frames[paused + 300], frames[paused]) << "flies on after the pause";
}

// FLYOVER_FLIGHT as a DOS user types it, or in capitals: the same flight.
TEST_F(FreeFlightTest, TheFlightIsSpeltInAnyCaseWithBlanksAround) {
  const std::string keys = std::string("150 down Up\n250 up Up\n") + EscAt700;
  const std::vector<std::string> free = Hashes(FLYOVER200_PATH, keys, "free");
  const std::vector<std::string> path = Hashes(FLYOVER200_PATH, keys, "path");
  ASSERT_NE(free, path);
  struct Case { const char* value; const std::vector<std::string>* frames; };  // nullptr: refused
  for (const Case& c : {Case{"FREE", &free}, Case{"Free ", &free}, Case{"\tfree", &free}, Case{" PATH", &path},
                        Case{"Path\t", &path}, Case{"fr ee", nullptr}, Case{"free\r", nullptr},
                        Case{"freeflight", nullptr}}) {
    SCOPED_TRACE(std::string("FLYOVER_FLIGHT=\"") + c.value + "\"");
    if (c.frames != nullptr) {
      EXPECT_TRUE(Hashes(FLYOVER200_PATH, keys, c.value) == *c.frames);
      continue;
    }
    Outcome run = Start(FLYOVER200_PATH, {}, {{"FLYOVER_FLIGHT", c.value}}, keys);
    EXPECT_EQ(run.exitCode, 78);
    EXPECT_EQ(run.err.rfind("flyover: bad host setting FLYOVER_FLIGHT=\"", 0), 0u) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  }
}

// Up held over flat ground at a steep ridge (rising 11 a cell to 240), over
// it and beyond: the eye climbs in time, so every frame keeps sky at its
// top across its whole width. Before, the eye met the ridge at its
// clearance over the cell under it and the picture filled with the ridge's
// nearest cells, a wall of a colour or two.
TEST_F(FreeFlightTest, FlyingAtASteepRidgeKeepsTheSkyInEveryFrame) {
  Write(dir / "landtop.bm", Map(1024, 1024, 1024, [](int x, int) {
          return uint8_t(x < 500 ? 20 : x < 600 ? std::min(240, 20 + 11 * (x - 500)) : 20);
        }));
  Write(dir / "landgnd.bm", Map(1024, 1024, 1024, [](int x, int y) { return uint8_t(101 + (x / 8 + y / 8) % 150); }));
  fs::copy_file(FONT_PATH, dir / "roman-2.fnt");
  // The start, low over the flat ground, level, the horizon at row 104 as
  // in the shipped flight.
  Write(dir / "Flight1.Vox", Le32(200 << 16) + Le32(300 << 16) + Le32(0) + Le32(28 << 16) + Le32(0) + Le32(103 << 16));
  for (const char* program : {FLYOVER200_PATH, FLYOVER400_PATH}) {
    SCOPED_TRACE(program);
    fs::remove_all(dir / "cap");
    Outcome run = Start(program, {}, {{"FLYOVER_FLIGHT", "free"}}, "150 down Up\n850 down Esc\n854 up Esc\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<fs::path> frames = run.Frames();
    // Up to the closing sequence, which takes the picture off the screen.
    ASSERT_GT(frames.size(), 700u);
    frames.resize(frames.size() - ClosingFrames);
    int faced = 0;  // frames in which the ridge stands across the picture
    for (const fs::path& f : frames) {
      IndexedPng png = ReadIndexedPng(f.string());
      ASSERT_TRUE(png.ok) << f;
      // Row 16, just under the credit line: sky (colour 1) all across.
      for (int x = 0; x < png.width; ++x) ASSERT_EQ(png.At(x, 16), 1) << f.filename() << " column " << x;
      // Row 50, half way down to the horizon: the ridge all across.
      int ground = 0;
      for (int x = 0; x < png.width; ++x) ground += png.At(x, 50) != 1;
      faced += ground == png.width;
    }
    EXPECT_GT(faced, 20) << "the flight never came near the ridge";
  }
}

TEST_F(FreeFlightTest, OnlyEscEndsItAndPathModeIsAsBefore) {
  // A path of one record ends path playback after a fifth of a second; a free
  // flight over it runs until Esc.
  std::vector<std::string> free = Hashes(FLYOVER200_PATH, EscAt700, "free", 1);
  std::vector<std::string> path = Hashes(FLYOVER200_PATH, EscAt700, "path", 1);
  EXPECT_GT(free.size(), 600u);
  EXPECT_LT(path.size(), 250u);
  // FLYOVER_FLIGHT=path is the default, frame for frame.
  std::vector<std::string> unset = Hashes(FLYOVER200_PATH, std::string(Overlays) + "300 down Up\n340 up Up\n", "", 200);
  std::vector<std::string> named =
      Hashes(FLYOVER200_PATH, std::string(Overlays) + "300 down Up\n340 up Up\n", "path", 200);
  EXPECT_EQ(named, unset);
}

}  // namespace
