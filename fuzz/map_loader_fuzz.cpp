// Map files of any content into the terrain store. The first input byte
// picks the map (height or colour); the rest is the file. A map that loads
// must have put its first row into its own byte of the cells and left the
// other byte alone.
#include <cstdint>
#include <cstring>

#include "filesearch/filesearch.h"
#include "fuzz_support.h"
#include "terrain/terrain.h"
#include "xms/xms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto& harness = fuzzing::Harness::Get();
  const int plane = (data[0] & 1) + 1;
  const char* name = plane == 1 ? "landtop.bm" : "landgnd.bm";
  harness.RemoveFile("landtop.bm");
  harness.RemoveFile("landgnd.bm");
  if ((data[0] & 2) == 0) harness.WriteFile(name, data + 1, size - 1);
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;

  harness.Boot();
  bool loaded = false;
  const uint8_t otherByte = 0x5A;
  fuzzing::RunProgram([&] {
    filesearch::FileSearchInit();
    xms::XmsInit();
    XmsHandle handle = 0;
    xms::XmsAlloc(2048, handle);
    terrain::TerrainBase = xms::XmsLock(handle);
    std::memset(terrain::MapRowBuffer, 0, sizeof terrain::MapRowBuffer);
    // Mark the other byte of the first and last rows to see it survive.
    for (int32_t x = 0; x < 1024; x += 37) {
      for (int32_t y : {0, 1023}) {
        flatmem::PokeByte(terrain::TerrainBase + ((y << 10) | x) * 2 + (2 - plane), otherByte);
      }
    }
    loaded = terrain::LoadMapFile(plane);
  });

  if ((data[0] & 2) != 0 && loaded) abort();  // nothing there, yet "found"
  if (!loaded) return 0;
  if (fileSize < 4) abort();  // a header it could not have read
  const uint32_t width = file[0] | (file[1] << 8);
  const uint32_t height = file[2] | (file[3] << 8);
  for (int32_t x = 0; x < 1024; ++x) {
    const uint16_t cell = terrain::ReadTerrainCell(x, 0);
    const uint8_t mine = plane == 1 ? static_cast<uint8_t>(cell) : static_cast<uint8_t>(cell >> 8);
    const uint8_t other = plane == 1 ? static_cast<uint8_t>(cell >> 8) : static_cast<uint8_t>(cell);
    if (height > 0) {
      const uint8_t expected = static_cast<uint32_t>(x) < width ? file[4 + x] : 0;
      if (mine != expected) abort();
    }
    if (x % 37 == 0 && other != otherByte) abort();
  }
  return 0;
}
