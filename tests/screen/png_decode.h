// Test helper: reads an 8-bit indexed PNG as the capture and the screenshot
// write it: size, palette, pHYs and one index per pixel, through libpng.
#pragma once

#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_screen {

// ok is set only for an 8-bit palette image whose rows were all read. For other PNGs, size,
// palette and pHYs may be filled while pixels stays empty. ppuUnit stays -1 when there is no pHYs
// chunk.
struct IndexedPng {
  bool ok = false;
  int width = 0, height = 0;
  int bitDepth = 0, colourType = -1;
  std::vector<std::array<uint8_t, 3>> palette;
  uint32_t ppuX = 0, ppuY = 0;
  int ppuUnit = -1;
  std::vector<uint8_t> pixels;  // width * height indices

  // Pixels are stored row by row; only valid when ok, with x < width and y < height.
  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline IndexedPng ReadIndexedPng(const std::string& path) {
  IndexedPng out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any read error, including one inside png_read_image. The partly
  // filled result is then returned with ok false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    out.ok = false;
    return out;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out.width = static_cast<int>(png_get_image_width(png, info));
  out.height = static_cast<int>(png_get_image_height(png, info));
  out.bitDepth = png_get_bit_depth(png, info);
  out.colourType = png_get_color_type(png, info);
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &palette, &entries)) {
    for (int i = 0; i < entries; ++i) out.palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
  }
  png_uint_32 x = 0, y = 0;
  int unit = -1;
  if (png_get_pHYs(png, info, &x, &y, &unit)) {
    out.ppuX = x;
    out.ppuY = y;
    out.ppuUnit = unit;
  }
  // Any other colour type or depth leaves pixels empty and ok false.
  if (out.colourType == PNG_COLOR_TYPE_PALETTE && out.bitDepth == 8) {
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    std::vector<png_bytep> rows(out.height);
    // Each row pointer aims straight into pixels, so png_read_image fills the vector in place.
    // This relies on an 8-bit palette row being exactly width bytes, with no transforms set.
    for (int r = 0; r < out.height; ++r) rows[r] = out.pixels.data() + static_cast<size_t>(r) * out.width;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    out.ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return out;
}

}  // namespace testing_screen
