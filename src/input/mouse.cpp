// The mouse through the INT 33h driver: reset, position and buttons, motion
// counters. Without a driver every read yields zeros and makes no call.
#include "input/input.h"

namespace input {

bool MousePresent = false;
uint16_t MouseButtons = 0;
uint16_t MouseX = 0;
uint16_t MouseY = 0;
uint16_t MouseButtonCount = 0;

namespace {
constexpr uint8_t MouseVector = 0x33;

pc::Registers CallDriver(uint16_t function) {
  pc::Registers r;
  r.ax = function;
  pc::Int(MouseVector, r);
  return r;
}
}  // namespace

void MouseInit() {
  MousePresent = false;
  MouseButtonCount = 0;
}

void MouseReset() {
  // Without a driver the vector leads to a plain return and AX stays 0.
  pc::Registers r = CallDriver(0x0000);
  MouseButtonCount = r.bx;
  MousePresent = r.ax != 0;
}

void MouseReadState() {
  if (!MousePresent) {
    MouseButtons = 0;
    MouseX = 0;
    MouseY = 0;
    return;
  }
  pc::Registers r = CallDriver(0x0003);
  MouseButtons = r.bx;
  MouseX = static_cast<uint16_t>(r.cx >> 1);  // 640-unit virtual screen
  MouseY = r.dx;
}

void MouseReadMotion(int16_t& horizontal, int16_t& vertical) {
  if (!MousePresent) {
    horizontal = 0;
    vertical = 0;
    return;
  }
  pc::Registers r = CallDriver(0x000B);
  horizontal = static_cast<int16_t>(r.cx);
  vertical = static_cast<int16_t>(r.dx);
}

}  // namespace input
