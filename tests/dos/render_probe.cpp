// RBENCH.EXE, a DOS measuring program: the renderer on the shipped landscape
// in the program's own planar mode, timed with the PIT time base. It renders
// frames at cameras taken along FLIGHT1.VOX, then stores the same number of
// whole pages of columns without marching, then draws the credit line, and
// prints per frame:
//   "frames N render R store S text T" (microseconds, medians of the frames)
// so that render - store is the march. Built for both profiles (RBENCH2,
// RBENCH4). Run beside the data files.
#include <algorithm>
#include <cstring>
#include <vector>

#include "demo/demo.h"
#include "demo/flightpath.h"
#include "filesearch/filesearch.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "pc/rtl.h"
#include "profile/profile.h"
#include "render/render.h"
#include "terrain/terrain.h"
#include "vgafont/vgafont.h"
#include "xms/xms.h"

namespace {

constexpr int Frames = 120;

uint32_t Median(std::vector<uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

uint32_t Microseconds(TimeStamp from, TimeStamp to) {
  return static_cast<uint32_t>(static_cast<uint64_t>(to - from) * 1000000u / pc::PitInputHz);
}

}  // namespace

extern "C" int main(int, char**) {
  demo::StartModules();
  XmsHandle terrainHandle = 0, flightHandle = 0;
  demo::AllocateXmsStore(2048, 2097152, terrainHandle, terrain::TerrainBase);
  demo::AllocateXmsStore(256, 262144, flightHandle, demo::FlightBase);
  demo::FlightCapacity = 262144 / 24;
  filesearch::DataFileName = "Flight1.Vox";
  demo::LoadFlightPath();
  if (!terrain::LoadTerrainMaps()) rtl::Halt(1);
  render::BuildRenderTables();
  render::DetailLevel = profile::StartDetailLevel;
  vgafont::LoadFont("roman-2.fnt", 16, demo::OverlayFont);
  modex::SetPlanarMode(profile::ScreenLines, 80);

  std::vector<uint32_t> render, store;
  for (int f = 0; f < Frames; ++f) {
    demo::ApplyPathFrame(static_cast<int64_t>(f) * (demo::FrameCount / Frames) * demo::PathFrameTicks);
    for (auto& rows : render::SkyRows[1]) rows = 0;
    const TimeStamp t0 = input::ReadTimeStamp();
    render::RenderTerrain(1);
    render.push_back(Microseconds(t0, input::ReadTimeStamp()));
  }
  // The same stores as a frame at this detail level, one column at a time.
  static uint8_t rows[480];
  for (int f = 0; f < Frames; ++f) {
    std::memset(rows, f, sizeof rows);
    const TimeStamp t0 = input::ReadTimeStamp();
    for (int x = 0; x < 320; x += render::DetailLevel) {
      modex::SetPlaneMask(render::DetailLevel == 4 ? 15 : render::DetailLevel == 2 ? ((x & 3) == 0 ? 3 : 12) : 1 << (x & 3));
      const pc::VideoColumn column{static_cast<uint16_t>(modex::PageBytes + x / 4), 0, pc::MapMask(), rows};
      pc::StoreVideoColumns(&column, 1, static_cast<uint16_t>(modex::ScreenLines), 80);
    }
    store.push_back(Microseconds(t0, input::ReadTimeStamp()));
  }
  std::vector<uint32_t> text;
  for (int f = 0; f < Frames; ++f) {
    const TimeStamp t0 = input::ReadTimeStamp();
    vgafont::DrawText(demo::CreditLine, 3, modex::ScreenLines, demo::TextColour, demo::OverlayFont.Glyphs);
    text.push_back(Microseconds(t0, input::ReadTimeStamp()));
  }
  modex::SetTextMode();
  rtl::WriteLn("frames " + rtl::IntStr(Frames) + " render " + rtl::IntStr(Median(render)) + " store " +
               rtl::IntStr(Median(store)) + " text " + rtl::IntStr(Median(text)));
  xms::XmsUnlock(terrainHandle);
  xms::XmsFree(terrainHandle);
  xms::XmsUnlock(flightHandle);
  xms::XmsFree(flightHandle);
  rtl::Halt(0);
}
