// Untyped files opened read-only with a record size of one byte, as the
// loaders use them: the checks of the run-time ({$I+}: an operation that
// fails ends the program with a run-time error at its site) over the PC's
// file primitives, which answer in DOS I/O error numbers.
#include <string>

#include "pc/rtl.h"
#include "pc/rtl/shared.h"

namespace rtl {

int TryOpen(File& file, std::string_view path) {
  int handle = -1;
  if (int error = shared::OpenFile(path, handle); error != 0) return error;
  file.handle = handle;
  file.name = std::string(path);
  return 0;
}

void Open(File& file, std::string_view path) {
  if (int error = TryOpen(file, path); error != 0) shared::RunErrorAt(error, shared::OpenSite);
}

int32_t FileSize(File& file) {
  if (file.handle < 0) shared::RunErrorAt(FileNotOpen, shared::SizeSite);
  uint32_t size = 0;
  if (int error = shared::FileLength(file.handle, size); error != 0) shared::RunErrorAt(error, shared::SizeSite);
  return size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
}

void BlockRead(File& file, void* buffer, uint32_t count) {
  if (file.handle < 0) shared::RunErrorAt(FileNotOpen, shared::ReadSite);
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    uint32_t got = 0;
    // A file that may not be read is a read error as much as its end.
    if (int error = shared::ReadFile(file.handle, p + done, count - done, got); error != 0) {
      shared::RunErrorAt(error == AccessDenied ? DiskReadError : error, shared::ReadSite);
    }
    if (got == 0) shared::RunErrorAt(DiskReadError, shared::ReadSite);
    done += got;
  }
}

void Close(File& file) {
  if (file.handle < 0) shared::RunErrorAt(FileNotOpen, shared::CloseSite);
  CloseQuietly(file);
}

void CloseQuietly(File& file) {
  if (file.handle >= 0) shared::CloseFile(file.handle);
  file.handle = -1;
}

}  // namespace rtl
