// Palette buffers and files, the colour ramp, and the DAC loads with the
// stepped effects built on them. The DAC loads write index 0 once and then
// all 768 components: the DAC's write index moves on by itself after every
// third value, so one index write serves the whole table.
#include "palette/palette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "modex/modex.h"
#include "pc/pc.h"
#include "pc/rtl.h"
#include "rtsupport/rtsupport.h"

namespace palette {

// Text colour k lives in DAC entry TextDacIndex[k]: colour 6 in entry 20 and colours 8..15 in
// entries 56..63.
const std::array<uint8_t, 16> TextDacIndex = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

const std::array<RGBTriple, 16> TextColours = {{
    {0, 0, 0},
    {0, 0, 168},
    {0, 168, 0},
    {0, 168, 168},
    {168, 0, 0},
    {168, 0, 168},
    {168, 84, 0},
    {168, 168, 168},
    {84, 84, 84},
    {84, 84, 252},
    {84, 252, 84},
    {84, 252, 252},
    {252, 84, 84},
    {252, 84, 252},
    {252, 252, 84},
    {252, 252, 252},
}};

namespace {

constexpr uint16_t DacWriteIndex = 0x3C8;
constexpr uint16_t DacData = 0x3C9;



// Every component of a load goes through `component(byteIndex)`.
template <typename Component>
void LoadDac(Component component) {
  // component gets the byte index 0..767, so i / 3 is the entry and i % 3 picks R, G or B.
  pc::OutByte(DacWriteIndex, 0);
  for (uint16_t i = 0; i < PaletteBytes; ++i) pc::OutByte(DacData, component(i));
}

uint8_t RampComponent(uint8_t from, uint8_t to, float f, float g) {
  // The result is from × g + to × f with g = 1 − f. lrint rounds halves to even in the default
  // mode: from 96, to 0, f = 1/64 gives 94.5 → 94. The clamp keeps the result within 0..255.
  long double sum = static_cast<long double>(from) * g + static_cast<long double>(to) * f;
  return static_cast<uint8_t>(std::clamp(std::lrint(sum), 0L, 255L));
}

void LoadTextColours(uint32_t step, uint16_t steps) {
  for (size_t k = 0; k < TextColours.size(); ++k) {
    // Each colour needs its own index write because its entries are not consecutive.
    pc::OutByte(DacWriteIndex, TextDacIndex[k]);
    const RGBTriple& c = TextColours[k];
    for (uint8_t component : {c.R, c.G, c.B}) {
      // Computes (step × component) div steps, then >> 2 for the DAC's six bits. Step 1 of 32 on
      // 168 gives 5, then 1; at step == steps, 168 gives 42.
      pc::OutByte(DacData, static_cast<uint8_t>(((step * component) / steps) >> 2));
    }
  }
}

}  // namespace

void NewPalette(PaletteBuf*& P) {
  void* block = rtl::GetMem(PaletteBytes);
  if (block == nullptr) rtsupport::ReportHeapOverflow(PaletteBytes);
  // Clears all 768 bytes, whatever the heap left there.
  FillPattern32(block, PaletteBytes, 0);
  P = std::launder(static_cast<PaletteBuf*>(block));
}

void DisposePalette(PaletteBuf*& P) {
  if (P == nullptr) {
    modex::SetTextMode();
    rtl::WriteLn("Internal Error: No palette to dispose. Nil Pointer.");
    rtsupport::EndInternalReport();
  }
  rtl::FreeMem(P, PaletteBytes);
  // Setting P to nullptr makes a second dispose of it take the report above.
  P = nullptr;
}

void LoadPalette(std::string_view FileName, PaletteBuf& Buf) {
  // The whole path is opened; only the report shows the short form.
  rtl::File file;
  if (rtl::TryOpen(file, FileName) != 0) {
    modex::SetTextMode();
    rtl::WriteLn("Internal Error: Palette file not found or Access denied.");
    rtsupport::EndFileReport(FileName);
  }
  int32_t size = rtl::FileSize(file);
  // Anything but exactly 768 bytes is refused. The file is closed before the report so no handle
  // stays open.
  if (size != PaletteBytes) {
    rtl::Close(file);
    modex::SetTextMode();
    rtl::WriteLn("Internal Error: Illegal palette file. Size mismatch.");
    rtsupport::EndSizeMismatchReport(FileName, size, PaletteBytes);
  }
  rtl::BlockRead(file, Buf.data(), PaletteBytes);
  rtl::Close(file);
}

void SetPaletteEntry(PaletteBuf& P, uint16_t Index, uint8_t R, uint8_t G, uint8_t B) {
  // The index is cut to its low byte: 257 writes entry 1 at byte 3.
  size_t at = 3u * (Index & 0xFF);
  P[at] = R;
  P[at + 1] = G;
  P[at + 2] = B;
}

void GradientFill(PaletteBuf& P, uint16_t Start, uint8_t R1, uint8_t G1, uint8_t B1, uint16_t End, uint8_t R2,
                  uint8_t G2, uint8_t B2) {
  const int first = Start & 0xFF;
  const int last = End & 0xFF;
  // Ends are compared after the cut, so 250 to 105h becomes 250 to 5 and writes nothing.
  if (first > last) return;
  const int span = last - first;
  // A one-entry ramp has no slope to follow (its fraction would be 0/0):
  // it holds the colour it ramps to.
  if (span == 0) {
    SetPaletteEntry(P, static_cast<uint16_t>(last), R2, G2, B2);
    return;
  }
  for (int i = first; i <= last; ++i) {
    // f runs from 0 at first to 1 at last. For example, with a ramp over 0..64, i = 32 gives f = g
    // = 0.5, and 96 ramps to 48.
    auto f = static_cast<float>(static_cast<long double>(i - first) / span);
    auto g = static_cast<float>(1.0L - f);
    SetPaletteEntry(P, static_cast<uint16_t>(i), RampComponent(R1, R2, f, g), RampComponent(G1, G2, f, g),
                    RampComponent(B1, B2, f, g));
  }
}

void GradientFillRGB(PaletteBuf& P, uint16_t Start, RGBTriple C1, uint16_t End, RGBTriple C2) {
  GradientFill(P, Start, C1.R, C1.G, C1.B, End, C2.R, C2.G, C2.B);
}

void FillPattern32(void* Dest, uint16_t Count, uint32_t Value) {
  auto* dest = static_cast<uint8_t*>(Dest);
  uint8_t pattern[4];
  for (int b = 0; b < 4; ++b) pattern[b] = static_cast<uint8_t>(Value >> (8 * b));
  // Byte i takes pattern byte i % 4, so a Count not divisible by 4 stops inside the pattern; Count
  // 0 writes nothing.
  for (uint16_t i = 0; i < Count; ++i) dest[i] = pattern[i % 4];
}

void ShowPalette(const PaletteBuf& P, uint16_t Level) {
  LoadDac([&](uint16_t i) {
    // The product is 32-bit because 255 × 65535 overflows 16 bits. >> 10 is ÷ 4 for 6 bits and ÷
    // 256 for Level: 255 at Level 256 gives 63, at 128 gives 31.
    uint32_t scaled = (static_cast<uint32_t>(P[i]) * Level) >> 10;
    return static_cast<uint8_t>(std::min<uint32_t>(63, scaled));
  });
}

void ShowBlendToColour(const PaletteBuf& P, RGBTriple K, uint16_t W) {
  const uint8_t colour[3] = {K.R, K.G, K.B};
  const auto keep = static_cast<uint16_t>(256 - W);
  LoadDac([&](uint16_t i) {
    // For W in 0..256, keep + W = 256, so the sum is at most 65280 and fits 16 bits. W 128 on 255
    // toward 0 gives 32640 >> 10 = 31.
    auto sum = static_cast<uint16_t>(keep * P[i] + W * colour[i % 3]);
    return static_cast<uint8_t>(sum >> 10);
  });
}

void ShowCrossFade(const PaletteBuf& A, const PaletteBuf& B, uint16_t W) {
  const auto keep = static_cast<uint16_t>(256 - W);
  LoadDac([&](uint16_t i) {
    auto sum = static_cast<uint16_t>(keep * A[i] + W * B[i]);
    return static_cast<uint8_t>(sum >> 10);
  });
}

void BlankDAC() {
  LoadDac([](uint16_t) { return uint8_t{0}; });
}

void FadeInPalette(const PaletteBuf& P, uint16_t Steps) {
  for (uint32_t i = 1; i <= Steps; ++i) {
    modex::WaitRetrace();
    // The level is (i × 256 cut to 16 bits) / Steps: 3 steps give 85, 170, 256. Steps 0 runs no
    // step.
    ShowPalette(P, static_cast<uint16_t>(static_cast<uint16_t>(i * 256) / Steps));
  }
}

void CrossFadePalettes(const PaletteBuf& A, const PaletteBuf& B, uint16_t Steps) {
  if (Steps == 1) {
    // No room for a first and a last step: go straight to the destination
    // rather than divide by zero.
    modex::WaitRetrace();
    ShowCrossFade(A, B, 256);
    return;
  }
  // Weights (i − 1) × 256 / (Steps − 1) run from 0 to 256; with 32 steps, step 5 gets 1024 / 31 =
  // 33. Steps 0 runs no step.
  const auto intervals = static_cast<uint16_t>(Steps - 1);
  for (uint32_t i = 1; i <= Steps; ++i) {
    modex::WaitRetrace();
    ShowCrossFade(A, B, static_cast<uint16_t>(static_cast<uint16_t>((i - 1) * 256) / intervals));
  }
}

void FadeInText(uint16_t Steps) {
  // Only the low byte counts steps while the full Steps divides: 258 runs 2 steps scaled by 1/258,
  // and 0 or 256 runs none.
  const uint8_t count = static_cast<uint8_t>(Steps);
  for (uint32_t step = 1; step <= count; ++step) {
    modex::WaitRetrace();
    LoadTextColours(step, Steps);
  }
}

void FadeOutText(uint16_t Steps) {
  const uint8_t count = static_cast<uint8_t>(Steps);
  // Counts down to step 1, whose value is component / Steps >> 2, e.g. 252 / 32 = 7 → 1.
  for (uint32_t step = count; step >= 1; --step) {
    modex::WaitRetrace();
    LoadTextColours(step, Steps);
  }
}

}  // namespace palette
