// Thin wrappers over the XMS driver's functions: each one calls the driver
// through XmsEntry and keeps its results and status in the module variables.
#include "xms/xms.h"

namespace xms {

bool XmsPresent = false;
uint8_t XmsVersionMajor = 0;
uint8_t XmsVersionMinor = 0;
uint16_t XmsDriverRevision = 0;
bool XmsHmaExists = false;
uint16_t XmsLargestFreeKB = 0;
uint16_t XmsTotalFreeKB = 0;
uint8_t XmsStatus = 0;
// Far entry point of the driver, set by XmsInit and 0 until a driver is found; Call jumps through
// it, so every other wrapper needs XmsInit to have found a driver first.
pc::FarPtr XmsEntry = 0;

namespace {
// Puts the function number in AH and the size in KB or the handle in DX, and returns the registers
// the driver leaves. Callers treat AX = 1 as success (function 08h: AX nonzero) and read the error
// code from BL.
pc::Registers Call(uint8_t function, uint16_t dx) {
  pc::Registers r;
  r.set_ah(function);
  r.dx = dx;
  pc::CallDriver(XmsEntry, r);
  return r;
}
}  // namespace

void XmsInit() {
  // Cleared first, so that without a driver every result reads zero and XmsStatus reads 0.
  XmsEntry = 0;
  XmsPresent = false;
  XmsHmaExists = false;
  XmsLargestFreeKB = 0;
  XmsTotalFreeKB = 0;
  XmsStatus = 0;
  pc::Registers r;
  r.ax = 0x4300;
  pc::Int(0x2F, r);
  XmsPresent = r.al() == 0x80;
  if (!XmsPresent) return;
  r = pc::Registers{};
  r.ax = 0x4310;
  pc::Int(0x2F, r);
  // Function 4310h of INT 2Fh returns the driver's entry point in ES:BX.
  XmsEntry = pc::MakeFarPtr(r.es, r.bx);
  r = Call(0x00, 0);
  XmsVersionMajor = r.ah();
  XmsVersionMinor = r.al();
  XmsDriverRevision = r.bx;
  XmsHmaExists = r.dx == 1;
}

void XmsQueryFree() {
  pc::Registers r = Call(0x08, 0);
  // AX = 0 means failure; the sizes are zeroed rather than left at the previous values.
  if (r.ax == 0) {
    XmsLargestFreeKB = 0;
    XmsTotalFreeKB = 0;
    XmsStatus = r.bl();
    return;
  }
  XmsLargestFreeKB = r.ax;
  XmsTotalFreeKB = r.dx;
  XmsStatus = 0;
}

void XmsAlloc(uint16_t sizeKb, XmsHandle& handle) {
  pc::Registers r = Call(0x09, sizeKb);
  // On failure `handle` keeps whatever the caller held.
  if (r.ax != 1) {
    XmsStatus = r.bl();
    return;
  }
  handle = r.dx;
  XmsStatus = 0;
}

void XmsFree(XmsHandle& handle) {
  pc::Registers r = Call(0x0A, handle);
  if (r.ax != 1) {
    XmsStatus = r.bl();
    return;
  }
  // Zeroing the handle makes a second free pass handle 0, which the driver rejects.
  handle = 0;
  XmsStatus = 0;
}

uint32_t XmsLock(XmsHandle handle) {
  pc::Registers r = Call(0x0C, handle);
  if (r.ax != 1) {
    XmsStatus = r.bl();
    return 0;
  }
  XmsStatus = 0;
  // DX:BX forms the 32-bit address, e.g. DX = 0011h, BX = 0000h gives 110000h.
  return (static_cast<uint32_t>(r.dx) << 16) | r.bx;
}

void XmsUnlock(XmsHandle handle) {
  pc::Registers r = Call(0x0D, handle);
  XmsStatus = r.ax == 1 ? 0 : r.bl();
}

void XmsGetHandleInfo(XmsHandle handle, XmsHandleInfo& info) {
  pc::Registers r = Call(0x0E, handle);
  if (r.ax != 1) {
    info = XmsHandleInfo{};
    XmsStatus = r.bl();
    return;
  }
  // BH holds the lock count, BL the free handles, DX the block size in KB.
  info.LockCount = r.bh();
  info.FreeHandles = r.bl();
  info.BlockKB = r.dx;
  XmsStatus = 0;
}

}  // namespace xms
