// The program's main sequence (being assembled).
#include "demo/demo.h"

#include "pc/rtl.h"

namespace demo {
XmsHandle TerrainHandle = 0;
XmsHandle FlightHandle = 0;
void RunProgram() { rtl::Halt(0); }
}  // namespace demo
