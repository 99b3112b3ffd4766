// Image files of any content through skarvale-import's reader, as heights and as colours: each
// is read or refused, never more. What is read keeps to the size limits and to the size its
// header gave, and is refused as heights exactly when it is refused as colours.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imageread.h"

namespace {

// One scratch file per fuzzing process, rewritten for each input.
const std::string& ScratchPath() {
  static const std::string path = [] {
    std::string p = "/tmp/skarvale-image-fuzz-" + std::to_string(getpid());
    std::atexit([] { std::remove(ScratchPath().c_str()); });
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ScratchPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);

  int width = 0, height = 0;
  bool headerRead = imageread::ReadHeader(path, "height", width, height).empty();
  bool read[2] = {};
  for (imageread::Want want : {imageread::Want::Heights, imageread::Want::Colours}) {
    imageread::Image image;
    bool ok = imageread::Read(path, "height", want, image).empty();
    read[want == imageread::Want::Colours] = ok;
    if (!ok) continue;
    if (!headerRead || image.width != width || image.height != height) abort();
    if (image.width < 1 || image.height < 1 || image.width > imageread::MaxSide || image.height > imageread::MaxSide ||
        int64_t(image.width) * image.height > imageread::MaxPixels || !image.pixels)
      abort();
    int channels = want == imageread::Want::Heights ? 1 : 3;
    if (image.channels != channels) abort();
    // Touch the last sample: the buffer holds all of them.
    size_t samples = size_t(image.width) * size_t(image.height) * size_t(channels);
    size_t bytes = want == imageread::Want::Heights ? 2 * samples : samples;
    volatile uint8_t last = image.pixels.get()[bytes - 1];
    (void)last;
  }
  if (read[0] != read[1]) abort();
  return 0;
}
