// The key help page and the information panel, drawn as text over the page
// just rendered. They change no state.
#include <cmath>

#include "demo/demo.h"
#include "demo/terrainpalette.h"
#include "modex/modex.h"
#include "pc/rtl.h"
#include "profile/profile.h"
#include "render/render.h"

namespace demo {

// Given glyphs by the start-up sequence from roman-2.fnt at height 16, which matches the 16-pixel
// row steps used here; shutdown frees it only when its glyphs are set.
vgafont::BitmapFont OverlayFont;
int32_t MinH = 255;
int32_t MaxH = 0;

namespace {

using rtl::IntStr;
using rtl::RealStr;

constexpr char Degree = '\xF8';

void DrawLine(uint16_t column, uint16_t top, uint16_t rowOffset, uint8_t colour, const std::string& text) {
  // Rows are offsets from top, so the same layout can be drawn from any top position.
  vgafont::DrawText(text, column, static_cast<uint16_t>(top + rowOffset), colour, OverlayFont.Glyphs);
}

}  // namespace

void DrawHelpPage(uint16_t top, uint8_t colour) {
  static const char* const Lines[] = {
      "P - Pause",
      "\x18/\x19 - Forward/Backward",
      "\x1A/\x1B - Turn",
      "</> - Strafe",
      "Num 5 - Stop",
      "Num +/- - Up/Down",
      "1/2/3 - Low/Medium/High Detail",
      "W - Change Palette",
      "I - Information",
  };
  // Nine lines at 16-pixel steps land at offsets 16 to 144.
  uint16_t row = 16;
  for (const char* line : Lines) {
    DrawLine(1, top, row, colour, line);
    row = static_cast<uint16_t>(row + 16);
  }
}

std::vector<PanelLine> InfoPanelLines(uint8_t shownPage, float fps) {
  // Positions are 16.16 fixed point, so -12*65536-32768 gives -12.5.
  auto fixed = [](int32_t v) { return static_cast<long double>(v) / 65536.0L; };
  // Only levels 1 and 2 have names; any other level, such as 4, reads Low.
  const char* detail = render::DetailLevel == 1 ? "High" : render::DetailLevel == 2 ? "Med" : "Low";
  // Vertical exaggeration is shown as screen rows at 200 rows per 16383, so 16383 gives 200.
  long double rows = std::nearbyintl(profile::VertExag * 200.0L / 16383.0L);
  // Heading counts 1024 per turn, so 512 reads 180.0. The right-hand lines sit at column 35.
  return {
      {1, 16, "YHeight: " + RealStr(fixed(render::EyeHeight), 5, 1)},
      {1, 32, "YAngle: " + RealStr(fixed(render::Heading) / 1024 * 360.0L, 5, 1) + Degree},
      {1, 48, "XPos: " + RealStr(fixed(render::PosX), 5, 1)},
      {1, 64, "YPos: " + RealStr(fixed(render::PosY), 5, 1)},
      {1, 80, "SPage: " + IntStr(shownPage)},
      {1, 96, "MinH: " + IntStr(MinH)},
      {1, 112, "MaxH: " + IntStr(MaxH)},
      {1, 128, std::string("Detail:  ") + detail},
      {1, 144, "FPS: " + RealStr(fps, 5, 1)},
      {1, 160, "SPF: " + RealStr(1.0L / fps, 5, 3)},
      {1, 176, "Vert Exag: " + IntStr(profile::VertExag) + " = " + IntStr(static_cast<int64_t>(rows)) + " row"},
      {35, 16, "Res: 320*" + IntStr(modex::ScreenLines)},
      {35, 32, "Horizon: 0 = " + RealStr(0.0L, 3, 0) + "%"},
      {35, 48, "FOV: " + RealStr(90.0L, 5, 1) + Degree},
      {35, 64, "Palette: " + IntStr(PaletteIndex) + " of 3"},
      {35, 80, "VR Rate: " + IntStr(modex::RefreshHz) + "Hz"},
      {35, 96, "Pic Mode OFF"},
      {35, 112, "Depth Scan Res: " + IntStr(profile::StepGrowth - 1)},
  };
}

void DrawInfoPanel(uint16_t top, uint8_t colour, uint8_t shownPage, float fps) {
  // The lines are rebuilt on each call, so they show the values current when drawn.
  for (const PanelLine& line : InfoPanelLines(shownPage, fps)) DrawLine(line.column, top, line.rowOffset, colour, line.text);
}

}  // namespace demo
