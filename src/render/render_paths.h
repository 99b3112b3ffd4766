// The renderer's two ways of drawing a frame, for the tests and benchmarks
// that hold them side by side with each other and the reference renderer.
// Both draw the same pixels and make the same port writes; RenderTerrain
// uses the SSE2 march where the compiler targets SSE2, the scalar one
// elsewhere (the 386 build).
#pragma once

#include <cstdint>
#include <span>

namespace render {

// Draws one frame column by column with plain 32-bit integer code: each
// drawn column is marched, then stored with one StoreVideoColumns call under
// the mask it set. Same contract as RenderTerrain; available in every build.
void RenderTerrainScalar(uint8_t page);

struct RenderPath {
  const char* name;  // "Sse2" or "Scalar"
  void (*draw)(uint8_t page);
};
// The paths this build has, the one RenderTerrain uses first.
std::span<const RenderPath> RenderPaths();

}  // namespace render
