// Reading the import tool's images: stb_image for PNG, JPEG, BMP, TGA and its other kinds, and
// a reader of its own for binary PGM and PPM (stb_image takes their 16-bit samples in the
// machine's byte order, not the format's big-endian one). A file is refused, with one line
// that says why, when it is not an image, is larger than the limits (checked from its header,
// before anything is decoded), or ends before its pixels do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace imageread {

// The largest image read: the map is 1024 x 1024, so a larger image only costs memory and time
// (a 64-megapixel colour image still takes about half a gigabyte while it is decoded).
constexpr int MaxSide = 16384;
constexpr int64_t MaxPixels = int64_t(64) << 20;

enum class Want {
  Heights,  // 16-bit grey in the image's own units: an 8-bit sample v comes as v * 257
  Colours,  // 8-bit RGB
};

struct Image {
  int width = 0, height = 0;
  int channels = 0;         // 1 for heights, 3 for colours
  bool sixteenBit = false;  // the file holds more than 8 bits a sample
  // Rows top to bottom, 16-bit samples in the machine's order; held in the decoder's own
  // buffer, since a large image should not be copied.
  std::shared_ptr<const uint8_t> pixels;
};

// Reads the header of `path` and checks the limits; `what` ("height", "colour") names the image
// in the message. Returns why it cannot be used, or empty with the size in width and height.
std::string ReadHeader(const std::string& path, const char* what, int& width, int& height);

// Reads the whole image as `want` asks. Returns why it cannot, or empty.
std::string Read(const std::string& path, const char* what, Want want, Image& image);

}  // namespace imageread
