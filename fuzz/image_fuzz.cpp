// Image files of any content through skarvale-import's reader, as heights and as colours: each
// is read or refused, never more. What is read keeps to the size limits and to the size its
// header gave, and is refused as heights exactly when it is refused as colours.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "imageread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes a path: a memory file, which leaves nothing behind whichever way the
  // fuzzer ends.
  static const int fd = memfd_create("image", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) abort();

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
