// The window on a real X display (run under Xvfb by the pc_window test; skipped
// where there is no display): the picture it presents, its colours from the
// DAC, and the Ctrl+F5 screenshot.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <thread>

#include "softpc/host/backend.h"
#include "screen/png_decode.h"
#include "support/testmachine.h"

namespace {

namespace fs = std::filesystem;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
    softpc::Config config;
    config.display = softpc::DisplayKind::Window;
    Boot(config);
  }

  // A fresh machine with its window, showing two bars.
  static void Boot(const softpc::Config& config) {
    testing_pc::BootForTest(config, {"/opt/skarvale/bin/flyover200"});
    // Two bars: colour 1 on the left half, colour 2 on the right.
    testing_pc::SetUnchainedMode();
    pc::OutWord(0x3C4, 0x0F02);
    for (uint16_t offset = 0; offset < 16000; ++offset) pc::StoreVideo8(offset, (offset % 80) < 40 ? 1 : 2);
    SetDac(1, 63, 0, 0);
    SetDac(2, 0, 0, 42);
  }

  void TearDown() override {
    if (!IsSkipped()) testing_pc::ExitCodeOf([] { softpc::Terminate(0); });
  }

  static void SetDac(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
    pc::OutByte(0x3C8, index);
    pc::OutByte(0x3C9, r);
    pc::OutByte(0x3C9, g);
    pc::OutByte(0x3C9, b);
  }

  static void WaitRetrace() {
    while (pc::InByte(0x3DA) & 0x08) {
    }
    while (!(pc::InByte(0x3DA) & 0x08)) {
    }
  }

  struct Picture {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    uint32_t At(double fx, double fy) const {
      int x = static_cast<int>(fx * width), y = static_cast<int>(fy * height);
      return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF;
    }
  };

  static Picture Shown() {
    WaitRetrace();
    Picture p;
    EXPECT_TRUE(softpc::host::WindowReadback(p.pixels, p.width, p.height));
    return p;
  }
};

TEST_F(WindowTest, PresentsThePageInFourByThreeWithDacColours) {
  Picture p = Shown();
  ASSERT_GT(p.width, 0);
  // The window opens 4:3, so the picture fills it.
  EXPECT_EQ(p.width * 3, p.height * 4);
  EXPECT_EQ(p.At(0.25, 0.5), 0xFF0000u);
  EXPECT_EQ(p.At(0.75, 0.5), 0x0000AAu);
  EXPECT_EQ(p.At(0.01, 0.01), 0xFF0000u);
  EXPECT_EQ(p.At(0.99, 0.99), 0x0000AAu);
  // Sharp edge: the bars meet within one output pixel of the middle.
  int mid = p.width / 2;
  EXPECT_EQ(p.pixels[static_cast<size_t>(p.height / 2) * p.width + mid - 2] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(p.pixels[static_cast<size_t>(p.height / 2) * p.width + mid + 1] & 0xFFFFFF, 0x0000AAu);

  // A DAC change (a fade step) shows at the next retrace.
  SetDac(1, 0, 63, 0);
  EXPECT_EQ(Shown().At(0.25, 0.5), 0x00FF00u);
}

TEST_F(WindowTest, CtrlF5SavesAnIndexedScreenshot) {
  fs::path oldCwd = fs::current_path();
  std::string dir = testing_pc::TempDir();
  fs::current_path(dir);
  Shown();
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.state = SDL_PRESSED;
  key.key.keysym.scancode = SDL_SCANCODE_F5;
  key.key.keysym.sym = SDLK_F5;
  key.key.keysym.mod = KMOD_LCTRL;
  testing::internal::CaptureStderr();
  ASSERT_EQ(SDL_PushEvent(&key), 1);
  std::string shot = dir + "/flyover200-0001.png";
  for (int i = 0; i < 200 && !fs::exists(shot); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string err = testing::internal::GetCapturedStderr();
  fs::current_path(oldCwd);
  auto png = testing_screen::ReadIndexedPng(shot);
  ASSERT_TRUE(png.ok) << err;
  EXPECT_NE(err.find("flyover200-0001.png"), std::string::npos) << err;
  EXPECT_EQ(png.width, 320);
  EXPECT_EQ(png.height, 200);
  EXPECT_EQ(png.At(0, 0), 1);
  EXPECT_EQ(png.At(319, 199), 2);
  EXPECT_EQ(png.palette[2], (std::array<uint8_t, 3>{0, 0, 170}));
  EXPECT_EQ(png.ppuX, 6u);
  EXPECT_EQ(png.ppuY, 5u);
}

std::vector<uint8_t> keyboardBytes;
void RecordingKeyboardHandler() {
  keyboardBytes.push_back(pc::InByte(0x60));
  pc::OutByte(0x20, 0x20);
}

void PushKey(SDL_Scancode scancode, bool down, uint16_t mod, bool repeat = false) {
  SDL_Event key{};
  key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  key.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  key.key.repeat = repeat ? 1 : 0;
  key.key.keysym.scancode = scancode;
  key.key.keysym.mod = mod;
  ASSERT_EQ(SDL_PushEvent(&key), 1);
}

TEST_F(WindowTest, HotkeysStayOutOfTheEmulatedKeyboard) {
  pc::PokeReal32(0, 0x09 * 4, pc::PlaceHandler(RecordingKeyboardHandler));
  keyboardBytes.clear();
  fs::path oldCwd = fs::current_path();
  fs::current_path(testing_pc::TempDir());
  testing::internal::CaptureStderr();
  PushKey(SDL_SCANCODE_F5, true, KMOD_LCTRL);
  PushKey(SDL_SCANCODE_F5, false, KMOD_NONE);  // Ctrl let go first: still the hotkey's
  PushKey(SDL_SCANCODE_F10, true, KMOD_RCTRL);
  PushKey(SDL_SCANCODE_F10, false, KMOD_RCTRL);
  PushKey(SDL_SCANCODE_KP_ENTER, true, KMOD_LALT);  // fullscreen and back
  PushKey(SDL_SCANCODE_KP_ENTER, false, KMOD_LALT);
  PushKey(SDL_SCANCODE_RETURN, true, KMOD_RALT);
  PushKey(SDL_SCANCODE_RETURN, false, KMOD_RALT);
  PushKey(SDL_SCANCODE_A, true, KMOD_NONE);
  PushKey(SDL_SCANCODE_A, false, KMOD_NONE);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (keyboardBytes.size() < 2 && std::chrono::steady_clock::now() < end) WaitRetrace();
  testing::internal::GetCapturedStderr();
  fs::current_path(oldCwd);
  EXPECT_EQ(keyboardBytes, (std::vector<uint8_t>{0x1E, 0x9E}));
}

// The desktop repeats a held key too; the keyboard controller already does
// (as the PC's keyboard did), so the desktop's repeats are dropped and a
// held key's repeats come at the PC's rate alone.
TEST_F(WindowTest, DesktopKeyRepeatsAreDropped) {
  pc::PokeReal32(0, 0x09 * 4, pc::PlaceHandler(RecordingKeyboardHandler));
  keyboardBytes.clear();
  PushKey(SDL_SCANCODE_W, true, KMOD_NONE);
  for (int i = 0; i < 4; ++i) PushKey(SDL_SCANCODE_W, true, KMOD_NONE, true);
  PushKey(SDL_SCANCODE_W, false, KMOD_NONE);
  PushKey(SDL_SCANCODE_UP, true, KMOD_NONE);
  PushKey(SDL_SCANCODE_UP, true, KMOD_NONE, true);
  PushKey(SDL_SCANCODE_UP, false, KMOD_NONE);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (keyboardBytes.size() < 6 && std::chrono::steady_clock::now() < end) WaitRetrace();
  for (int i = 0; i < 10; ++i) WaitRetrace();  // anything more would be here by now
  EXPECT_EQ(keyboardBytes, (std::vector<uint8_t>{0x11, 0x91, 0xE0, 0x48, 0xE0, 0xC8}));
}

// A window resized by the user (xdotool here) shows the largest 4:3 picture
// with black bands beside it.
TEST_F(WindowTest, ResizedWindowKeepsTheFourByThreePictureCentred) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  Shown();
  ASSERT_EQ(std::system("timeout 10 xdotool search --sync --limit 1 --name '^flyover200' windowsize --sync %1 1000 500"),
            0);
  Picture p;
  for (int i = 0; i < 100 && p.width != 1000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p = Shown();
  }
  ASSERT_EQ(p.width, 1000);
  ASSERT_EQ(p.height, 500);
  // 666 x 500 in the middle: x 167 to 832.
  auto at = [&](int x, int y) { return p.pixels[static_cast<size_t>(y) * p.width + x] & 0xFFFFFF; };
  EXPECT_EQ(at(160, 250), 0u);
  EXPECT_EQ(at(840, 250), 0u);
  EXPECT_EQ(at(172, 2), 0xFF0000u);
  EXPECT_EQ(at(827, 497), 0x0000AAu);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheProgramCleanly) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  auto start = std::chrono::steady_clock::now();
  int code = testing_pc::ExitCodeOf([] {
    for (;;) WaitRetrace();
  });
  EXPECT_EQ(code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Started from the desktop (FLYOVER_END=wait), the window keeps the screen
// as the program left it after the program's end, until a key, a click or
// closing the window; modifiers, releases, the desktop's repeats and the
// pointer's motion do not end it. A stop signal ends it as well.
TEST_F(WindowTest, WaitingWindowKeepsTheLastScreenUntilDismissed) {
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = SDL_BUTTON_LEFT;
  click.button.state = SDL_PRESSED;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  struct Case {
    const char* what;
    std::function<void()> dismiss;
  };
  const std::vector<Case> cases = {
      {"key", [] { PushKey(SDL_SCANCODE_SPACE, true, KMOD_NONE); }},
      {"click", [&] { SDL_PushEvent(&click); }},
      {"closing the window", [&] { SDL_PushEvent(&quit); }},
      {"a stop signal", [] { std::raise(SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    softpc::Config config;
    config.display = softpc::DisplayKind::Window;
    config.clock = softpc::ClockKind::Virtual;  // no retrace unless waited for
    config.waitAtEnd = true;
    Boot(config);
    Shown();
    // Written after the last retrace: only the screen kept at the end shows it.
    SetDac(1, 0, 63, 0);

    std::atomic<bool> ended{false};
    uint32_t kept = 0;
    bool keptAfterIgnoredEvents = false;
    std::thread user([&] {
      // However this goes, the wait must end: a stop signal ends it too.
      auto giveUp = [&](const char* why) {
        ADD_FAILURE() << why;
        std::raise(SIGTERM);
      };
      for (int i = 0; i < 1000 && !softpc::host::WindowWaiting(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!softpc::host::WindowWaiting()) return giveUp("the window does not wait");
      Picture p;
      if (softpc::host::WindowReadback(p.pixels, p.width, p.height) && p.width > 0) kept = p.At(0.25, 0.5);
      PushKey(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
      PushKey(SDL_SCANCODE_LCTRL, false, KMOD_NONE);
      PushKey(SDL_SCANCODE_A, false, KMOD_NONE);
      PushKey(SDL_SCANCODE_A, true, KMOD_NONE, true);
      SDL_Event motion{};
      motion.type = SDL_MOUSEMOTION;
      motion.motion.xrel = 5;
      SDL_PushEvent(&motion);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      keptAfterIgnoredEvents = !ended;
      c.dismiss();
      for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!ended) giveUp("still waiting 5 s after it was dismissed");
    });
    auto start = std::chrono::steady_clock::now();
    int code = testing_pc::ExitCodeOf([] { softpc::Terminate(5); });
    ended = true;
    user.join();
    EXPECT_EQ(code, 5);
    EXPECT_EQ(kept, 0x00FF00u);
    EXPECT_TRUE(keptAfterIgnoredEvents);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST(KeyMap, PhysicalPositionsGiveSet1Codes) {
  struct Case {
    SDL_Scancode scancode;
    uint8_t code;
    bool extended;
  };
  for (Case c : {Case{SDL_SCANCODE_ESCAPE, 0x01, false}, Case{SDL_SCANCODE_W, 0x11, false},
                 Case{SDL_SCANCODE_I, 0x17, false}, Case{SDL_SCANCODE_F1, 0x3B, false},
                 Case{SDL_SCANCODE_UP, 0x48, true}, Case{SDL_SCANCODE_DOWN, 0x50, true},
                 Case{SDL_SCANCODE_LEFT, 0x4B, true}, Case{SDL_SCANCODE_RIGHT, 0x4D, true},
                 Case{SDL_SCANCODE_KP_8, 0x48, false}, Case{SDL_SCANCODE_RCTRL, 0x1D, true},
                 Case{SDL_SCANCODE_Z, 0x2C, false}, Case{SDL_SCANCODE_F12, 0x58, false}}) {
    uint8_t code = 0;
    bool extended = true;
    ASSERT_TRUE(softpc::host::Set1FromScancode(c.scancode, code, extended)) << c.scancode;
    EXPECT_EQ(code, c.code) << c.scancode;
    EXPECT_EQ(extended, c.extended) << c.scancode;
  }
  uint8_t code = 0;
  bool extended = false;
  EXPECT_FALSE(softpc::host::Set1FromScancode(SDL_SCANCODE_AUDIOPLAY, code, extended));
}

}  // namespace
