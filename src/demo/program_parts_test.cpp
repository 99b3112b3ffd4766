// Pieces of the program that are easiest to check on their own: the report
// texts of the sequence, the frame rate limit and retrace pacing, the
// playback clock under the arrow keys, the panel texts and the drop steps.
#include <gtest/gtest.h>

#include "demo/demo.h"
#include "demo/terrainpalette.h"
#include "input/input.h"
#include "modex/modex.h"
#include "profile/profile.h"
#include "render/render.h"
#include "support/testmachine.h"

namespace {

using namespace demo;

TEST(Sequence, VersionAndCapacityTexts) {
  struct Case { uint8_t major, minor; const char* text; };
  for (const Case& c : std::vector<Case>{{0x03, 0x00, "3.0"}, {0x02, 0x00, "2.0"}, {0x03, 0x95, "3.95"},
                                        {0x03, 0x10, "3.1"}, {0x10, 0x00, "10.0"}}) {
    EXPECT_EQ(XmsVersionText(c.major, c.minor), c.text);
  }
  EXPECT_EQ(CapacityLine(13000 * 1024 / 24), "Maximum number of frames: 554666 = 2 hours, 12 minutes, 3 seconds.");
  EXPECT_EQ(CapacityLine(0), "Maximum number of frames: 0 = 0 hours, 0 minutes, 0 seconds.");
}

struct LoopTest : testing_pc::MachineTest {
  void SetUp() override {
    MachineTest::SetUp();
    modex::ModexInit();
    modex::SetPlanarMode(200, 40);
    Fps = SmoothFps = 35.0f;
    RetraceSync = SyncHold = false;
    LastStamp = 1000;
    PlaybackClock = 0;
    std::fill(std::begin(input::KeyTable), std::end(input::KeyTable), false);
  }
};

TEST_F(LoopTest, FrameRateIsLimitedToOneAndAHalfTimesEitherWay) {
  MeasureFrame(1000 + pc::PitInputHz / 10);  // a pass of 10 frames per second
  EXPECT_NEAR(Fps, 35.0f / 1.5f, 1e-4);
  EXPECT_EQ(SmoothFps, Fps);

  Fps = SmoothFps = 11000.0f;
  MeasureFrame(1000 + 40);  // shorter than 100 counts: counted as 100
  EXPECT_EQ(FrameTime, MinFrameTime);
  EXPECT_NEAR(Fps, 11931.82f, 0.01f);

  Fps = SmoothFps = 20000.0f;
  MeasureFrame(1000 - 5000);  // a stamp behind the last one is small too
  EXPECT_EQ(FrameTime, MinFrameTime);
}

TEST_F(LoopTest, PacingSwitchesOnAboveAndOffBelowItsThresholds) {
  // 80 fps measured from 70: pacing on (and the next decision skipped).
  Fps = SmoothFps = 70.0f;
  MeasureFrame(1000 + pc::PitInputHz / 80);
  EXPECT_TRUE(RetraceSync);
  EXPECT_TRUE(SyncHold);
  // The held decision: even a slow pass changes nothing.
  LastStamp = 1000;
  MeasureFrame(1000 + pc::PitInputHz / 40);
  EXPECT_TRUE(RetraceSync);
  EXPECT_FALSE(SyncHold);
  // Below 52.5 fps: pacing off.
  LastStamp = 1000;
  Fps = SmoothFps = 52.0f;
  MeasureFrame(1000 + pc::PitInputHz / 50);
  EXPECT_FALSE(RetraceSync);
  // 73 fps is not above 73.5: no pacing.
  LastStamp = 1000;
  Fps = SmoothFps = 73.0f;
  MeasureFrame(1000 + pc::PitInputHz / 73);
  EXPECT_FALSE(RetraceSync);
}

TEST_F(LoopTest, ArrowKeysScalePlaybackAndTheClockNeverGoesNegative) {
  struct Case { std::vector<uint8_t> keys; int64_t start, expected; };
  const int64_t t = 1000;
  for (const Case& c : std::vector<Case>{{{}, 0, t},
                                        {{72}, 0, 4 * t},
                                        {{77}, 0, 2 * t},
                                        {{75}, 5 * t, 4 * t},
                                        {{80}, 5 * t, t},
                                        {{80}, 0, 0},
                                        {{75, 77}, 7 * t, 7 * t},
                                        {{72, 77}, 0, 5 * t}}) {
    std::fill(std::begin(input::KeyTable), std::end(input::KeyTable), false);
    for (uint8_t k : c.keys) input::KeyTable[k] = true;
    FrameTime = static_cast<int32_t>(t);
    PlaybackClock = c.start;
    AdvancePlaybackClock();
    EXPECT_EQ(PlaybackClock, c.expected) << c.keys.size();
  }
  // Past 2^31 counts (about 30 minutes) the clock goes on instead of wrapping.
  std::fill(std::begin(input::KeyTable), std::end(input::KeyTable), false);
  PlaybackClock = 2147483000;
  FrameTime = 17045;
  AdvancePlaybackClock();
  EXPECT_EQ(PlaybackClock, 2147483000LL + 17045);
}

TEST_F(LoopTest, InfoPanelTexts) {
  render::EyeHeight = 236 * 65536;
  render::Heading = 512 * 65536;
  render::PosX = -12 * 65536 - 32768;
  render::PosY = 1000 * 65536;
  render::DetailLevel = 2;
  PaletteIndex = 1;
  MinH = 255;
  MaxH = 0;
  std::vector<PanelLine> lines = InfoPanelLines(0, 70.0f);
  std::vector<PanelLine> expected = {
      {1, 16, "YHeight: 236.0"},
      {1, 32, "YAngle: 180.0\xF8"},
      {1, 48, "XPos: -12.5"},
      {1, 64, "YPos: 1000.0"},
      {1, 80, "SPage: 0"},
      {1, 96, "MinH: 255"},
      {1, 112, "MaxH: 0"},
      {1, 128, "Detail:  Med"},
      {1, 144, "FPS:  70.0"},
      {1, 160, "SPF: 0.014"},
      {1, 176, "Vert Exag: 16383 = 200 row"},
      {35, 16, "Res: 320*200"},
      {35, 32, "Horizon: 0 =   0%"},
      {35, 48, "FOV:  90.0\xF8"},
      {35, 64, "Palette: 1 of 3"},
      {35, 80, "VR Rate: 70Hz"},
      {35, 96, "Pic Mode OFF"},
      {35, 112, "Depth Scan Res: 31"},
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].column, expected[i].column) << i;
    EXPECT_EQ(lines[i].rowOffset, expected[i].rowOffset) << i;
    EXPECT_EQ(lines[i].text, expected[i].text) << i;
  }
  render::DetailLevel = 1;
  EXPECT_EQ(InfoPanelLines(0, 70.0f)[7].text, "Detail:  High");
  render::DetailLevel = 4;
  EXPECT_EQ(InfoPanelLines(0, 70.0f)[7].text, "Detail:  Low");
}

TEST(Closing, DropOffsetsOfTheProfile) {
  // This test binary carries the 320 x 200 profile: d^2 / 16.
  struct Case { int32_t d, offset; };
  for (const Case& c : std::vector<Case>{{1, 0}, {3, 0}, {4, 1}, {8, 4}, {40, 100}, {56, 196}, {57, 203}}) {
    EXPECT_EQ(DropOffsetAt(c.d), c.offset) << c.d;
  }
  EXPECT_EQ(profile::DropFactor, 200);
}

TEST(Credit, FitsBetweenItsColumnAndTheRightEdge) { EXPECT_LE(std::string(CreditLine).size(), 38u); }

}  // namespace
