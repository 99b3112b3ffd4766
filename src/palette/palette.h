// Palette buffers, palette files and all work on the VGA's colour table:
// entries and colour ramps built in memory, DAC loads at a brightness or as
// a blend, fades stepped one per vertical retrace, and the fades of the
// sixteen text-mode colours. Buffers hold 8-bit components; every DAC load
// turns them into the DAC's 6-bit values.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace palette {

constexpr uint16_t PaletteBytes = 768;

// 256 entries of R, G, B (0..255 each); entry i starts at byte 3 * i.
using PaletteBuf = std::array<uint8_t, PaletteBytes>;

struct RGBTriple {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  bool operator==(const RGBTriple&) const = default;
};

// The sixteen text colours: their DAC entries and their normal colours with
// 8-bit components (four times the DAC values).
extern const std::array<uint8_t, 16> TextDacIndex;
extern const std::array<RGBTriple, 16> TextColours;

// Allocates a zeroed buffer into P from the program heap; a failed
// allocation ends the program with the heap overflow report.
void NewPalette(PaletteBuf*& P);
// Releases P's buffer and sets P to nullptr; a nullptr P ends the program
// with the "No palette to dispose" report.
void DisposePalette(PaletteBuf*& P);
// Reads a 768-byte palette file into Buf; a missing file or another size
// ends the program with a report (exit code 1).
void LoadPalette(std::string_view FileName, PaletteBuf& Buf);

// Entry Index (low byte) := (R, G, B).
void SetPaletteEntry(PaletteBuf& P, uint16_t Index, uint8_t R, uint8_t G, uint8_t B);
// Linear ramp from (R1, G1, B1) at Start to (R2, G2, B2) at End, both
// taken as their low bytes; Start > End writes nothing, and Start == End
// stores the end colour.
void GradientFill(PaletteBuf& P, uint16_t Start, uint8_t R1, uint8_t G1, uint8_t B1, uint16_t End, uint8_t R2,
                  uint8_t G2, uint8_t B2);
void GradientFillRGB(PaletteBuf& P, uint16_t Start, RGBTriple C1, uint16_t End, RGBTriple C2);
// Count bytes at Dest := Value's bytes, least significant first, repeated.
void FillPattern32(void* Dest, uint16_t Count, uint32_t Value);

// DAC loads, entries 0..255. Level and weights are in 1/256 steps.
// Component C -> min(63, (C * Level) >> 10): 256 normal, 0 black.
void ShowPalette(const PaletteBuf& P, uint16_t Level);
// Blend toward colour K: W 0 shows the palette, 256 all K.
void ShowBlendToColour(const PaletteBuf& P, RGBTriple K, uint16_t W);
// Blend of two palettes: W 0 shows A, 256 shows B.
void ShowCrossFade(const PaletteBuf& A, const PaletteBuf& B, uint16_t W);
void BlankDAC();

// Stepped effects, one DAC load per vertical retrace.
// Fades P in from black; the last of Steps steps shows it at full level.
void FadeInPalette(const PaletteBuf& P, uint16_t Steps);
// From A unchanged at the first step to B unchanged at the last; a single
// step shows B.
void CrossFadePalettes(const PaletteBuf& A, const PaletteBuf& B, uint16_t Steps);
// Text colours from dark to normal over the low byte of Steps.
void FadeInText(uint16_t Steps);
// Text colours from normal down to 1/Steps of normal (not black).
void FadeOutText(uint16_t Steps);

}  // namespace palette
