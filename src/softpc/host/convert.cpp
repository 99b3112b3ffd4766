// Palette-index frames to the host's pixel formats: the window's ARGB
// texture and the video pipe's RGB24. Plain table lookups; the window
// rebuilds its table only when the DAC changes.
#include <cstring>

#include "softpc/host/backend.h"

namespace softpc::host {

void BuildArgbTable(const uint8_t* dac, uint32_t table[256]) {
  for (int i = 0; i < 256; ++i) {
    table[i] = 0xFF000000u | (uint32_t{DacTo8Bit(dac[i * 3])} << 16) | (uint32_t{DacTo8Bit(dac[i * 3 + 1])} << 8) |
               DacTo8Bit(dac[i * 3 + 2]);
  }
}

void IndexedToArgb(const uint8_t* pixels, size_t count, const uint32_t table[256], uint32_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = table[pixels[i]];
}

void IndexedToRgb24(const uint8_t* pixels, size_t count, const uint8_t* dac, uint8_t* out) {
  uint8_t colours[256][3];
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) colours[i][c] = DacTo8Bit(dac[i * 3 + c]);
  }
  for (size_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, colours[pixels[i]], 3);
}

}  // namespace softpc::host
