// Bitmap fonts loaded from headerless files and text drawn with them into
// planar video memory. Glyph bytes are bit-reversed once at load so that a
// row splits straight into two sequencer map masks: bit 0 is the leftmost
// pixel, the low nibble the first byte column, the high nibble the second.
#pragma once

#include <cstdint>
#include <string_view>

namespace vgafont {

// A font held in the program heap: 256 glyphs of Height rows, one byte a
// row, row r of character c at Glyphs[c * Height + r]. Empty (Glyphs
// nullptr, Width and Height 0) until LoadFont and after FreeFont.
struct BitmapFont {
  uint8_t Width = 0;
  uint8_t Height = 0;
  uint8_t* Glyphs = nullptr;
};

// Loads a file of exactly 256 * Height bytes into Font; a missing file, a
// file of another size or a full heap ends the program with a report.
void LoadFont(std::string_view FileName, uint8_t Height, BitmapFont& Font);
// Releases the glyphs and empties Font; an empty Font ends the program
// with the "No font to erase" report.
void FreeFont(BitmapFont& Font);

// Draws character Ch of a 16-row font at byte column X (4 pixels each) of
// line Y of the tall virtual screen (Y = page * ScreenLines + row), in
// Colour, over what is there. Needs a planar mode set.
void DrawGlyph(uint8_t Ch, uint16_t X, uint16_t Y, uint8_t Colour, const uint8_t* Glyphs);
// Draws Text (up to 255 characters) left to right, 2 byte columns apart.
// Leaves the map mask at the high nibble of the last row drawn.
void DrawText(std::string_view Text, uint16_t X, uint16_t Y, uint8_t Colour, const uint8_t* Glyphs);

}  // namespace vgafont
