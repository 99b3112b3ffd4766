// The flight path store: what loading reports and copies (whole records
// only, clipped to the block), the clock-to-record mapping at its borders,
// the horizon offset, and an empty path that leaves the camera alone.
#include "demo/flightpath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "filesearch/filesearch.h"
#include "pc/rtl.h"
#include "render/render.h"
#include "support/testmachine.h"

namespace {

using namespace demo;

// Fill byte written over the whole block before each load, so that FirstTouchedByteFromEnd can
// tell how far loading wrote.
constexpr uint8_t Untouched = 0xA5;

// Record i of a test path: every field different and recognisable.
FlightFrame Record(int32_t i) {
  // Each field is a different function of i, so a record stored at the wrong offset or a field
  // stored in the wrong slot fails the memcmp of the load test.
  return FlightFrame{i * 65536 + 1, -i * 65536 - 2, i * 1000 + 3, (100 + i) * 65536 + 4, i - 5, i * 7 - 6};
}

// Builds the file image: the records back to back in their 24-byte layout, then extraBytes of a
// filler tail. The tests keep that tail under 24 bytes (23, 5), so the loader has to drop it as a
// partial record.
std::string PathFile(int32_t records, size_t extraBytes = 0) {
  std::string bytes;
  for (int32_t i = 0; i < records; ++i) {
    FlightFrame f = Record(i);
    bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
  }
  bytes.append(extraBytes, '\x7F');
  return bytes;
}

class FlightPathTest : public ::testing::Test {
 protected:
  std::string dir;
  std::filesystem::path oldCwd = std::filesystem::current_path();
  uint32_t blockBytes = 0;

  // The program path names a file in the temp dir, and the working directory is moved there too. A
  // file written to dir can therefore be found either way.
  void SetUp() override {
    dir = testing_pc::TempDir();
    testing_pc::BootForTest({}, {dir + "/flyover200"});
    filesearch::FileSearchInit();
    std::filesystem::current_path(dir);
    FlightBase = testing_pc::LockedExtendedBlock(64);
    ASSERT_NE(FlightBase, 0u);
    blockBytes = 64 * 1024;
    std::memset(pc::LinearBase() + FlightBase, Untouched, blockBytes);
    // 65536 / 24 = 2730 whole records; the 16 bytes left over are never counted.
    FlightCapacity = static_cast<int32_t>(blockBytes / 24);
    FrameCount = 0;
    PathFrame = 0;
  }
  // Restores the working directory that SetUp and some tests change, so that later tests start
  // from where they expect.
  void TearDown() override { std::filesystem::current_path(oldCwd); }

  void Load(const std::string& name) {
    filesearch::DataFileName = name;
    LoadFlightPath();
  }
  void SetCamera(int32_t v) {
    render::PosX = render::PosY = render::Heading = render::EyeHeight = render::TurnRate = render::Horizon = v;
  }
  // The camera must hold record i, with the horizon offset applied.
  void ExpectCameraHolds(int32_t i) {
    FlightFrame f = Record(i);
    EXPECT_EQ(render::PosX, f.PosX);
    EXPECT_EQ(render::PosY, f.PosY);
    EXPECT_EQ(render::Heading, f.Heading);
    EXPECT_EQ(render::EyeHeight, f.EyeHeight);
    EXPECT_EQ(render::TurnRate, f.TurnRate);
    // Horizon is stored as an offset from 1.0 in Fixed16, so 65536 is added back.
    EXPECT_EQ(render::Horizon, f.HorizonDelta + 65536);
  }
  // Counts back from the block's end over fill bytes. The result is the offset just past the last
  // written byte, or 0 if loading wrote nothing. For 100 records it is 2400.
  size_t FirstTouchedByteFromEnd() const {
    const uint8_t* block = pc::LinearBase() + FlightBase;
    size_t n = blockBytes;
    while (n > 0 && block[n - 1] == Untouched) --n;
    return n;
  }
};

TEST_F(FlightPathTest, LoadsWholeRecordsAndReportsThem) {
  struct Case {
    int32_t records;
    size_t extraBytes;
    int32_t frames;
    const char* sizeLine;
  };
  for (Case c : {Case{100, 0, 100, "100 frames = 2400 bytes = 2.3 Kbytes."},
                 Case{100, 23, 100, "100 frames = 2400 bytes = 2.3 Kbytes."},
                 Case{0, 23, 0, "0 frames = 0 bytes = 0.0 Kbytes."}, Case{0, 0, 0, "0 frames = 0 bytes = 0.0 Kbytes."},
                 Case{1, 0, 1, "1 frames = 24 bytes = 0.0 Kbytes."},
                 Case{2048, 5, 2048, "2048 frames = 49152 bytes = 48.0 Kbytes."}}) {
    // Each case calls SetUp and TearDown itself. This gives it a fresh machine, a refilled block
    // and an empty console.
    SetUp();
    testing_pc::WriteFile(dir + "/path.vox", PathFile(c.records, c.extraBytes));
    Load("path.vox");
    EXPECT_EQ(FrameCount, c.frames);
    // The size line works from whole records only. 100 records give 2400 bytes, 2400 / 1024 =
    // 2.34, printed as "2.3". A single record gives 24 bytes, printed as "0.0".
    EXPECT_EQ(testing_pc::Console(), "Loading " + std::to_string(c.frames) +
                                         " frames of flight path info from PATH.VOX...\n" + c.sizeLine + "\n");
    for (int32_t i = 0; i < c.frames; ++i) {
      FlightFrame stored, expected = Record(i);
      std::memcpy(&stored, pc::LinearBase() + FlightBase + 24 * i, sizeof stored);
      ASSERT_EQ(std::memcmp(&stored, &expected, sizeof stored), 0) << "record " << i;
    }
    EXPECT_EQ(FirstTouchedByteFromEnd(), static_cast<size_t>(c.frames) * 24) << "only the loaded records are written";
    TearDown();
  }
}

TEST_F(FlightPathTest, MoreRecordsThanTheBlockHoldsAreClipped) {
  // Capacity well below the file's 100 records. Loading must stop at 10 records, which is 240
  // bytes, and report that clipped count.
  FlightCapacity = 10;
  testing_pc::WriteFile(dir + "/long.vox", PathFile(100));
  Load("long.vox");
  EXPECT_EQ(FrameCount, 10);
  EXPECT_NE(testing_pc::Console().find("\n10 frames = 240 bytes = 0.2 Kbytes.\n"), std::string::npos)
      << testing_pc::Console();
  EXPECT_EQ(FirstTouchedByteFromEnd(), 240u);
}

TEST_F(FlightPathTest, FoundPathWithItsDirectoryIsShownUpperCased) {
  // Not in the current directory, but beside the program.
  std::string elsewhere = testing_pc::TempDir();
  // A fresh working directory means the file can be found only beside the program. DataFileName is
  // then rewritten to that full path.
  std::filesystem::current_path(elsewhere);
  testing_pc::WriteFile(dir + "/Trip.vox", PathFile(3));
  Load("Trip.vox");
  EXPECT_EQ(FrameCount, 3);
  EXPECT_EQ(filesearch::DataFileName, dir + "/Trip.vox");
  EXPECT_NE(testing_pc::Console().find("from " + filesearch::UpperCase(dir) + "/TRIP.VOX...\n"), std::string::npos)
      << testing_pc::Console();
}

TEST_F(FlightPathTest, MissingPathStopsWithTheNameLookedUp) {
  int code = testing_pc::ExitCodeOf([&] { Load("nosuchflight-q7.vox"); });
  EXPECT_EQ(code, 1);
  // The missing name is reported upper-cased, and the block is left untouched.
  EXPECT_EQ(testing_pc::Console(), "Prestored flight path not found (NOSUCHFLIGHT-Q7.VOX).\n");
  EXPECT_EQ(FirstTouchedByteFromEnd(), 0u);
}

TEST_F(FlightPathTest, ClockSelectsRecordAndClampsAtBothEnds) {
  testing_pc::WriteFile(dir + "/path.vox", PathFile(100));
  Load("path.vox");
  const int32_t n = FrameCount;
  struct Case {
    int32_t clock;
    int32_t record;
    bool ended;
  };
  // Records change at each multiple of 17045. With n = 100, clock 17045 * n maps to record 100,
  // which is past the end, so it plays record 99 and reports the path as ended. A negative clock
  // is clamped to record 0 and does not count as ended.
  for (Case c : {Case{0, 0, false}, Case{17044, 0, false}, Case{17045, 1, false}, Case{17045 * 50 + 3, 50, false},
                 Case{17045 * n - 1, n - 1, false}, Case{17045 * n, n - 1, true}, Case{17045 * n + 1, n - 1, true},
                 Case{INT32_MAX, n - 1, true}, Case{-1, 0, false}, Case{-17045, 0, false},
                 Case{-17045 * 1000, 0, false}, Case{INT32_MIN, 0, false}}) {
    // The camera is preset to a value no record holds, so each field must be written by
    // ApplyPathFrame.
    SetCamera(0x11111111);
    ApplyPathFrame(c.clock);
    EXPECT_EQ(PathFrame, c.record) << "clock " << c.clock;
    ExpectCameraHolds(c.record);
    EXPECT_EQ(PathEnded(c.clock), c.ended) << "clock " << c.clock;
  }
}

TEST_F(FlightPathTest, HorizonIsTheStoredDeltaPlusOne) {
  struct Case {
    int32_t delta;
    int32_t horizon;
  };
  // The last case wraps: INT32_MAX + 65536 comes out as INT32_MIN + 65535.
  for (Case c : {Case{0, 65536}, Case{-65536, 0}, Case{100 << 16, 101 << 16}, Case{INT32_MAX, INT32_MIN + 65535}}) {
    // Offset 20 is HorizonDelta of record 0. With FrameCount set to 1, clock 0 selects that
    // record.
    flatmem::PokeLong(FlightBase + 20, static_cast<uint32_t>(c.delta));
    FrameCount = 1;
    ApplyPathFrame(0);
    EXPECT_EQ(render::Horizon, c.horizon) << c.delta;
  }
}

TEST_F(FlightPathTest, EmptyPathLeavesTheCameraAloneAndHasEnded) {
  // A 23-byte file holds no whole record, so FrameCount is 0.
  testing_pc::WriteFile(dir + "/short.vox", std::string(23, '\x01'));
  Load("short.vox");
  ASSERT_EQ(FrameCount, 0);
  for (int32_t clock : {0, 17045, -5, INT32_MAX}) {
    SetCamera(0x5A5A5A5A);
    ApplyPathFrame(clock);
    EXPECT_EQ(render::PosX, 0x5A5A5A5A);
    EXPECT_EQ(render::PosY, 0x5A5A5A5A);
    EXPECT_EQ(render::Heading, 0x5A5A5A5A);
    EXPECT_EQ(render::EyeHeight, 0x5A5A5A5A);
    EXPECT_EQ(render::TurnRate, 0x5A5A5A5A);
    EXPECT_EQ(render::Horizon, 0x5A5A5A5A);
  }
  // With no records, even clock 0 already lies past the last one.
  for (int32_t clock : {0, 1, 17045, INT32_MAX}) EXPECT_TRUE(PathEnded(clock)) << clock;
}

}  // namespace
