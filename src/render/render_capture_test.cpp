// A rendered page as the monitor shows it: the frame recorded by the capture
// back end after the display start moves to the page must match, pixel for
// pixel, the page the plain reference renderer draws from the same camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "modex/modex.h"
#include "softpc/machine.h"
#include "profile/profile.h"
#include "render/render.h"
#include "render/render_reference.h"
#include "screen/png_decode.h"
#include "support/testmachine.h"
#include "terrain/terrain.h"

namespace {

TEST(RenderCapture, ShownPageMatchesTheReferenceRenderer) {
  const std::string dir = testing_pc::TempDir() + "/frames/";
  softpc::Config config;
  config.capture = dir;
  testing_pc::BootForTest(config);
  terrain::TerrainBase = testing_pc::LockedExtendedBlock(2048);
  ASSERT_NE(terrain::TerrainBase, 0u);
  modex::ModexInit();
  modex::SetPlanarMode(profile::ScreenLines, 40);
  const uint16_t lines = modex::ScreenLines;
  render::BuildRenderTables();

  // Rolling hills that repeat every 64 cells, coloured by height.
  for (int y = 0; y < 1024; ++y) {
    for (int x = 0; x < 1024; ++x) {
      double h = 90 + 40 * std::sin(x * 6.283185307179586 / 64) * std::cos(y * 6.283185307179586 / 32);
      uint32_t offset = static_cast<uint32_t>((y * 1024 + x) * 2);
      flatmem::PokeByte(terrain::TerrainBase + offset, static_cast<uint8_t>(h));
      flatmem::PokeByte(terrain::TerrainBase + offset + 1, static_cast<uint8_t>(16 + static_cast<int>(h) / 2 + (x & 1)));
    }
  }
  render::PosX = (37 << 16) + 0x4000;
  render::PosY = -(12 << 16);
  render::Heading = (300 << 16) + 1234;
  render::EyeHeight = 150 << 16;
  render::TurnRate = 5 << 16;
  render::Horizon = (lines / 3) << 16;
  render::DetailLevel = 1;

  // Page 1 by the renderer, page 0 by the reference, both from a sky fill.
  modex::FillPage(0, 1);
  modex::FillPage(1, 1);
  for (auto& page : render::SkyRows) std::fill(std::begin(page), std::end(page), 0);
  render::RenderTerrain(1);
  for (auto& page : render::SkyRows) std::fill(std::begin(page), std::end(page), 0);
  render_reference::RenderTerrain(0);
  std::vector<uint8_t> expected(lines * 320);
  for (int y = 0; y < lines; ++y) {
    for (int x = 0; x < 320; ++x) expected[y * 320 + x] = softpc::Planes()[(x & 3) * softpc::PlaneBytes + y * 80 + x / 4];
  }
  modex::FillPage(0, 0xEE);  // so that showing the wrong page cannot pass

  modex::SetDisplayStart(0, lines);  // page 1
  modex::WaitRetrace();
  modex::WaitRetrace();

  std::vector<std::string> frames;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) frames.push_back(entry.path().string());
  ASSERT_FALSE(frames.empty());
  std::sort(frames.begin(), frames.end());
  testing_screen::IndexedPng png = testing_screen::ReadIndexedPng(frames.back());
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 320);
  ASSERT_EQ(png.height, lines);
  int terrainPixels = 0;
  for (int y = 0; y < lines; ++y) {
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(png.At(x, y), expected[y * 320 + x]) << "pixel " << x << "," << y;
      terrainPixels += expected[y * 320 + x] != render::SkyColour;
    }
  }
  EXPECT_GT(terrainPixels, 320 * lines / 4) << "the camera should look at the hills";
}

}  // namespace
