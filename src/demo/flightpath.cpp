// The flight path store: loading the path file into extended memory and
// picking the record for a playback clock value. The store is written once,
// record by record through a staging record, and only read afterwards.
#include "demo/flightpath.h"

#include <string>

#include "filesearch/filesearch.h"
#include "pc/rtl.h"
#include "render/render.h"

namespace demo {

LinearAddr FlightBase = 0;
int32_t FlightCapacity = 0;
int32_t FrameCount = 0;
int32_t PathFrame = 0;

namespace {
// The record being copied: the file is read into conventional memory first,
// then stored field by field at linear addresses.
FlightFrame StagingRecord{};
}  // namespace

void LoadFlightPath() {
  std::string& name = filesearch::DataFileName;
  if (!filesearch::FindDataFile(name)) {
    rtl::WriteLn("Prestored flight path not found (" + filesearch::UpperCase(name) + ").");
    rtl::Halt(1);
  }
  rtl::File file;
  rtl::Open(file, name);
  const int32_t records = rtl::FileSize(file) / static_cast<int32_t>(sizeof(FlightFrame));
  FrameCount = records < FlightCapacity ? records : FlightCapacity;
  if (FrameCount < 0) FrameCount = 0;

  const int64_t bytes = static_cast<int64_t>(FrameCount) * 24;
  rtl::WriteLn("Loading " + rtl::IntStr(FrameCount) + " frames of flight path info from " +
               filesearch::UpperCase(name) + "...");
  rtl::WriteLn(rtl::IntStr(FrameCount) + " frames = " + rtl::IntStr(bytes) + " bytes = " +
               rtl::RealStr(static_cast<long double>(bytes) / 1024.0L, 0, 1) + " Kbytes.");

  for (int32_t i = 0; i < FrameCount; ++i) {
    rtl::BlockRead(file, &StagingRecord, sizeof StagingRecord);
    const LinearAddr record = FlightBase + static_cast<LinearAddr>(i) * 24;
    flatmem::PokeLong(record + 0, static_cast<uint32_t>(StagingRecord.PosX));
    flatmem::PokeLong(record + 4, static_cast<uint32_t>(StagingRecord.PosY));
    flatmem::PokeLong(record + 8, static_cast<uint32_t>(StagingRecord.Heading));
    flatmem::PokeLong(record + 12, static_cast<uint32_t>(StagingRecord.EyeHeight));
    flatmem::PokeLong(record + 16, static_cast<uint32_t>(StagingRecord.TurnRate));
    flatmem::PokeLong(record + 20, static_cast<uint32_t>(StagingRecord.HorizonDelta));
  }
  rtl::Close(file);
}

void ApplyPathFrame(int64_t clock) {
  int64_t frame = clock / PathFrameTicks;
  if (frame < 0) {
    frame = 0;
  } else if (frame > FrameCount - 1) {
    frame = FrameCount - 1;
  }
  PathFrame = static_cast<int32_t>(frame);
  if (FrameCount < 1) return;
  const LinearAddr record = FlightBase + static_cast<LinearAddr>(PathFrame) * 24;
  render::PosX = static_cast<int32_t>(flatmem::PeekLong(record + 0));
  render::PosY = static_cast<int32_t>(flatmem::PeekLong(record + 4));
  render::Heading = static_cast<int32_t>(flatmem::PeekLong(record + 8));
  render::EyeHeight = static_cast<int32_t>(flatmem::PeekLong(record + 12));
  render::TurnRate = static_cast<int32_t>(flatmem::PeekLong(record + 16));
  // The record holds the horizon minus 1.0; the sum wraps at 32 bits.
  render::Horizon = static_cast<int32_t>(flatmem::PeekLong(record + 20) + 65536u);
}

bool PathEnded(int64_t clock) { return clock / PathFrameTicks > FrameCount - 1; }

}  // namespace demo
