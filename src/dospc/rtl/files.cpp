// The DOS PC's file primitives for the run-time's checked operations:
// open, seek for the size, read by blocks through the transfer buffer,
// close, all through DOS, whose error numbers are the run-time's I/O error
// numbers.
#include <cstring>

#include "dospc/dospc.h"
#include "pc/rtl.h"
#include "pc/rtl/shared.h"

namespace rtl::shared {
namespace {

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

int OpenFile(std::string_view path, int& handle) {
  pc::Registers r;
  r.ax = 0x3D00;  // open, read only
  pc::PlaceString(r, path.data(), path.size(), '\0');
  dospc::DosCall(r);
  if (r.carry) return DosIoError(r.ax);
  const uint16_t opened = r.ax;
  // A device opens as a file on DOS; the loaders want files.
  r = Dos(0x44, opened);
  r.set_al(0x00);
  dospc::DosCall(r);
  if (!r.carry && (r.dx & 0x80) != 0) {
    CloseFile(opened);
    return AccessDenied;
  }
  handle = opened;
  return 0;
}

int FileLength(int handle, uint32_t& size) {
  uint32_t here = 0;
  if (!Seek(handle, 1, 0, here) || !Seek(handle, 2, 0, size) || !Seek(handle, 0, here, here)) return AccessDenied;
  return 0;
}

int ReadFile(int handle, void* buffer, uint32_t count, uint32_t& got) {
  if (count > dospc::TransferBytes) count = dospc::TransferBytes;
  pc::Registers r = Dos(0x3F, static_cast<uint16_t>(handle));
  r.cx = static_cast<uint16_t>(count);
  r.ds = dospc::TransferSegment();
  r.dx = 0;
  dospc::DosCall(r);
  if (r.carry) return DosIoError(r.ax);
  std::memcpy(buffer, dospc::TransferBuffer(), r.ax);
  got = r.ax;
  return 0;
}

void CloseFile(int handle) {
  pc::Registers r = Dos(0x3E, static_cast<uint16_t>(handle));
  dospc::DosCall(r);
}

}  // namespace rtl::shared
