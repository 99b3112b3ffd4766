// The DOS programs' pictures in DOSBox against the Linux programs' PNG
// capture: paths whose records all hold one camera show one picture, so
// DOSBox's own screenshot (Ctrl+F5) taken while it flies must equal, index
// for index, a captured frame of the same path; the same with the help page
// held. And real key presses reach the program: W cross-fades the palette,
// Esc ends the flight with exit code 0.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "dos/dosbox.h"
#include "e2e/program_runner.h"

namespace {

namespace fs = std::filesystem;
using dostest::DosBox;
using dostest::VirtualDisplay;
using dostest::Window;
using testing_screen::IndexedPng;
using testing_screen::ReadIndexedPng;

const fs::path Dist = DOS_DIST;
const fs::path ShippedData = NATIVE_BIN;

struct Camera {
  int32_t posX, posY, heading, eyeHeight, turnRate, horizonDelta;
};

std::string Record(const Camera& c) {
  return e2e::Le32(c.posX) + e2e::Le32(c.posY) + e2e::Le32(c.heading) + e2e::Le32(c.eyeHeight) +
         e2e::Le32(c.turnRate) + e2e::Le32(c.horizonDelta);
}

// Cameras from the shipped flight: its lowest record and its most banked,
// and variations of the lowest that must show the same kind of picture.
struct NamedCamera {
  std::string name;
  Camera camera;
};
std::vector<NamedCamera> Cameras() {
  const std::string path = e2e::ReadAll(ShippedData / "Flight1.Vox");
  auto value = [&](size_t record, int field) {
    int32_t v;
    std::memcpy(&v, path.data() + record * 24 + field * 4, 4);
    return v;
  };
  auto camera = [&](size_t r) {
    return Camera{value(r, 0), value(r, 1), value(r, 2), value(r, 3), value(r, 4), value(r, 5)};
  };
  size_t low = 0, banked = 0;
  for (size_t r = 0; r < path.size() / 24; ++r) {
    if (value(r, 3) < value(low, 3)) low = r;
    if (std::abs(value(r, 4)) > std::abs(value(banked, 4))) banked = r;
  }
  Camera high = camera(low);
  high.eyeHeight = 250 << 16;
  Camera negative = camera(low);
  negative.posX -= 3072 << 16;  // the map repeats every 1024 cells
  negative.posY -= 1024 << 16;
  Camera seam = camera(low);
  seam.posX = 16384;              // a quarter cell from the map's edge,
  seam.posY = (1023 << 16) + 60000;
  seam.heading = 512 << 16;       // looking back across it
  return {{"Low", camera(low)}, {"High", high}, {"Banked", camera(banked)}, {"NegativePosition", negative},
          {"AcrossTheMapEdge", seam}};
}

struct Program {
  const char* native;
  const char* dos;
};
const Program Programs[] = {{FLYOVER200_PATH, "FLYOV200.EXE"}, {FLYOVER400_PATH, "FLYOV400.EXE"}};

// DOSBox shoots the 400-line mode 640 pixels wide, each pixel twice: back
// to one pixel each (a pair that differs is kept apart as a mismatch).
IndexedPng AsCaptured(IndexedPng shot, int width) {
  if (shot.width != 2 * width) return shot;
  IndexedPng narrow = shot;
  narrow.width = width;
  narrow.pixels.clear();
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t left = shot.At(2 * x, y), right = shot.At(2 * x + 1, y);
      if (left != right) return shot;
      narrow.pixels.push_back(left);
    }
  }
  return narrow;
}

int DifferentPixels(const IndexedPng& a, const IndexedPng& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int different = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) different += a.pixels[i] != b.pixels[i];
  return different;
}

class DosPictureTest : public e2e::ProgramTest {
 protected:
  static void SetUpTestSuite() {
    display = new VirtualDisplay;
    fs::create_directories(DisplayDir());
    if (!display->Start(DisplayDir(), whyNoDisplay)) {
      delete display;
      display = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete display;
    display = nullptr;
    fs::remove_all(DisplayDir());
  }
  static fs::path DisplayDir() { return fs::temp_directory_path() / ("skarvale-dos-x-" + std::to_string(getpid())); }

  void SetUp() override {
    e2e::ProgramTest::SetUp();
    if (!DosBox::Available()) GTEST_SKIP() << "DOSBox is not installed";
    if (!fs::exists(Dist / "FLYOV200.EXE")) GTEST_SKIP() << "the DOS programs are not built (./dos.sh --build)";
    if (display == nullptr) GTEST_SKIP() << "no virtual display for DOSBox's window: " << whyNoDisplay;
    dosbox = std::make_unique<DosBox>(dir / "dosbox");
  }

  // The shipped landscape and a path of one camera, on both machines.
  void StillPath(const Camera& camera, const std::string& exe) {
    for (const char* name : {"landtop.bm", "landgnd.bm", "landgnd.pal", "roman-2.fnt"}) {
      fs::copy_file(ShippedData / name, dir / name);
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      fs::copy_file(ShippedData / name, dosbox->Drive() / upper);
    }
    std::string path;
    for (int i = 0; i < 70 * 60; ++i) path += Record(camera);
    e2e::Write(dir / "Flight1.Vox", path);
    e2e::Write(dosbox->Drive() / "FLIGHT1.VOX", path);
    fs::copy_file(Dist / exe, dosbox->Drive() / exe);
  }

  // Frame `frame` of the Linux program's capture of the path, with `input`.
  IndexedPng NativeFrame(const char* program, const std::string& input, int frame) {
    const fs::path capture = dir / ("cap-" + std::to_string(++captures));
    auto run = Start(program, {}, {{"FLYOVER_CLOCK", "virtual"}, {"FLYOVER_CAPTURE", capture.string() + "/"}}, input);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<fs::path> frames;
    for (const auto& e : fs::directory_iterator(capture)) frames.push_back(e.path());
    std::sort(frames.begin(), frames.end());
    if (static_cast<int>(frames.size()) <= frame) {
      ADD_FAILURE() << "only " << frames.size() << " frames";
      return {};
    }
    return ReadIndexedPng(frames[static_cast<size_t>(frame)].string());
  }

  static VirtualDisplay* display;
  static std::string whyNoDisplay;
  std::unique_ptr<DosBox> dosbox;
  int captures = 0;
};

VirtualDisplay* DosPictureTest::display = nullptr;
std::string DosPictureTest::whyNoDisplay;

struct PictureCase {
  Program program;
  NamedCamera camera;
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.program.dos << " " << c.camera.name; }

class StillCameraTest : public DosPictureTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(StillCameraTest, DosBoxShowsTheCapturedPicture) {
  const PictureCase& c = GetParam();
  StillPath(c.camera.camera, c.program.dos);
  // Frame 100: the first palette has long faded in; the help page is held
  // from retrace 60 on.
  IndexedPng flying = NativeFrame(c.program.native, "400 down Esc\n", 100);
  IndexedPng help = NativeFrame(c.program.native, "60 down F1\n400 down Esc\n", 100);

  Window window(*display, *dosbox);
  ASSERT_TRUE(window.Start(c.program.dos)) << "no DOSBox window";
  Window::Sleep(5000);  // start-up report, maps, fade-in
  IndexedPng dosFlying = window.Screenshot();
  window.KeyDown("F1");
  Window::Sleep(600);
  IndexedPng dosHelp = window.Screenshot();
  window.KeyUp("F1");

  ASSERT_TRUE(dosFlying.ok && dosHelp.ok) << "no screenshot from DOSBox";
  dosFlying = AsCaptured(dosFlying, flying.width);
  dosHelp = AsCaptured(dosHelp, help.width);
  EXPECT_EQ(DifferentPixels(dosFlying, flying), 0) << dosFlying.width << "x" << dosFlying.height;
  EXPECT_EQ(DifferentPixels(dosHelp, help), 0);
  // The help page is on the picture at all: the two differ.
  EXPECT_GT(DifferentPixels(dosHelp, dosFlying), 0);
}

std::vector<PictureCase> PictureCases() {
  std::vector<PictureCase> cases;
  for (const Program& p : Programs) {
    for (const NamedCamera& c : Cameras()) cases.push_back({p, c});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cameras, StillCameraTest, ::testing::ValuesIn(PictureCases()), [](const auto& info) {
  return std::string(info.param.program.dos).substr(0, 8) + "_" + info.param.camera.name;
});

TEST_F(DosPictureTest, KeysReachTheProgram) {
  StillPath(Cameras()[0].camera, "FLYOV200.EXE");
  Window window(*display, *dosbox);
  ASSERT_TRUE(window.Start("FLYOV200.EXE")) << "no DOSBox window";
  Window::Sleep(5000);
  IndexedPng before = window.Screenshot();
  window.Press("w");
  Window::Sleep(2000);  // the cross-fade to the grey palette
  IndexedPng after = window.Screenshot();
  ASSERT_TRUE(before.ok && after.ok);
  EXPECT_EQ(DifferentPixels(before, after), 0) << "W changes the colours, not the picture";
  EXPECT_NE(before.palette, after.palette);
  const auto& sky = after.palette[1];
  EXPECT_TRUE(sky[0] == sky[1] && sky[1] == sky[2]) << "the second palette is grey";

  window.Press("Escape");
  ASSERT_TRUE(window.WaitForEnd(20)) << "Esc did not end the flight";
  EXPECT_EQ(dostest::ReadFile(dosbox->Drive() / "RC.TXT"), "0\r\n");
  EXPECT_NE(dostest::ReadFile(dosbox->Drive() / "OUT.TXT").find("Contact Info:"), std::string::npos);
}

// SET FLYOVER_FLIGHT=free in the DOS environment, spelt as DOS users type
// it: the keys fly the camera. Spelt path, the still path stays still
// whatever the keys.
TEST_F(DosPictureTest, FreeFlightFromTheDosEnvironment) {
  StillPath(Cameras()[1].camera, "FLYOV200.EXE");
  struct Case { const char* set; bool free; };
  for (const Case& c : {Case{"SET FLYOVER_FLIGHT=Free", true}, Case{"SET FLYOVER_FLIGHT=FREE", true},
                        Case{"SET FLYOVER_FLIGHT= free", true}, Case{"SET FLYOVER_FLIGHT=\tFree", true},
                        Case{"SET FLYOVER_FLIGHT=PATH", false}}) {
    SCOPED_TRACE(c.set);
    fs::remove(dosbox->Drive() / "RC.TXT");
    Window window(*display, *dosbox);
    ASSERT_TRUE(window.Start("FLYOV200.EXE", "max", {c.set})) << "no DOSBox window";
    // The flight is on once the screen is in the 320 x 200 mode; then a
    // second for the palette to fade in (a busy machine loads slowly).
    bool flying = false;
    for (int i = 0; i < 60 && !flying; ++i) {
      IndexedPng shot = window.Screenshot();
      flying = shot.ok && shot.width == 320;
      if (!flying) Window::Sleep(500);
    }
    ASSERT_TRUE(flying) << "the flight did not begin";
    Window::Sleep(1000);
    IndexedPng atRest = window.Screenshot();
    Window::Sleep(500);
    IndexedPng stillAtRest = window.Screenshot();
    window.KeyDown("Up");
    Window::Sleep(1500);
    window.KeyUp("Up");
    IndexedPng moved = window.Screenshot();
    ASSERT_TRUE(atRest.ok && stillAtRest.ok && moved.ok);
    EXPECT_EQ(DifferentPixels(atRest, stillAtRest), 0) << "nothing moves without a key";
    if (c.free) {
      EXPECT_GT(DifferentPixels(atRest, moved), 1000) << "Up flies forward";
    } else {
      EXPECT_EQ(DifferentPixels(atRest, moved), 0) << "Up plays the still path faster";
    }
    window.Press("Escape");
    ASSERT_TRUE(window.WaitForEnd(20));
    EXPECT_EQ(dostest::ReadFile(dosbox->Drive() / "RC.TXT"), "0\r\n");
  }
}

}  // namespace
