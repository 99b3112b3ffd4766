// The software PC's file primitives for the run-time's checked operations:
// host files through POSIX, a name matched as DOS matches it, host errors
// turned into DOS I/O error numbers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "pc/rtl.h"
#include "pc/rtl/shared.h"
#include "softpc/devices.h"

namespace rtl::shared {
namespace {

int DosError(int err) {
  switch (err) {
    case ENOENT: return FileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return PathNotFound;
    case EMFILE:
    case ENFILE: return TooManyOpenFiles;
    default: return AccessDenied;
  }
}

}  // namespace

int OpenFile(std::string_view path, int& handle) {
  int fd = ::open(softpc::ResolveDosPath(std::string(path)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return DosError(errno);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return AccessDenied;  // DOS cannot open a directory or a device as a file
  }
  handle = fd;
  return 0;
}

int FileLength(int handle, uint32_t& size) {
  struct stat st{};
  if (fstat(handle, &st) != 0) return DosError(errno);
  size = st.st_size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
  return 0;
}

int ReadFile(int handle, void* buffer, uint32_t count, uint32_t& got) {
  ssize_t n;
  do {
    n = ::read(handle, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return DosError(errno);
  got = static_cast<uint32_t>(n);
  return 0;
}

void CloseFile(int handle) { ::close(handle); }

}  // namespace rtl::shared
