// Indexed PNG output for captures and screenshots: one palette index per VGA
// pixel, the DAC as the palette, and a pHYs chunk so that viewers that honour
// it show the frame with the pixel shape it had on a 4:3 monitor.
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "softpc/host/backend.h"

namespace softpc::host {
namespace {

struct PngError {
  std::string message;
};

void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngError*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng's error exits longjmp out of this function only: no C++ objects
// with destructors live in it.
bool Encode(std::FILE* file, int width, int height, const uint8_t* pixels, const uint8_t* dac, PngError& err) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, OnPngError, OnPngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  // Captures are written every frame: fast compression is the better trade.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  for (int i = 0; i < 256; ++i) {
    palette[i].red = DacTo8Bit(dac[i * 3]);
    palette[i].green = DacTo8Bit(dac[i * 3 + 1]);
    palette[i].blue = DacTo8Bit(dac[i * 3 + 2]);
  }
  png_set_PLTE(png, info, palette, 256);
  uint32_t ppuX = 1, ppuY = 1;
  PixelsPerUnit(width, height, ppuX, ppuY);
  png_set_pHYs(png, info, ppuX, ppuY, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, pixels + static_cast<size_t>(y) * static_cast<size_t>(width));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void PixelsPerUnit(int width, int height, uint32_t& x, uint32_t& y) {
  // A pixel is (4 / width) wide and (3 / height) high on the 4:3 screen, so
  // the pixels per unit are proportional to 3 * width and 4 * height.
  uint32_t px = 3u * static_cast<uint32_t>(width);
  uint32_t py = 4u * static_cast<uint32_t>(height);
  uint32_t g = std::gcd(px, py);
  x = g ? px / g : 1;
  y = g ? py / g : 1;
}

bool WritePalettePng(const std::string& path, int width, int height, const uint8_t* pixels, const uint8_t* dac,
                     std::string& error) {
  std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + temporary + ": " + std::strerror(errno);
    return false;
  }
  PngError err;
  errno = 0;
  bool encoded = Encode(file, width, height, pixels, dac, err);
  bool flushed = encoded && std::fflush(file) == 0 && !std::ferror(file);
  int writeErrno = errno;
  bool closed = std::fclose(file) == 0;
  if (writeErrno == 0) writeErrno = errno;
  if (!encoded || !flushed || !closed) {
    // A full disk shows up as libpng's "Write Error"; errno says why.
    error = "cannot write " + temporary + ": " + (writeErrno != 0 ? std::strerror(writeErrno) : err.message);
    ::unlink(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace softpc::host
