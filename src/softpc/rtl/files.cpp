// Untyped files opened read-only with a record size of one byte, as the
// loaders use them. Host errors become DOS I/O error numbers; the checked
// operations end the program with a run-time error, as {$I+} code does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "softpc/devices.h"
#include "pc/rtl.h"
#include "pc/rtl/common.h"
#include "softpc/rtl/internal.h"

namespace rtl {
namespace {

using common::CloseSite;
using common::OpenSite;
using common::ReadSite;
using common::SizeSite;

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

int TryOpen(File& file, std::string_view path) {
  std::string name(path);
  int fd = ::open(pc::ResolveDosPath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return DosError(errno);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return AccessDenied;  // DOS cannot open a directory or a device as a file
  }
  file.handle = fd;
  file.name = std::move(name);
  return 0;
}

void Open(File& file, std::string_view path) {
  int error = TryOpen(file, path);
  if (error != 0) internal::RunErrorAt(error, OpenSite);
}

int32_t FileSize(File& file) {
  if (file.handle < 0) internal::RunErrorAt(FileNotOpen, SizeSite);
  struct stat st{};
  if (fstat(file.handle, &st) != 0) internal::RunErrorAt(DosError(errno), SizeSite);
  if (st.st_size > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(st.st_size);
}

void BlockRead(File& file, void* buffer, uint32_t count) {
  if (file.handle < 0) internal::RunErrorAt(FileNotOpen, ReadSite);
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(file.handle, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) internal::RunErrorAt(DosError(errno) == AccessDenied ? DiskReadError : DosError(errno), ReadSite);
    if (n == 0) internal::RunErrorAt(DiskReadError, ReadSite);
    done += static_cast<uint32_t>(n);
  }
}

void Close(File& file) {
  if (file.handle < 0) internal::RunErrorAt(FileNotOpen, CloseSite);
  ::close(file.handle);
  file.handle = -1;
}

void CloseQuietly(File& file) {
  if (file.handle >= 0) ::close(file.handle);
  file.handle = -1;
}

}  // namespace rtl
