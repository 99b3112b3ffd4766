// The program's one sequence of control: module start-up, the start-up
// report while extended memory is obtained and the data is loaded, the
// display set-up, the flight, the closing transition and the shutdown. Every
// stop of the program is made here or in the module that detects it.
#include <cmath>
#include <cstring>

#include "demo/demo.h"
#include "demo/flightpath.h"
#include "demo/terrainpalette.h"
#include "filesearch/filesearch.h"
#include "flatmem/flatmem.h"
#include "modex/modex.h"
#include "palette/palette.h"
#include "pc/hostsetting.h"
#include "pc/pc.h"
#include "pc/rtl.h"
#include "profile/profile.h"
#include "render/render.h"
#include "rtsupport/rtsupport.h"
#include "terrain/terrain.h"

namespace demo {

XmsHandle TerrainHandle = 0;
XmsHandle FlightHandle = 0;

namespace {

using filesearch::HexStr;
using rtl::IntStr;
using rtl::Write;
using rtl::WriteLn;

void WriteFreeMemory() {
  WriteLn("XMS Memory Available: " + IntStr(xms::XmsTotalFreeKB) + " Kbytes");
  WriteLn("XMS Memory Available Contiguous: " + IntStr(xms::XmsLargestFreeKB) + " Kbytes");
}

// A: the driver report and the terrain block.
void ExtendedMemoryReport() {
  if (!xms::XmsPresent) {
    WriteLn("Sorry, XMS Driver not found. Please install HIMEM.SYS");
    rtl::Halt(1);
  }
  std::string version = XmsVersionText(xms::XmsVersionMajor, xms::XmsVersionMinor);
  size_t dot = version.find('.');
  Write("XMS Driver Version: " + version.substr(0, dot + 1));
  WriteLn(version.substr(dot + 1) + " Found.");
  WriteLn("XMS Internal Revision Number: " + IntStr(xms::XmsDriverRevision));
  Write("High Memory Area ");
  WriteLn(xms::XmsHmaExists ? "Exists." : "Does Not Exist.");
  xms::XmsQueryFree();
  WriteFreeMemory();
  AllocateXmsStore(2048, 2097152, TerrainHandle, terrain::TerrainBase);
}

void SeedRandomFromTimeOfDay() {
  pc::Registers r;
  r.ax = 0x2C00;
  pc::Int(0x21, r);
  rtl::RandSeed = (static_cast<uint32_t>(r.dx) << 16) | r.cx;
}

void ClearTerrainStore() {
  Write("Clearing memory...");
  uint8_t* store = flatmem::Linear() + terrain::TerrainBase;
  for (uint32_t i = 0; i < terrain::TerrainBytes / 4; ++i) {
    const uint32_t zero = 0;
    std::memcpy(store + 4 * i, &zero, 4);
  }
  WriteLn("done.");
}

// B: the flight block, as large as the largest free block, and the path.
void FlightBlockAndPath() {
  rtl::TextAttr = 8;
  WriteLn("Allocating memory for flight path information save...");
  xms::XmsQueryFree();
  WriteFreeMemory();
  uint16_t kb = xms::XmsLargestFreeKB;
  AllocateXmsStore(kb, static_cast<int32_t>(kb) * 1024, FlightHandle, FlightBase);
  FlightCapacity = static_cast<int32_t>(kb) * 1024 / 24;
  WriteLn(CapacityLine(FlightCapacity));
  rtl::TextAttr = 8;
  filesearch::DataFileName = rtl::ParamCount() >= 1 ? rtl::ParamStr(1) : "Flight1.Vox";
  LoadFlightPath();
}

// C: maps, palettes and the font.
void MapsPalettesFont() {
  rtl::TextAttr = 7;
  if (!terrain::LoadTerrainMaps()) ShutdownSequence();
  BuildTerrainPalette();
  FillPaletteTail();
  BuildLuminancePalettes();
  OverlayFont = vgafont::BitmapFont{};
  filesearch::DataFileName = "roman-2.fnt";
  std::string looked = filesearch::DataFileName;
  if (!filesearch::FindDataFile(filesearch::DataFileName)) {
    WriteLn("Error: Program file " + looked + " not found.");
    WriteLn("Program Aborted.");
    rtl::Halt(1);
  }
  vgafont::LoadFont(filesearch::DataFileName, 16, OverlayFont);
}

// D: the renderer's tables and the camera's start values.
void TablesAndCamera() {
  render::BuildRenderTables();
  long double r1 = rtl::Random();
  long double r2 = rtl::Random();
  long double r3 = rtl::Random();
  render::Heading = static_cast<int32_t>(std::nearbyintl(r1 * 1024 * 65536));
  render::PosX = static_cast<int32_t>(std::nearbyintl(r2 * 256 * 65536));
  render::PosY = static_cast<int32_t>(std::nearbyintl(r3 * 256 * 65536));
  render::TurnRate = 0;
  render::EyeHeight = 236 * 65536;
  render::Horizon = 65536;
  render::DetailLevel = profile::StartDetailLevel;
  // As a DOS program reads its environment, spelt as every host setting is
  // (a DOS user may type it in capitals, with a space after it).
  FreeFlight = hostsetting::Spells(rtl::GetEnv("FLYOVER_FLIGHT"), "free");
  if (FreeFlight) StartFreeFlight();
}

// E: the display and the frame loop's start state.
void DisplayAndLoopState() {
  palette::FadeOutText(32);
  modex::SetPlanarMode(profile::ScreenLines, 40);
  Pages = modex::PageCount < 3 ? modex::PageCount : 3;
  modex::ClearVideoMemory();
  palette::BlankDAC();
  // Only the pages that exist: flyover400 has two, and a third fill would
  // wrap round the plane and repaint the start of page 0.
  for (uint16_t p = 0; p < 3 && p < modex::PageCount; ++p) modex::FillPage(p, 1);
  input::MouseReset();
  input::KeyChain = false;
  FrameTime = 0;
  PlaybackClock = 0;
  for (auto& page : render::SkyRows) {
    for (auto& rows : page) rows = modex::ScreenLines;
  }
  FrameCounter = 0;
  SmoothFps = 35.0f;
  Fps = 35.0f;
  RetraceSync = false;
  SyncHold = false;
}

}  // namespace

std::string XmsVersionText(uint8_t major, uint8_t minor) {
  std::string m = HexStr(major, 2);
  if (m[0] == '0') m = m.substr(1);
  std::string n = HexStr(minor, 2);
  if (n[1] == '0') n = n.substr(0, 1);
  return m + "." + n;
}

std::string CapacityLine(int32_t capacity) {
  int32_t seconds = capacity / 70;
  return "Maximum number of frames: " + IntStr(capacity) + " = " + IntStr(seconds / 3600) + " hours, " +
         IntStr((seconds / 60) % 60) + " minutes, " + IntStr(seconds % 60) + " seconds.";
}

void StartModules() {
  flatmem::FlatMemoryInit();
  filesearch::FileSearchInit();
  rtsupport::RtSupportInit();
  modex::ModexInit();
  input::KeyboardInit();
  input::MouseInit();
  input::TimerInit();
  xms::XmsInit();
}

void AllocateXmsStore(uint16_t sizeKb, int32_t bytesShown, XmsHandle& handle, uint32_t& base) {
  Write("Allocating " + IntStr(bytesShown) + " bytes...");
  xms::XmsAlloc(sizeKb, handle);
  if (xms::XmsStatus != 0) {
    WriteLn("failed.");
    rtl::Halt(1);
  }
  Write("successful...");
  base = xms::XmsLock(handle);
  if (base == 0 || xms::XmsStatus != 0) {
    WriteLn("lock failed.");
    rtl::Halt(1);
  }
  WriteLn("locked.");
  WriteLn("32-Bit Absolute Pointer: 0x" + HexStr(base, 8) + " = " + IntStr(static_cast<int32_t>(base)));
  xms::XmsHandleInfo info;
  xms::XmsGetHandleInfo(handle, info);
  if (xms::XmsStatus != 0) {
    WriteLn("Error: Handle information not found");
    return;
  }
  WriteLn("Handle Information:");
  WriteLn("  Lock Count: " + IntStr(info.LockCount));
  WriteLn("  Free EMB Handles: " + IntStr(info.FreeHandles));
  WriteLn("  Block Length: " + IntStr(info.BlockKB) + " Kbytes");
}

void ShutdownSequence() {
  rtsupport::ShowExitBanner("Skarvale");
  input::KeyChain = true;
  for (int slot = 1; slot <= 3; ++slot) palette::DisposePalette(TerrainPalettes[slot]);
  xms::XmsUnlock(FlightHandle);
  if (xms::XmsStatus != 0) WriteLn("Error unlocking memory (flight path).");
  xms::XmsFree(FlightHandle);
  if (xms::XmsStatus != 0) WriteLn("Error freeing memory (flight path).");
  xms::XmsUnlock(TerrainHandle);
  if (xms::XmsStatus != 0) WriteLn("Error unlocking memory.");
  xms::XmsFree(TerrainHandle);
  if (xms::XmsStatus != 0) WriteLn("Error freeing memory.");
  if (OverlayFont.Glyphs != nullptr) vgafont::FreeFont(OverlayFont);
  palette::FadeInText(32);
  rtl::Halt(0);
}

void RunProgram() {
  StartModules();
  ExtendedMemoryReport();
  SeedRandomFromTimeOfDay();
  for (int slot = 1; slot <= 3; ++slot) palette::NewPalette(TerrainPalettes[slot]);
  PaletteIndex = 1;
  MinH = 255;
  MaxH = 0;
  ClearTerrainStore();
  FlightBlockAndPath();
  MapsPalettesFont();
  TablesAndCamera();
  DisplayAndLoopState();
  RunFrameLoop();
  modex::WaitRetrace();
  modex::SetDisplayStart(0, modex::ScreenLines);
  ClosingTransition();
  modex::SetTextMode();
  palette::BlankDAC();
  rtl::TextAttr = 7;
  ShutdownSequence();
}

}  // namespace demo
