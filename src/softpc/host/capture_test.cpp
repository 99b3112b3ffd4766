// The capture back end end to end: frames a program shows in a planar mode
// come out as indexed PNGs or as a video, and every way the output can fail
// ends the run with exit code 74 and leaves no half file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "softpc/devices.h"
#include "softpc/host/backend.h"
#include "screen/png_decode.h"
#include "support/testmachine.h"

namespace {

namespace fs = std::filesystem;
using testing_screen::ReadIndexedPng;

void SetUnchained(bool fourHundredLines) { testing_pc::SetUnchainedMode(fourHundredLines ? 0 : -1); }

void WaitRetrace() {
  while (pc::InByte(0x3DA) & 0x08) {
  }
  while (!(pc::InByte(0x3DA) & 0x08)) {
  }
}

void SetDac(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
  pc::OutByte(0x3C8, index);
  pc::OutByte(0x3C9, r);
  pc::OutByte(0x3C9, g);
  pc::OutByte(0x3C9, b);
}

// Vertical bars: pixel x of every line has colour 1 + (x / 80) + base.
void DrawBars(uint8_t base) {
  for (int plane = 0; plane < 4; ++plane) {
    pc::OutWord(0x3C4, static_cast<uint16_t>(((1 << plane) << 8) | 0x02));
    for (uint16_t offset = 0; offset < 32000; ++offset) {
      int x = (offset % 80) * 4 + plane;
      pc::StoreVideo8(offset, static_cast<uint8_t>(1 + x / 80 + base));
    }
  }
}

softpc::Config CaptureTo(const std::string& target) {
  softpc::Config config;
  config.capture = target;
  return config;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PngCapture, WritesOnePaletteImagePerPlanarFrame) {
  std::string dir = testing_pc::TempDir() + "/frames/";
  testing_pc::BootForTest(CaptureTo(dir));
  WaitRetrace();  // text mode: not part of the recording
  SetUnchained(false);
  SetDac(1, 63, 32, 1);
  SetDac(2, 0, 0, 0);
  SetDac(3, 21, 42, 63);
  DrawBars(0);
  pc::OutWord(0x3D4, 0x7D0C);  // show from line 400: rows of the second half
  pc::OutWord(0x3D4, 0x000D);
  pc::OutWord(0x3C4, 0x0102);
  pc::StoreVideo8(32000 + 80 * 3, 0x77);  // pixel (0, 3) of the shown page
  WaitRetrace();
  SetDac(1, 0, 0, 0);
  WaitRetrace();

  ASSERT_EQ(Listing(dir), (std::vector<std::string>{"frame-000000.png", "frame-000001.png"}));
  auto png = ReadIndexedPng(dir + "frame-000000.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 320);
  EXPECT_EQ(png.height, 200);
  ASSERT_EQ(png.palette.size(), 256u);
  // 6-bit DAC values widened with their top bits: 63 -> 255, 32 -> 130.
  EXPECT_EQ(png.palette[1], (std::array<uint8_t, 3>{255, 130, 4}));
  EXPECT_EQ(png.palette[3], (std::array<uint8_t, 3>{85, 170, 255}));
  EXPECT_EQ(png.ppuX, 6u);  // 5:6 pixels fill a 4:3 screen
  EXPECT_EQ(png.ppuY, 5u);
  EXPECT_EQ(png.At(0, 3), 0x77);
  EXPECT_EQ(png.At(1, 0), 0);  // lines 400+ were never drawn
  EXPECT_EQ(ReadIndexedPng(dir + "frame-000001.png").palette[1], (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(PngCapture, FourHundredLinesAreNotDoubledAndKeepTheirShape) {
  std::string dir = testing_pc::TempDir();
  testing_pc::BootForTest(CaptureTo(dir));
  SetUnchained(true);
  DrawBars(0);
  WaitRetrace();
  auto png = ReadIndexedPng(dir + "/frame-000000.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.height, 400);
  EXPECT_EQ(png.ppuX, 3u);
  EXPECT_EQ(png.ppuY, 5u);
  EXPECT_EQ(png.At(319, 399), 4);
}

// Refused when the machine starts, before anything is recorded; a file
// target that is a directory would otherwise fail only at its rename.
// A frame directory holds one recording: the frames of an earlier, longer
// one go when the new one has its first frame; other files stay, and a run
// that shows no graphics leaves the earlier frames be.
TEST(PngCapture, NewRecordingReplacesTheFramesOfAnEarlierOne) {
  std::string dir = testing_pc::TempDir() + "/";
  char name[32];
  for (int i = 0; i < 12; ++i) {
    std::snprintf(name, sizeof name, "frame-%06d.png", i);
    testing_pc::WriteFile(dir + name, "earlier");
  }
  for (const char* other : {"frame-1234567.png", "frame-000099.png.part", "frame-7.png", "notes.txt",
                            "frame-000003.jpg"}) {
    testing_pc::WriteFile(dir + other, "x");
  }
  const std::vector<std::string> untouched = Listing(dir);
  testing::internal::CaptureStderr();
  testing_pc::ExitCodeOf([&] {
    testing_pc::BootForTest(CaptureTo(dir));
    WaitRetrace();  // text only
    softpc::Terminate(0);
  });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Listing(dir), untouched);

  testing::internal::CaptureStderr();
  testing_pc::ExitCodeOf([&] {
    testing_pc::BootForTest(CaptureTo(dir));
    SetUnchained(false);
    WaitRetrace();
    WaitRetrace();
    softpc::Terminate(0);
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "frame-000003.jpg",
                                                    "frame-7.png", "notes.txt"}));
  EXPECT_TRUE(ReadIndexedPng(dir + "frame-000001.png").ok);
  EXPECT_NE(err.find("recorded 2 frames"), std::string::npos) << err;
}

TEST(PngCapture, UnusableTargetsStopWithExitCode74) {
  std::string existingFile = testing_pc::TempDir() + "/plain";
  testing_pc::WriteFile(existingFile, "x");
  std::string directories = testing_pc::TempDir();
  for (const char* name : {"/d.mp4", "/d.mkv", "/d.sha256"}) fs::create_directory(directories + name);
  for (const std::string& target : {testing_pc::TempDir() + "/missing", existingFile, std::string("/proc/no/such/"),
                                    directories + "/d.mp4", directories + "/d.mkv", directories + "/d.sha256"}) {
    testing::internal::CaptureStderr();
    int code = testing_pc::ExitCodeOf([&] { testing_pc::BootForTest(CaptureTo(target)); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 74) << target;
    EXPECT_NE(err.find(target), std::string::npos) << err;
  }
}

TEST(VideoCapture, MissingFfmpegIsAnErrorAtStart) {
  std::string oldPath = std::getenv("PATH");
  setenv("PATH", testing_pc::TempDir().c_str(), 1);
  testing::internal::CaptureStderr();
  int code = testing_pc::ExitCodeOf([] { testing_pc::BootForTest(CaptureTo(testing_pc::TempDir() + "/x.mp4")); });
  std::string err = testing::internal::GetCapturedStderr();
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(code, 74);
  EXPECT_NE(err.find("ffmpeg"), std::string::npos) << err;
}

// An ffmpeg that dies at once: the broken pipe or its exit status is an
// error, told in one line of ours (after ffmpeg's own), and no file is
// left under the target name.
TEST(VideoCapture, DyingFfmpegStopsTheRunAndLeavesNoFile) {
  std::string bin = testing_pc::TempDir();
  testing_pc::WriteFile(bin + "/ffmpeg", "#!/bin/sh\necho 'ffmpeg: no such thing' >&2\nexit 3\n");
  ::chmod((bin + "/ffmpeg").c_str(), 0755);
  std::string oldPath = std::getenv("PATH");
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  std::string target = testing_pc::TempDir() + "/x.mp4";
  testing::internal::CaptureStderr();
  int code = testing_pc::ExitCodeOf([&] {
    testing_pc::BootForTest(CaptureTo(target));
    SetUnchained(false);
    for (int i = 0; i < 50; ++i) WaitRetrace();
    softpc::Terminate(0);
  });
  std::string err = testing::internal::GetCapturedStderr();
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(code, 74);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".part"));
  EXPECT_NE(err.find(target), std::string::npos) << err;
  size_t ours = 0;
  for (size_t at = err.find("flyover: "); at != std::string::npos; at = err.find("flyover: ", at + 1)) ++ours;
  EXPECT_EQ(ours, 1u) << err;
}

// Whatever a file is called, ffmpeg takes it as a file: a name that begins
// with '-' is not an option, one with ':' not a protocol, '%' not a
// pattern of frame numbers.
TEST(VideoCapture, AnyFileNameRecords) {
  std::string dir = testing_pc::TempDir();
  fs::path oldCwd = fs::current_path();
  fs::current_path(dir);
  for (std::string target : {"-flight.mp4", "take2:final.mp4", "pipe:1.mkv", "file:x.webm", "100%d.gif",
                             "-sub/x.mkv"}) {
    SCOPED_TRACE(target);
    fs::create_directory("-sub");
    testing::internal::CaptureStderr();
    int code = testing_pc::ExitCodeOf([&] {
      testing_pc::BootForTest(CaptureTo(target));
      SetUnchained(false);
      for (int i = 0; i < 3; ++i) WaitRetrace();
      softpc::Terminate(0);
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0) << err;
    EXPECT_GT(fs::exists(target) ? fs::file_size(target) : 0, 0u) << err;
    EXPECT_FALSE(fs::exists(target + ".part"));
    EXPECT_NE(err.find("flyover: recorded "), std::string::npos) << err;
  }
  fs::current_path(oldCwd);
}

// Lossless video: decoded again, each VGA pixel is its DAC colour, one video
// frame per retrace.
TEST(VideoCapture, LosslessVideoHoldsEveryFrameAndPixel) {
  std::string dir = testing_pc::TempDir();
  std::string target = dir + "/flight.mkv";
  testing::internal::CaptureStderr();
  int code = testing_pc::ExitCodeOf([&] {
    testing_pc::BootForTest(CaptureTo(target));
    SetUnchained(false);
    SetDac(1, 63, 0, 0);
    SetDac(2, 0, 63, 0);
    SetDac(3, 0, 0, 63);
    SetDac(4, 32, 32, 32);
    SetDac(5, 63, 63, 63);
    DrawBars(0);
    WaitRetrace();
    DrawBars(1);
    WaitRetrace();
    WaitRetrace();
    softpc::Terminate(0);
  });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(code, 0) << err;
  ASSERT_TRUE(fs::exists(target)) << err;
  EXPECT_FALSE(fs::exists(target + ".part"));

  std::string raw = dir + "/frames.rgb";
  std::string command = "ffmpeg -loglevel error -i " + target + " -f rawvideo -pix_fmt rgb24 " + raw;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(raw, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frameBytes = 320 * 200 * 3;
  ASSERT_EQ(bytes.size(), 3 * frameBytes);
  auto at = [&](int frame, int x, int y) {
    const uint8_t* p = &bytes[frame * frameBytes + (static_cast<size_t>(y) * 320 + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Bar 0 (colour 1 = red) ends at x 79.
  EXPECT_EQ(at(0, 0, 0), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(at(0, 79, 199), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(at(0, 80, 0), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(at(1, 0, 100), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(at(2, 319, 5), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(at(2, 239, 5), (std::array<int, 3>{130, 130, 130}));
}

TEST(AutoDisplay, WithoutADisplayRecordsInVirtualTime) {
  std::string dir = testing_pc::TempDir();
  fs::path oldCwd = fs::current_path();
  fs::current_path(dir);
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  testing_pc::BootForTest();  // installs the throwing stop hook
  testing::internal::CaptureStderr();
  softpc::Boot(softpc::Config{}, {"/somewhere/flyover400"});
  bool virtualTime = softpc::clock::IsVirtual();
  int code = testing_pc::ExitCodeOf([] { softpc::Terminate(0); });
  std::string err = testing::internal::GetCapturedStderr();
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  fs::current_path(oldCwd);
  EXPECT_TRUE(virtualTime);
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find("flyover400.mp4"), std::string::npos) << err;
  // Nothing was shown in graphics: no empty video is left.
  EXPECT_FALSE(fs::exists(dir + "/flyover400.mp4"));
}

// The progress line never wraps: at any width it is shorter than the
// terminal, with the longest wording that fits, and where the flight stands
// is the last thing to go.
TEST(RecordingProgress, LineFitsTheTerminal) {
  softpc::host::ProgressState state;
  state.frames = 1234;
  state.speed = 9.87;
  state.flight = true;
  state.playedSeconds = 17.6;
  state.lengthSeconds = 135.0;
  state.leftSeconds = 12.4;
  const std::string target = "/home/someone/videos/a rather long directory name/flight.mp4";
  struct Case {
    int columns;
    const char* expected;
  };
  for (Case c : {
           Case{200, "flyover: recording /home/someone/videos/a rather long directory name/flight.mp4: 17.6 s of 135.0 s "
                     "of flight, 1234 frames, 9.9x real time, 12 s left"},
           Case{120, "flyover: recording flight.mp4: 17.6 s of 135.0 s of flight, 1234 frames, 9.9x real time, 12 s left"},
           Case{80, "recording flight.mp4: 17.6/135.0 s, 1234 frames, 9.9x, 12 s left"},
           Case{60, "recording flight.mp4: 17.6/135.0 s, 9.9x, 12 s left"},
           Case{50, "recording flight.mp4: 17.6/135.0 s, 12 s left"},
           Case{40, "flight.mp4: 17.6/135.0 s, 12 s left"},
           Case{30, "17.6/135.0 s, 12 s left"},
           Case{20, "17.6/135.0 s"},
           Case{8, "17.6/13"},
           Case{0, "1"},
       }) {
    std::string line = softpc::host::ProgressLine(target, state, c.columns);
    EXPECT_EQ(line, c.expected) << c.columns;
    EXPECT_LT(static_cast<int>(line.size()), std::max(c.columns, 2)) << c.columns;
  }
  // A file name may hold a line feed; the line stays one line.
  EXPECT_EQ(softpc::host::ProgressLine("ab\ncd.mp4", state, 200).find('\n'), std::string::npos);
}

TEST(PixelShape, PixelsPerUnitMakeAFourByThreePicture) {
  struct Case {
    int w, h;
    uint32_t x, y;
  };
  for (Case c : {Case{320, 200, 6, 5}, Case{320, 400, 3, 5}, Case{320, 480, 1, 2}, Case{720, 400, 27, 20},
                 Case{320, 240, 1, 1}}) {
    uint32_t x = 0, y = 0;
    softpc::host::PixelsPerUnit(c.w, c.h, x, y);
    EXPECT_EQ(x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(y, c.y) << c.w << "x" << c.h;
  }
}

}  // namespace
