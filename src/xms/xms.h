// The XMS driver interface: finds the driver at start-up and wraps the
// functions the program uses. Results of the last call are in the module
// variables; XmsStatus is 0 after success or the driver's XMS error code.
// Prints nothing and never stops the program.
#pragma once

#include <cstdint>

#include "pc/pc.h"

using XmsHandle = uint16_t;

namespace xms {

struct XmsHandleInfo {
  uint16_t LockCount = 0;
  uint16_t FreeHandles = 0;
  uint16_t BlockKB = 0;
};

extern bool XmsPresent;
extern uint8_t XmsVersionMajor;
extern uint8_t XmsVersionMinor;
extern uint16_t XmsDriverRevision;
extern bool XmsHmaExists;
extern uint16_t XmsLargestFreeKB;
extern uint16_t XmsTotalFreeKB;
extern uint8_t XmsStatus;
extern pc::FarPtr XmsEntry;

void XmsInit();
void XmsQueryFree();
void XmsAlloc(uint16_t sizeKb, XmsHandle& handle);
void XmsFree(XmsHandle& handle);
// The block's linear address, or 0 on failure.
uint32_t XmsLock(XmsHandle handle);
void XmsUnlock(XmsHandle handle);
void XmsGetHandleInfo(XmsHandle handle, XmsHandleInfo& info);

}  // namespace xms
