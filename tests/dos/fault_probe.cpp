// FAULT.EXE, a DOS test program for the ways out of a program that has taken
// vectors and extended memory:
//   FAULT STATE    prints the keyboard, Ctrl+Break and timer vectors and the
//                  free extended memory: "09 ssss:oooo 1B ... 08 ... XMS n"
//   FAULT DIVIDE   takes vector 09h (the keyboard module), an XMS block, and
//                  divides by zero
//   FAULT HALT     the same, then ends normally with exit code 3
// Run STATE before and after the others: the same line means everything
// was put back.
#include <cstdint>
#include <string>

#include "input/input.h"
#include "pc/pc.h"
#include "pc/rtl.h"
#include "xms/xms.h"

namespace {

std::string Hex(uint32_t v, int digits) {
  const char* hex = "0123456789ABCDEF";
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = hex[v & 15];
  return s;
}

std::string Vector(uint8_t n) {
  const pc::FarPtr v = pc::PeekReal32(0, static_cast<uint16_t>(n * 4));
  return Hex(n, 2) + " " + Hex(pc::SegmentOf(v), 4) + ":" + Hex(pc::OffsetOf(v), 4);
}

volatile int32_t zero = 0;

}  // namespace

extern "C" int main(int, char**) {
  const std::string what = rtl::ParamStr(1);
  xms::XmsInit();
  if (what == "STATE") {
    xms::XmsQueryFree();
    rtl::WriteLn(Vector(0x09) + " " + Vector(0x1B) + " " + Vector(0x08) + " XMS " + rtl::IntStr(xms::XmsTotalFreeKB));
    rtl::Halt(0);
  }
  input::KeyboardInit();
  XmsHandle handle = 0;
  xms::XmsAlloc(1024, handle);
  xms::XmsLock(handle);
  if (what == "DIVIDE") rtl::WriteLn(rtl::IntStr(100 / zero));
  rtl::Halt(3);
}
