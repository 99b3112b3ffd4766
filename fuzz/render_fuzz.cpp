// The column renderer with any camera, detail level, page, sky state and map
// tile, checked against the plain reference renderer: the planes, SkyRows,
// the horizon state and the map mask left behind must be identical, for
// each way of drawing the build has. Built once for each screen profile.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "profile/profile.h"
#include "render/render.h"
#include "render/render_paths.h"
#include "render/render_reference.h"
#include "terrain/terrain.h"
#include "xms/xms.h"

namespace {

// Half the time any value at all, otherwise a value in lo to hi, so that cameras inside the usual
// ranges are common.
int32_t CameraValue(FuzzedDataProvider& input, int32_t lo, int32_t hi) {
  return input.ConsumeBool() ? input.ConsumeIntegral<int32_t>() : input.ConsumeIntegralInRange<int32_t>(lo, hi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  auto& harness = fuzzing::Harness::Get();
  const int32_t lines = profile::ScreenLines;
  // Camera values are in units shifted left by 16; positions reach 2048 on either side.
  const int32_t posX = CameraValue(input, -(2048 << 16), 2048 << 16);
  const int32_t posY = CameraValue(input, -(2048 << 16), 2048 << 16);
  const int32_t heading = input.ConsumeIntegral<int32_t>();
  const int32_t eyeHeight = CameraValue(input, 0, 2000 << 16);
  const int32_t turnRate = CameraValue(input, -(200 << 16), 200 << 16);
  // Up to 20 lines above the top of the screen or below its bottom.
  const int32_t horizon = CameraValue(input, -(20 << 16), (lines + 20) << 16);
  // Usually 1, 2 or 4; otherwise any byte.
  const uint8_t detail = input.ConsumeBool() ? uint8_t{1} << input.ConsumeIntegralInRange<int>(0, 2)
                                             : input.ConsumeIntegral<uint8_t>();
  const uint8_t page = input.ConsumeIntegralInRange<uint8_t>(0, render::MaxPages - 1);
  const uint8_t skyKind = input.ConsumeIntegralInRange<uint8_t>(0, 2);
  const uint32_t videoSeed = input.ConsumeIntegral<uint32_t>();
  const int tileShiftX = input.ConsumeIntegralInRange<int>(0, 6);
  const int tileShiftY = input.ConsumeIntegralInRange<int>(0, 6);
  std::vector<uint8_t> tile = input.ConsumeRemainingBytes<uint8_t>();
  const size_t tileCells = size_t{1} << (tileShiftX + tileShiftY);
  // Two bytes per tile cell, padded with zeros: shifts 3 and 2 give 32 cells, or 64 bytes.
  tile.resize(2 * tileCells);

  // The render tables are built once for the process and shared by every input.
  static bool tablesBuilt = false;
  if (!tablesBuilt) {
    render::BuildRenderTables();
    tablesBuilt = true;
  }
  harness.Boot({}, profile::ProgramName);
  const int exitCode = fuzzing::RunProgram([&] {
    xms::XmsInit();
    XmsHandle handle = 0;
    xms::XmsAlloc(2048, handle);
    terrain::TerrainBase = xms::XmsLock(handle);
    uint8_t* cells = flatmem::Linear() + terrain::TerrainBase;
    // The map is 1024 by 1024 cells of 2 bytes, 2048 bytes per row; cell (x, y) copies tile cell
    // (x & maskX, y & maskY), so the tile repeats across it.
    const uint32_t maskX = (1u << tileShiftX) - 1, maskY = (1u << tileShiftY) - 1;
    for (uint32_t y = 0; y < 1024; ++y) {
      const uint8_t* tileRow = tile.data() + 2 * ((y & maskY) << tileShiftX);
      uint8_t* row = cells + y * 2048;
      for (uint32_t x = 0; x < 1024; ++x) std::memcpy(row + 2 * x, tileRow + 2 * (x & maskX), 2);
    }
    render::TerrainChanged();
    modex::ModexInit();
    modex::SetPlanarMode(profile::ScreenLines, 40);
  });
  // Only the set-up runs inside RunProgram; if any of it stops the program, no comparison can be
  // made.
  if (exitCode != -1) abort();  // the set-up itself must not stop

  // Video memory and SkyRows as earlier frames may have left them.
  uint32_t state = videoSeed | 1;
  // An xorshift generator; the seed is forced odd because a zero state would stay zero forever.
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  uint8_t* planes = softpc::Planes();
  for (size_t i = 0; i < 4 * softpc::PlaneBytes; i += 4) {
    const uint32_t v = next();
    std::memcpy(planes + i, &v, 4);
  }
  for (auto& pageRows : render::SkyRows) {
    for (auto& entry : pageRows) {
      // Kind 0 sets every entry to 0, kind 1 sets every entry to the line count, and kind 2 picks
      // a random value from 0 to the line count.
      entry = skyKind == 0 ? 0 : skyKind == 1 ? static_cast<uint16_t>(lines) : static_cast<uint16_t>(next() % (lines + 1));
    }
  }
  // These copies are taken before any drawing, so that the reference and each path start from the
  // same planes and SkyRows.
  const std::vector<uint8_t> video(planes, planes + 4 * softpc::PlaneBytes);
  std::vector<uint16_t> sky(&render::SkyRows[0][0], &render::SkyRows[0][0] + render::MaxPages * render::ScreenColumns);

  auto setCamera = [&] {
    render::PosX = posX;
    render::PosY = posY;
    render::Heading = heading;
    render::EyeHeight = eyeHeight;
    render::TurnRate = turnRate;
    render::Horizon = horizon;
    render::DetailLevel = detail;
  };
  setCamera();
  // The reference renderer's results (planes, SkyRows, RowOffset, TiltStep and map mask) are the
  // values every path must reproduce.
  render_reference::RenderTerrain(page);
  const std::vector<uint8_t> refVideo(planes, planes + 4 * softpc::PlaneBytes);
  const std::vector<uint16_t> refSky(&render::SkyRows[0][0], &render::SkyRows[0][0] + sky.size());
  const int32_t refRowOffset = render::RowOffset, refTilt = render::TiltStep;
  const uint8_t refMask = pc::MapMask();

  for (const render::RenderPath& path : render::RenderPaths()) {
    std::memcpy(planes, video.data(), video.size());
    std::memcpy(&render::SkyRows[0][0], sky.data(), sky.size() * sizeof sky[0]);
    // The camera is set again, so that anything an earlier draw changed in these globals does not
    // carry over.
    setCamera();
    path.draw(page);
    if (render::RowOffset != refRowOffset || render::TiltStep != refTilt || pc::MapMask() != refMask) abort();
    if (std::memcmp(refSky.data(), &render::SkyRows[0][0], sky.size() * sizeof sky[0]) != 0) abort();
    if (std::memcmp(refVideo.data(), planes, refVideo.size()) != 0) abort();
  }
  return 0;
}
