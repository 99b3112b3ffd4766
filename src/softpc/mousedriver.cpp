// The INT 33h mouse driver: reset (00h), position and buttons (03h) and the
// motion counters (0Bh), fed by the window back end or by scripted input.
// Without a driver (FLYOVER_MOUSE=absent) INT 33h leads to a plain return,
// so every call comes back with its registers unchanged.
#include <algorithm>

#include "softpc/devices.h"

namespace softpc::mouse {
namespace {

// The driver's virtual screen in the 320-pixel graphics modes.
constexpr int VirtualWidth = 640;
constexpr int VirtualHeight = 200;
constexpr uint16_t ButtonCount = 3;
// Default ratios: 8 mickeys per 8 pixels across, 16 per 8 pixels down.
constexpr int MickeysPerRow = 2;

struct Driver {
  bool present = true;
  uint16_t buttons = 0;        // what the host holds, bit 0 left, 1 right, 2 middle
  int32_t motionX = 0;         // mickeys since the last function 0Bh
  int32_t motionY = 0;
  int x = VirtualWidth / 2;    // position in virtual-screen units
  int y = VirtualHeight / 2;
  int rowMickeys = 0;          // vertical mickeys not yet a whole row
};
Driver drv;

uint16_t Counter(int32_t mickeys) {
  return static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int32_t>(mickeys, INT16_MIN, INT16_MAX)));
}

}  // namespace

void Reset() {
  drv = Driver{};
  drv.present = ActiveConfig().mousePresent;
}

void Int33(Registers& regs) {
  if (!drv.present) return;
  switch (regs.ax) {
    case 0x0000:
      // The button state is the hardware's and survives the reset.
      drv = Driver{true, drv.buttons};
      regs.ax = 0xFFFF;
      regs.bx = ButtonCount;
      break;
    case 0x0003:
      regs.bx = drv.buttons;
      regs.cx = static_cast<uint16_t>(drv.x);
      regs.dx = static_cast<uint16_t>(drv.y);
      break;
    case 0x000B:
      regs.cx = Counter(drv.motionX);
      regs.dx = Counter(drv.motionY);
      drv.motionX = 0;
      drv.motionY = 0;
      break;
    default:
      break;
  }
}

void HostMotion(int dx, int dy) {
  drv.motionX = std::clamp<int64_t>(static_cast<int64_t>(drv.motionX) + dx, INT32_MIN, INT32_MAX);
  drv.motionY = std::clamp<int64_t>(static_cast<int64_t>(drv.motionY) + dy, INT32_MIN, INT32_MAX);
  drv.x = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(drv.x) + dx, 0, VirtualWidth - 1));
  drv.rowMickeys += dy % MickeysPerRow;
  int rows = dy / MickeysPerRow + drv.rowMickeys / MickeysPerRow;
  drv.rowMickeys %= MickeysPerRow;
  drv.y = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(drv.y) + rows, 0, VirtualHeight - 1));
}

void HostButtons(uint16_t buttons) { drv.buttons = buttons & 7; }

}  // namespace softpc::mouse
