// The renderer's marches, the ways of drawing a frame, side by side for the
// tests and benchmarks that hold them against each other and the reference
// renderer. All draw the same pixels and make the same port writes. The
// build decides which are compiled (render/CMakeLists.txt): the SSE2 march
// where the target has SSE2, the scalar one everywhere; RenderTerrain draws
// with the first of RenderPaths().
#pragma once

#include <cstdint>
#include <span>

namespace render {

// Each has RenderTerrain's contract. Four columns marched together with SSE2, stored in blocks of 64 columns
// with one StoreVideoColumns call. Compiled where the target has SSE2.
void RenderTerrainSse2(uint8_t page);
// One column at a time in plain 32-bit integer code, each stored with one
// StoreVideoColumns call under the mask it set. Compiled in every build.
void RenderTerrainScalar(uint8_t page);

struct RenderPath {
  const char* name;  // "Sse2" or "Scalar"
  void (*draw)(uint8_t page);
};
// The marches this build has; RenderTerrain uses the first.
std::span<const RenderPath> RenderPaths();

}  // namespace render
