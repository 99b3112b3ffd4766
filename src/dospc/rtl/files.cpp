// Untyped files opened read-only with a record size of one byte, through
// DOS: open, seek for the size, read by blocks through the transfer buffer,
// close. DOS error numbers are the run-time's I/O error numbers; the checked
// operations end the program with a run-time error, as {$I+} code does.
#include <cstring>

#include "dospc/dospc.h"
#include "pc/rtl.h"
#include "pc/rtl/common.h"

namespace rtl {
namespace {

using common::CloseSite;
using common::OpenSite;
using common::ReadSite;
using common::SizeSite;

[[noreturn]] void Fail(int code, uint32_t site) {
  ErrorAddr = site;
  Halt(code);
}

// A critical error (INT 24h answered "fail") comes back as DOS error 83;
// the run-time reports the critical error itself, 150 + its number.
int DosIoError(uint16_t dosError) {
  return dosError == 83 ? 152 : dosError;
}

pc::Registers Dos(uint8_t function, uint16_t handle) {
  pc::Registers r;
  r.set_ah(function);
  r.bx = handle;
  return r;
}

bool Seek(int handle, uint8_t how, uint32_t to, uint32_t& at) {
  pc::Registers r = Dos(0x42, static_cast<uint16_t>(handle));
  r.set_al(how);
  r.cx = static_cast<uint16_t>(to >> 16);
  r.dx = static_cast<uint16_t>(to);
  dospc::DosCall(r);
  at = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
  return !r.carry;
}

}  // namespace

int TryOpen(File& file, std::string_view path) {
  pc::Registers r;
  r.ax = 0x3D00;  // open, read only
  pc::PlaceString(r, path.data(), path.size(), '\0');
  dospc::DosCall(r);
  if (r.carry) return DosIoError(r.ax);
  const uint16_t handle = r.ax;
  // A device opens as a file on DOS; the loaders want files.
  r = Dos(0x44, handle);
  r.set_al(0x00);
  dospc::DosCall(r);
  if (!r.carry && (r.dx & 0x80) != 0) {
    r = Dos(0x3E, handle);
    dospc::DosCall(r);
    return AccessDenied;
  }
  file.handle = handle;
  file.name = std::string(path);
  return 0;
}

void Open(File& file, std::string_view path) {
  int error = TryOpen(file, path);
  if (error != 0) Fail(error, OpenSite);
}

int32_t FileSize(File& file) {
  if (file.handle < 0) Fail(FileNotOpen, SizeSite);
  uint32_t here = 0, size = 0;
  if (!Seek(file.handle, 1, 0, here) || !Seek(file.handle, 2, 0, size) || !Seek(file.handle, 0, here, here)) {
    Fail(AccessDenied, SizeSite);
  }
  return size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
}

void BlockRead(File& file, void* buffer, uint32_t count) {
  if (file.handle < 0) Fail(FileNotOpen, ReadSite);
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    uint32_t n = count - done;
    if (n > dospc::TransferBytes) n = dospc::TransferBytes;
    pc::Registers r = Dos(0x3F, static_cast<uint16_t>(file.handle));
    r.cx = static_cast<uint16_t>(n);
    r.ds = dospc::TransferSegment();
    r.dx = 0;
    dospc::DosCall(r);
    if (r.carry) Fail(r.ax == AccessDenied ? DiskReadError : DosIoError(r.ax), ReadSite);
    if (r.ax == 0) Fail(DiskReadError, ReadSite);
    std::memcpy(p + done, dospc::TransferBuffer(), r.ax);
    done += r.ax;
  }
}

void Close(File& file) {
  if (file.handle < 0) Fail(FileNotOpen, CloseSite);
  CloseQuietly(file);
}

void CloseQuietly(File& file) {
  if (file.handle >= 0) {
    pc::Registers r = Dos(0x3E, static_cast<uint16_t>(file.handle));
    dospc::DosCall(r);
  }
  file.handle = -1;
}

}  // namespace rtl
