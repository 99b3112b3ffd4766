// pattern_demo: a small program on the software PC that exercises the screen
// path from end to end. It sets 320 x 200 through modex, draws four pages of
// known patterns, flips through them one retrace each, fades sixteen palette
// entries in eight steps and returns to text mode.
#include <string>
#include <vector>

#include "modex/modex.h"
#include "softpc/machine.h"
#include "pc/pc.h"
#include "pc/rtl.h"
#include "screen/patterns.h"

namespace {

using namespace screen_patterns;

void LoadDac(int step) {
  pc::OutByte(0x3C8, 0);
  for (int i = 0; i < 256; ++i) {
    auto c = step == 0 ? FullColour(i) : FadedColour(i, step);
    for (uint8_t v : c) pc::OutByte(0x3C9, v);
  }
}

void DrawPage(int page) {
  for (int plane = 0; plane < 4; ++plane) {
    modex::SetPlaneMask(static_cast<uint8_t>(1 << plane));
    for (int y = 0; y < 200; ++y) {
      for (int x = plane; x < 320; x += 4) {
        auto offset = static_cast<uint16_t>(page * modex::PageBytes + y * 80 + x / 4);
        pc::StoreVideo8(offset, PagePixel(page, x, y));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  softpc::Boot(softpc::ReadConfig(), std::vector<std::string>(argv, argv + argc));
  modex::ModexInit();
  modex::SetPlanarMode(200, 40);
  LoadDac(0);
  for (int page = 0; page < Pages; ++page) DrawPage(page);
  for (int page = 0; page < Pages; ++page) {
    modex::SetDisplayStart(0, static_cast<uint16_t>(page * modex::ScreenLines));
    modex::WaitRetrace();
  }
  modex::SetDisplayStart(0, 0);
  for (int step = 1; step <= FadeSteps; ++step) {
    LoadDac(step);
    modex::WaitRetrace();
  }
  modex::SetTextMode();
  rtl::WriteLn("pattern demo: " + rtl::IntStr(Frames) + " frames shown");
  rtl::Halt(0);
}
