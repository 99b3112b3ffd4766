// Loading the two map files into the terrain store: each file's rows go
// through MapRowBuffer into one byte of every cell, straight to the linear
// addresses, with the countdown that shows the rows still to come.
#include "terrain/terrain.h"

#include <vector>

#include "filesearch/filesearch.h"
#include "pc/rtl.h"

namespace terrain {

LinearAddr TerrainBase = 0;
uint8_t MapRowBuffer[1024] = {};

namespace {
constexpr const char* BaseNames[2] = {"landtop", "landgnd"};
constexpr const char* Labels[2] = {"Height Map...", "Color Map..."};
}  // namespace

bool LoadMapFile(int plane) {
  rtl::Write(Labels[plane - 1]);
  filesearch::DataFileName = std::string(BaseNames[plane - 1]) + ".bm";
  if (!filesearch::FindDataFile(filesearch::DataFileName)) {
    rtl::Write("file not found...aborting...");
    return false;
  }
  rtl::Write("file found...loading...");

  rtl::File file;
  rtl::Open(file, filesearch::DataFileName);
  uint8_t header[4];
  rtl::BlockRead(file, header, 2);
  rtl::BlockRead(file, header + 2, 2);
  uint16_t width = static_cast<uint16_t>(header[0] | (header[1] << 8));
  uint16_t height = static_cast<uint16_t>(header[2] | (header[3] << 8));
  if (height > 1024) height = 1024;

  // A row wider than the buffer is read whole and clipped to its first
  // 1024 bytes; nothing is ever written past MapRowBuffer.
  std::vector<uint8_t> wideRow(width > 1024 ? width : 0);
  uint8_t* cells = flatmem::Linear() + TerrainBase + static_cast<uint32_t>(plane - 1);
  for (uint32_t r = 0; r < height; ++r) {
    if (width > 1024) {
      rtl::BlockRead(file, wideRow.data(), width);
      std::copy(wideRow.begin(), wideRow.begin() + 1024, MapRowBuffer);
    } else {
      rtl::BlockRead(file, MapRowBuffer, width);
    }
    uint8_t* row = cells + r * 2048;
    for (uint32_t j = 0; j < 1024; ++j) row[2 * j] = MapRowBuffer[j];
    if (r % 8 == 0) {
      rtl::Write(rtl::IntStr(1016 - static_cast<int32_t>(r), 4));
      rtl::Write("\b\b\b\b");
    }
  }
  rtl::Close(file);
  rtl::WriteLn();
  return true;
}

bool LoadTerrainMaps() { return LoadMapFile(1) && LoadMapFile(2); }

}  // namespace terrain
