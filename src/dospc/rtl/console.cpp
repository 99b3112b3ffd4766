// The console of the run-time on DOS. When standard output is the screen,
// characters go straight into text memory at the BIOS cursor with TextAttr
// (the shared teletype) and the hardware cursor follows, as the language's
// CRT output did; when it is redirected (FLYOV200 > OUT.TXT), the same
// characters go through DOS to the file, with CR LF line ends and without
// colours.
#include <cstring>
#include <string>

#include "dospc/dospc.h"
#include "pc/rtl.h"
#include "pc/rtl/shared.h"

namespace rtl {
namespace {

bool redirected = false;
// Characters for DOS, sent at the end of each Write.
std::string pending;
// The screen needs nothing beyond the text memory and the cursor.
shared::TeletypeObserver screen;

// The hardware cursor to where the BIOS keeps it for page 0.
void PlaceCursor() {
  pc::Registers r;
  r.set_ah(0x02);
  r.set_bh(0);
  r.dx = static_cast<uint16_t>((pc::PeekReal8(0x40, 0x51) << 8) | pc::PeekReal8(0x40, 0x50));
  pc::Int(0x10, r);
}

void Put(std::string_view text) {
  if (redirected) {
    pending.append(text);
    return;
  }
  for (char ch : text) shared::Teletype(ch, TextAttr, screen);
}

}  // namespace

void Write(std::string_view text) {
  Put(text);
  dospc::FlushConsole();
}

void WriteLn(std::string_view text) {
  Put(text);
  Put("\r\n");
  dospc::FlushConsole();
}

uint8_t* shared::TextScreen() { return dospc::LinearPointer(pc::RealAddress(0xB800, 0)); }

}  // namespace rtl

namespace dospc {

void StartConsole() {
  // IOCTL get device information of standard output: a character device
  // with the console-output bit is the screen.
  pc::Registers r;
  r.ax = 0x4400;
  r.bx = 1;
  DosCall(r);
  rtl::redirected = r.carry || (r.dx & 0x82) != 0x82;
  rtl::TextAttr = 7;
}

void FlushConsole() {
  using rtl::pending;
  if (!rtl::redirected) {
    rtl::PlaceCursor();
    return;
  }
  size_t done = 0;
  while (done < pending.size()) {
    size_t n = pending.size() - done;
    if (n > TransferBytes) n = TransferBytes;
    std::memcpy(TransferBuffer(), pending.data() + done, n);
    pc::Registers r;
    r.set_ah(0x40);
    r.bx = 1;
    r.cx = static_cast<uint16_t>(n);
    r.ds = TransferSegment();
    r.dx = 0;
    DosCall(r);
    if (r.carry || r.ax == 0) break;  // a full disk: the rest is lost, as with DOS output
    done += r.ax;
  }
  pending.clear();
}

}  // namespace dospc
