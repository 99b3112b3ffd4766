// Font files into the heap, and glyphs into the four planes: each glyph row
// is two map-mask writes and two byte stores, whatever its pixels.
#include "vgafont/vgafont.h"

#include <string>

#include "modex/modex.h"
#include "pc/pc.h"
#include "pc/rtl.h"
#include "rtsupport/rtsupport.h"

namespace vgafont {
namespace {

constexpr uint16_t SequencerIndex = 0x3C4;
constexpr uint8_t MapMaskRegister = 0x02;
constexpr uint16_t GlyphRows = 16;
// The drawing steps one 320-pixel line per glyph row.
constexpr uint16_t RowBytes = 80;
constexpr size_t MaxTextLength = 255;



uint8_t ReverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int j = 0; j < 8; ++j) {
    if (b & (1u << j)) r = static_cast<uint8_t>(r | (0x80u >> j));
  }
  return r;
}

void SetMapMask(uint8_t mask) {
  pc::OutWord(SequencerIndex, static_cast<uint16_t>((mask << 8) | MapMaskRegister));
}

}  // namespace

void LoadFont(std::string_view FileName, uint8_t Height, BitmapFont& Font) {
  // The reports go back to the text mode the program started in: a font
  // is loaded before any mode of ours is set.
  rtl::File file;
  if (rtl::TryOpen(file, FileName) != 0) {
    rtl::RestoreTextMode();
    rtl::WriteLn("Internal Error: Font file not found or Access denied.");
    rtsupport::EndFileReport(FileName);
  }
  const uint32_t required = 8u * Height * 32u;
  int32_t size = rtl::FileSize(file);
  if (size != static_cast<int32_t>(required)) {
    rtl::Close(file);
    rtl::RestoreTextMode();
    rtl::WriteLn("Internal Error: Illegal font file. Size mismatch.");
    rtsupport::EndSizeMismatchReport(FileName, size, static_cast<int32_t>(required));
  }
  auto* glyphs = static_cast<uint8_t*>(rtl::GetMem(required));
  if (glyphs == nullptr) {
    rtl::CloseQuietly(file);
    rtsupport::ReportHeapOverflow(static_cast<int32_t>(required));
  }
  Font.Width = 8;
  Font.Height = Height;
  Font.Glyphs = glyphs;
  rtl::BlockRead(file, glyphs, required);
  rtl::Close(file);
  for (uint32_t i = 0; i < required; ++i) glyphs[i] = ReverseBits(glyphs[i]);
}

void FreeFont(BitmapFont& Font) {
  if (Font.Glyphs == nullptr) {
    rtl::RestoreTextMode();
    rtl::WriteLn("Internal Error: No font to erase. Nil Pointer.");
    rtsupport::EndInternalReport();
  }
  rtl::FreeMem(Font.Glyphs, static_cast<uint32_t>(Font.Width) * Font.Height * 32u);
  Font.Glyphs = nullptr;
  Font.Width = 0;
  Font.Height = 0;
}

void DrawGlyph(uint8_t Ch, uint16_t X, uint16_t Y, uint8_t Colour, const uint8_t* Glyphs) {
  // Glyphs are taken 16 rows apart whatever the font's height.
  const uint8_t* rows = Glyphs + static_cast<size_t>(Ch) * GlyphRows;
  auto at = static_cast<uint16_t>(Y * modex::LineStride + X);
  for (uint16_t r = 0; r < GlyphRows; ++r) {
    const uint8_t b = rows[r];
    SetMapMask(b & 0x0F);
    pc::StoreVideo8(at, Colour);
    SetMapMask(b >> 4);
    pc::StoreVideo8(static_cast<uint16_t>(at + 1), Colour);
    at = static_cast<uint16_t>(at + RowBytes);
  }
}

void DrawText(std::string_view Text, uint16_t X, uint16_t Y, uint8_t Colour, const uint8_t* Glyphs) {
  for (char ch : Text.substr(0, MaxTextLength)) {
    DrawGlyph(static_cast<uint8_t>(ch), X, Y, Colour, Glyphs);
    X = static_cast<uint16_t>(X + 2);
  }
}

}  // namespace vgafont
