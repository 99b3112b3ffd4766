// How fast the DOS programs fly in DOSBox: each program flies the shipped
// flight in DOSBox's window on a virtual display with the information panel
// held, and its "FPS:" line is read off DOSBox's screenshots (the glyphs of
// the font file matched against the pixels of the text colour), every two
// seconds for about half a minute. Prints the median and range per program
// and DOSBox speed.
//   dosbox_fps [CYCLES...]     (default: max 20000)
// Needs ./dos.sh --build first.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dos/dosbox.h"

namespace {

namespace fs = std::filesystem;
using dostest::DosBox;
using dostest::VirtualDisplay;
using dostest::Window;

constexpr uint8_t TextColour = 100;

// The characters of the panel's line at byte column 1, `rowOffset` rows
// down, read back through the font: each 8-pixel cell whose text-colour
// pixels are exactly one glyph of it. (DOSBox shoots the 400-line mode 640
// pixels wide, each pixel twice.)
std::string ReadLine(const testing_screen::IndexedPng& shot, const std::string& font, int rowOffset, int cells) {
  std::string text;
  for (int cell = 0; cell < cells; ++cell) {
    uint8_t rows[16];
    for (int r = 0; r < 16; ++r) {
      rows[r] = 0;
      for (int k = 0; k < 8; ++k) {
        const int x = (4 + 8 * cell + k) * shot.width / 320;
        if (shot.At(x, rowOffset + r) == TextColour) rows[r] = static_cast<uint8_t>(rows[r] | (0x80 >> k));
      }
    }
    char found = '?';
    for (int ch = 32; ch < 127; ++ch) {
      if (font.compare(static_cast<size_t>(ch) * 16, 16, reinterpret_cast<const char*>(rows), 16) == 0) found = static_cast<char>(ch);
    }
    text.push_back(found);
  }
  return text;
}

std::optional<double> ReadFps(const testing_screen::IndexedPng& shot, const std::string& font) {
  if (!shot.ok) return std::nullopt;
  const std::string line = ReadLine(shot, font, 144, 10);  // "FPS:  56.3"
  if (line.rfind("FPS:", 0) != 0 || line.find('?') != std::string::npos) return std::nullopt;
  return std::stod(line.substr(4));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dist = DOS_DIST;
  std::vector<std::string> speeds(argv + 1, argv + argc);
  if (speeds.empty()) speeds = {"max", "20000"};
  if (!fs::exists(dist / "FLYOV200.EXE")) {
    std::fprintf(stderr, "dosbox_fps: build the DOS programs first (./dos.sh --build)\n");
    return 2;
  }
  const std::string font = dostest::ReadFile(dist / "ROMAN-2.FNT");
  const fs::path work = fs::temp_directory_path() / ("skarvale-dosbox-fps-" + std::to_string(getpid()));
  fs::create_directories(work);
  VirtualDisplay display;
  std::string why;
  if (!display.Start(work, why)) {
    std::fprintf(stderr, "dosbox_fps: %s\n", why.c_str());
    return 2;
  }
  std::printf("%-12s %-8s %8s %8s %8s %s\n", "program", "cycles", "median", "lowest", "highest", "readings");
  std::fflush(stdout);  // before DOSBox's processes are forked
  for (const std::string& cycles : speeds) {
    for (const char* exe : {"FLYOV200.EXE", "FLYOV400.EXE"}) {
      DosBox dosbox(work / (std::string(exe) + "-" + cycles));
      for (const auto& e : fs::directory_iterator(dist)) fs::copy_file(e.path(), dosbox.Drive() / e.path().filename());
      Window window(display, dosbox);
      if (!window.Start(exe, cycles)) {
        std::fprintf(stderr, "dosbox_fps: no DOSBox window\n");
        return 1;
      }
      Window::Sleep(8000);  // start-up report, maps, the first seconds of flight
      window.KeyDown("i");
      std::vector<double> fps;
      for (int i = 0; i < 15; ++i) {
        Window::Sleep(2000);
        if (auto f = ReadFps(window.Screenshot(), font)) fps.push_back(*f);
      }
      window.KeyUp("i");
      std::sort(fps.begin(), fps.end());
      if (fps.empty()) {
        std::printf("%-12s %-8s no reading\n", exe, cycles.c_str());
        continue;
      }
      std::printf("%-12s %-8s %8.1f %8.1f %8.1f %zu\n", exe, cycles.c_str(), fps[fps.size() / 2], fps.front(),
                  fps.back(), fps.size());
      std::fflush(stdout);
    }
  }
  fs::remove_all(work);
  return 0;
}
