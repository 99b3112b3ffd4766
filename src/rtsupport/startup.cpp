// The start-up step: the run-time hooks, the four command-line switches, the
// VGA and processor checks, and the probes of the video BIOS for its
// character sets and for an S3 chip.
#include <array>

#include "filesearch/filesearch.h"
#include "pc/rtl.h"
#include "rtsupport/rtsupport.h"
#include "rtsupport/rtsupport_internal.h"

namespace rtsupport {

RomFont RomFont8x16;
RomFont RomFont8x14;
RomFont RomFont8x8;
bool IsS3 = false;

namespace {

constexpr uint16_t VideoBiosSegment = 0xC000;
constexpr uint16_t VideoBiosScanBytes = 512;
constexpr uint8_t DccVgaColour = 8;  // display combination code: VGA, analog colour
constexpr uint8_t Cpu80386 = 2;

// Switches may stand anywhere among the arguments, in any case; each is
// looked for on its own, so the handling order is fixed by the caller.
bool SwitchGiven(std::string_view name) {
  for (int i = 1; i <= rtl::ParamCount(); ++i) {
    if (filesearch::UpperCase(rtl::ParamStr(i)) == name) return true;
  }
  return false;
}

RomFont AskRomFont(uint8_t which, uint8_t height) {
  RomFont font;
  GetRomFontPointer(which, font.Glyphs);
  font.Width = 8;
  font.Height = height;
  return font;
}

}  // namespace

bool IsVGA() {
  pc::Registers r;
  r.ax = 0x1A00;
  r.set_bl(0x10);  // a BIOS without the function leaves it: not a VGA
  pc::Int(0x10, r);
  return r.bl() == DccVgaColour;
}

void GetRomFontPointer(uint8_t Which, pc::FarPtr& P) {
  pc::Registers r;
  r.ax = 0x1130;
  r.set_bh(Which);
  pc::Int(0x10, r);
  P = pc::MakeFarPtr(r.es, r.bp);
}

bool DetectS3() {
  // A window of the last three bytes, primed with spaces so that "S3" at the
  // very start counts as preceded by one.
  std::array<uint8_t, 3> window = {' ', ' ', ' '};
  for (uint16_t offset = 0; offset < VideoBiosScanBytes; ++offset) {
    window = {window[1], window[2], pc::PeekReal8(VideoBiosSegment, offset)};
    bool spaceBefore = window[0] == ' ' && window[1] == 'S' && window[2] == '3';
    bool spaceAfter = window[0] == 'S' && window[1] == '3' && window[2] == ' ';
    if (spaceBefore || spaceAfter) return true;
  }
  return false;
}

void RtSupportInit() {
  internal::InstallExitErrorPrefix();
  rtl::HeapError = HeapErrorReturnsNil;

  if (SwitchGiven("/SYSFONTS")) {
    rtl::WriteLn("Finding System Font Pointers overrid.");
    RomFont8x16 = RomFont8x14 = RomFont8x8 = RomFont{};
  } else {
    RomFont8x16 = AskRomFont(6, 16);
    RomFont8x14 = AskRomFont(2, 14);
    RomFont8x8 = AskRomFont(3, 8);
  }

  if (SwitchGiven("/VGA")) {
    rtl::WriteLn("VGA detection overrid.");
  } else if (!IsVGA()) {
    rtl::WriteLn("VGA compatible required.");
    rtl::Halt(1);
  }

  if (SwitchGiven("/CPU")) {
    rtl::WriteLn("CPU detection overrid.");
  } else if (rtl::Test8086() < Cpu80386) {
    rtl::WriteLn("80386+ required.");
    rtl::Halt(1);
  }

  if (SwitchGiven("/S3")) {
    rtl::WriteLn("S3 detection overrid.");
    IsS3 = false;
  } else {
    IsS3 = DetectS3();
  }
}

}  // namespace rtsupport
