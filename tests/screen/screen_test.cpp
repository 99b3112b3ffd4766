// Runs the pattern demo with a PNG capture and checks that the frames are
// exactly the pages it flipped to and the palettes it faded through.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "screen/patterns.h"
#include "screen/png_decode.h"
#include "support/testmachine.h"

namespace {

using namespace screen_patterns;
namespace fs = std::filesystem;

// Turns a 6-bit DAC value into 8 bits by repeating its top bits: 63 becomes 252 | 3 = 255, 32
// becomes 128 | 2 = 130, and 0 stays 0.
uint8_t Widen(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

struct DemoRun {
  int exitCode = -1;
  std::string output;
};

// The demo runs through the shell with no display. Its stderr is discarded, so output holds only
// what it writes to stdout. exitCode stays -1 if popen fails or the demo does not exit normally.
DemoRun RunDemo(const std::string& environment) {
  std::string command = "env FLYOVER_DISPLAY=none " + environment + " " PATTERN_DEMO_PATH " 2>/dev/null";
  DemoRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) run.output.append(buf, n);
  int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(PatternDemo, CapturedFramesAreThePagesAndFadesShown) {
  std::string dir = testing_pc::TempDir() + "/capture/";
  DemoRun run = RunDemo("FLYOVER_CAPTURE=" + dir);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "pattern demo: 12 frames shown\n");

  // Counts every entry, so any extra file makes the count differ from Frames.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  ASSERT_EQ(files, Frames);  // text mode before and after is not recorded, no temporary files remain
  for (int frame = 0; frame < Frames; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", frame);
    auto png = testing_screen::ReadIndexedPng(dir + name);
    ASSERT_TRUE(png.ok) << name;
    ASSERT_EQ(png.width, 320);
    ASSERT_EQ(png.height, 200);
    // Frames 0-3 show pages 0-3. Afterwards the display start is back at page 0, so frames 4-11
    // show page 0 at fade steps 1-8; for example, frame 6 is page 0 at step 3.
    int page = frame < Pages ? frame : 0;
    int step = frame < Pages ? 0 : frame - Pages + 1;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        ASSERT_EQ(png.At(x, y), PagePixel(page, x, y)) << name << " at " << x << "," << y;
      }
    }
    // Each of the 256 entries must match the DAC values loaded for that frame, widened to 8 bits,
    // so entries outside 1-16 must stay unchanged during the fade.
    for (int i = 0; i < 256; ++i) {
      auto c = step == 0 ? FullColour(i) : FadedColour(i, step);
      std::array<uint8_t, 3> expected = {Widen(c[0]), Widen(c[1]), Widen(c[2])};
      ASSERT_EQ(png.palette[i], expected) << name << " entry " << i;
    }
  }
}

// The demo cannot create a directory under /proc/self, so it must end with code 74 and write
// nothing to stdout.
TEST(PatternDemo, UnwritableCaptureEndsWithExitCode74) {
  DemoRun run = RunDemo("FLYOVER_CAPTURE=/proc/self/no-such-dir/");
  EXPECT_EQ(run.exitCode, 74);
  EXPECT_EQ(run.output, "");
}

}  // namespace
