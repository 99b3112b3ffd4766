// The end of the flight: the palette flashes toward white and back, then the
// last picture drops off the bottom of the screen, faster every retrace,
// while it fades, uncovering the black page above it.
#include <cstring>

#include "demo/demo.h"
#include "demo/terrainpalette.h"
#include "modex/modex.h"
#include "palette/palette.h"
#include "profile/profile.h"

namespace demo {

namespace {
constexpr palette::RGBTriple FlashColour{255, 255, 255};
}

int32_t DropOffsetAt(int32_t d) { return ((d * d * profile::DropFactor) / 200) >> 4; }

void ClosingTransition() {
  palette::PaletteBuf& work = *TerrainPalettes[1];
  if (PaletteIndex != 1) work = *TerrainPalettes[PaletteIndex];

  modex::WaitRetrace();
  modex::ClearPage(0);

  uint16_t n = 0;
  do {
    n = static_cast<uint16_t>(n + 16);
    modex::WaitRetrace();
    palette::ShowBlendToColour(work, FlashColour, n);
  } while (n <= 239);
  do {
    n = static_cast<uint16_t>(n - 16);
    modex::WaitRetrace();
    palette::ShowBlendToColour(work, FlashColour, n);
  } while (n != 0);

  const int32_t lines = modex::ScreenLines;
  int32_t d = 0;
  int32_t dropOffset = 0;
  do {
    ++d;
    dropOffset = DropOffsetAt(d);
    if (dropOffset > lines) dropOffset = lines;
    modex::WaitRetrace();
    modex::SetDisplayStart(0, static_cast<uint16_t>(lines - dropOffset));
    palette::ShowPalette(work, static_cast<uint16_t>(255 - 4 * d));
  } while (dropOffset <= lines - 1);
}

}  // namespace demo
