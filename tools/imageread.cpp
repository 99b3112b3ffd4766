// stb_image decodes from a file through callbacks of ours, and those callbacks notice when a
// decoder asks for bytes the file does not have: several of its decoders (BMP, TGA, JPEG, GIF)
// carry on with zeros at the end of a file, so a truncated image would come out part black.
#include "imageread.h"

#include <stb_image.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace imageread {

namespace {

// An open image file; closes itself.
struct File {
  FILE* f = nullptr;
  long long size = 0;
  ~File() {
    if (f) std::fclose(f);
  }
};

std::string Named(const char* what, const std::string& path) { return std::string("the ") + what + " image " + path; }

std::string Open(const std::string& path, const char* what, File& file) {
  file.f = std::fopen(path.c_str(), "rb");
  if (!file.f) return std::string("cannot read ") + Named(what, path) + ": " + std::strerror(errno);
  struct stat st{};
  if (fstat(fileno(file.f), &st) != 0) return std::string("cannot read ") + Named(what, path) + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return Named(what, path) + " is a directory";
  if (!S_ISREG(st.st_mode)) return Named(what, path) + " is not a regular file";
  if (st.st_size == 0) return Named(what, path) + " is empty";
  file.size = st.st_size;
  return "";
}

std::string Undecodable(const char* what, const std::string& path, const char* why) {
  return std::string("cannot decode ") + Named(what, path) + " (" + (why ? why : "unknown failure") +
         "): damaged, or not an image this tool reads";
}

std::string Truncated(const char* what, const std::string& path) {
  return Named(what, path) + " is truncated: the file ends before its pixels do";
}

std::string CheckLimits(const char* what, const std::string& path, int width, int height) {
  // stb_image passes a BMP of no rows, which nothing after it could fit to the map.
  if (width < 1 || height < 1) return Undecodable(what, path, "an image without pixels");
  if (width <= MaxSide && height <= MaxSide && int64_t(width) * height <= MaxPixels) return "";
  return Named(what, path) + " is " + std::to_string(width) + " x " + std::to_string(height) +
         ", larger than this tool reads (" + std::to_string(MaxSide) + " pixels a side and " +
         std::to_string(MaxPixels >> 20) + " megapixels); the map is 1024 x 1024, so scale it down first";
}

// ---- stb_image through callbacks that see a read past the end ------------------------------

// stb_image reads ahead into a buffer of its own: a short read into that buffer is only the
// end of the file coming, but an empty one means the decoder wanted a byte that is not there.
// Its other reads (a run of pixels, a chunk) and its skips must be served in full.
struct Source {
  File* file = nullptr;
  long long pos = 0;
  bool overrun = false;
  const char* readAhead = nullptr;  // stb_image's buffer: its first read of a context fills it

  void Rewind() {
    std::fseek(file->f, 0, SEEK_SET);
    pos = 0;
    overrun = false;
    readAhead = nullptr;
  }
};

int SourceRead(void* user, char* data, int size) {
  Source& s = *static_cast<Source*>(user);
  if (!s.readAhead) s.readAhead = data;
  size_t n = std::fread(data, 1, size_t(size), s.file->f);
  s.pos += static_cast<long long>(n);
  if (n < size_t(size) && (data != s.readAhead || n == 0)) s.overrun = true;
  return int(n);
}

void SourceSkip(void* user, int n) {
  Source& s = *static_cast<Source*>(user);
  s.pos += n;
  if (s.pos > s.file->size) s.overrun = true;
  fseeko(s.file->f, s.pos, SEEK_SET);
}

int SourceEof(void* user) {
  Source& s = *static_cast<Source*>(user);
  return s.pos >= s.file->size;
}

constexpr stbi_io_callbacks Callbacks = {SourceRead, SourceSkip, SourceEof};

std::string StbHeader(Source& source, const char* what, const std::string& path, int& width, int& height) {
  int channels = 0;
  source.Rewind();
  if (!stbi_info_from_callbacks(&Callbacks, &source, &width, &height, &channels))
    return source.overrun ? Truncated(what, path) : Undecodable(what, path, stbi_failure_reason());
  return CheckLimits(what, path, width, height);
}

std::string StbRead(File& file, const char* what, const std::string& path, Want want, Image& image) {
  Source source;
  source.file = &file;
  std::string why = StbHeader(source, what, path, image.width, image.height);
  if (!why.empty()) return why;
  source.Rewind();
  image.sixteenBit = stbi_is_16_bit_from_callbacks(&Callbacks, &source) != 0;
  source.Rewind();
  int w = 0, h = 0, channels = 0;
  void* pixels = want == Want::Heights ? static_cast<void*>(stbi_load_16_from_callbacks(&Callbacks, &source, &w, &h, &channels, 1))
                                       : static_cast<void*>(stbi_load_from_callbacks(&Callbacks, &source, &w, &h, &channels, 3));
  if (pixels) image.pixels.reset(static_cast<const uint8_t*>(pixels), [](const uint8_t* p) { stbi_image_free(const_cast<uint8_t*>(p)); });
  if (source.overrun) return Truncated(what, path);
  if (!pixels) return Undecodable(what, path, stbi_failure_reason());
  image.width = w;
  image.height = h;
  why = CheckLimits(what, path, w, h);  // the file may have changed since its header was read
  if (!why.empty()) return why;
  image.channels = want == Want::Heights ? 1 : 3;
  return "";
}

// ---- Netpbm: P5 (grey) and P6 (colour), 1 or 2 bytes a sample, the latter big-endian --------

struct PnmHeader {
  int width = 0, height = 0, channels = 0, maxValue = 0;
  long long dataAt = 0;
};

bool IsPnm(File& file) {
  char magic[2] = {};
  bool pnm = std::fread(magic, 1, 2, file.f) == 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6');
  std::fseek(file.f, 0, SEEK_SET);
  return pnm;
}

// Width, height and largest value, each after white space and comments; then one white
// space character, and the samples.
std::string PnmReadHeader(File& file, const char* what, const std::string& path, PnmHeader& h) {
  FILE* f = file.f;
  std::fseek(f, 1, SEEK_SET);
  h.channels = std::fgetc(f) == '6' ? 3 : 1;
  int c = std::fgetc(f);
  long long values[3] = {};
  for (long long& v : values) {
    for (;;) {
      if (c == '#') {
        while (c != '\n' && c != '\r' && c != EOF) c = std::fgetc(f);
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        c = std::fgetc(f);
      } else {
        break;
      }
    }
    if (c == EOF) return Truncated(what, path);
    if (c < '0' || c > '9') return Undecodable(what, path, "PNM header without its numbers");
    for (; c >= '0' && c <= '9'; c = std::fgetc(f)) {
      v = v * 10 + (c - '0');
      if (v > (1 << 30)) return Undecodable(what, path, "PNM header with a number too large");
    }
  }
  if (c == EOF) return Truncated(what, path);
  if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'))
    return Undecodable(what, path, "PNM header not ended by white space");
  if (values[0] == 0 || values[1] == 0) return Undecodable(what, path, "PNM image without pixels");
  if (values[2] == 0 || values[2] > 65535) return Undecodable(what, path, "PNM largest value not 1 to 65535");
  h.width = int(values[0]);
  h.height = int(values[1]);
  h.maxValue = int(values[2]);
  h.dataAt = std::ftell(f);
  return CheckLimits(what, path, h.width, h.height);
}

std::string PnmRead(File& file, const char* what, const std::string& path, Want want, Image& image) {
  PnmHeader h;
  std::string why = PnmReadHeader(file, what, path, h);
  if (!why.empty()) return why;
  int sampleBytes = h.maxValue > 255 ? 2 : 1;
  size_t rowBytes = size_t(h.width) * size_t(h.channels) * size_t(sampleBytes);
  if (file.size - h.dataAt < static_cast<long long>(rowBytes * size_t(h.height))) return Truncated(what, path);
  image.width = h.width;
  image.height = h.height;
  image.sixteenBit = sampleBytes == 2;
  image.channels = want == Want::Heights ? 1 : 3;
  size_t outBytes = size_t(h.width) * size_t(h.height) * (want == Want::Heights ? 2 : 3);
  uint8_t* out = new uint8_t[outBytes];
  image.pixels.reset(out, std::default_delete<const uint8_t[]>());
  std::vector<uint8_t> row(rowBytes);
  uint32_t top = uint32_t(h.maxValue);
  uint16_t* heights = reinterpret_cast<uint16_t*>(out);
  for (int y = 0; y < h.height; ++y) {
    if (std::fread(row.data(), 1, rowBytes, file.f) != rowBytes) return Truncated(what, path);
    for (int x = 0; x < h.width; ++x) {
      uint32_t v[3];
      for (int c = 0; c < h.channels; ++c) {
        size_t at = (size_t(x) * size_t(h.channels) + size_t(c)) * size_t(sampleBytes);
        v[c] = sampleBytes == 2 ? uint32_t(row[at] << 8 | row[at + 1]) : row[at];
        if (v[c] > top) return Undecodable(what, path, "PNM sample above the largest value of its header");
      }
      if (h.channels == 1) v[1] = v[2] = v[0];
      size_t pixel = size_t(y) * size_t(h.width) + size_t(x);
      if (want == Want::Heights) {
        // The grey of a colour map weighs its components as stb_image does for other kinds.
        uint32_t grey = h.channels == 1 ? v[0] : (v[0] * 77 + v[1] * 150 + v[2] * 29) >> 8;
        heights[pixel] = uint16_t(sampleBytes == 2 ? grey : grey * 257);
      } else {
        for (int c = 0; c < 3; ++c) out[3 * pixel + size_t(c)] = uint8_t((v[c] * 255 + top / 2) / top);
      }
    }
  }
  return "";
}

}  // namespace

std::string ReadHeader(const std::string& path, const char* what, int& width, int& height) {
  File file;
  std::string why = Open(path, what, file);
  if (!why.empty()) return why;
  if (IsPnm(file)) {
    PnmHeader h;
    why = PnmReadHeader(file, what, path, h);
    width = h.width;
    height = h.height;
    return why;
  }
  Source source;
  source.file = &file;
  return StbHeader(source, what, path, width, height);
}

std::string Read(const std::string& path, const char* what, Want want, Image& image) {
  File file;
  std::string why = Open(path, what, file);
  if (!why.empty()) return why;
  return IsPnm(file) ? PnmRead(file, what, path, want, image) : StbRead(file, what, path, want, image);
}

}  // namespace imageread
