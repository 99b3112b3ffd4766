// Extended memory in WebAssembly, where there is no memory protection and no
// SIGSEGV. The linear space is laid out at the very top of the module's
// fixed-size memory, so that LinearAddr L is host byte base + L as natively,
// and an access past the end of that space is beyond the memory and traps.
// The page catches the trap and calls LinearFaultFromHost, which raises the
// segment-limit fault as the native handler does: same report, same exit
// code. Addresses inside the space but between blocks reach memory that
// nothing else uses, so a stray access there corrupts nothing.
#include <emscripten/emscripten.h>
#include <emscripten/heap.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "softpc/devices.h"

namespace softpc {
namespace {

// Enough for the largest XMS offer (65535 KB) behind the first block's
// address, with the guard gaps of every handle.
constexpr uint32_t LinearSpanBytes = 0x110000 + 65535u * 1024u + 33u * 0x10000u;
// The program's own heap needs after the linear space is taken: screen
// copies, file buffers, strings. The allocator keeps this as its free top.
constexpr size_t HeapReserveBytes = 24u << 20;

uint8_t* base = nullptr;

void Reserve() {
  if (base != nullptr) return;
  // The allocator grows by moving the break; once the break sits at the end
  // of memory it can never hand out the linear space. So it gets its free
  // memory first, and then the break is moved to the end.
  // (Touched through a volatile pointer: an unused pair would be optimised away.)
  void* volatile reserve = std::malloc(HeapReserveBytes);
  std::free(reserve);
  auto* brk = static_cast<uint8_t*>(sbrk(0));
  auto* top = reinterpret_cast<uint8_t*>(emscripten_get_heap_size());
  if (top - brk < static_cast<ptrdiff_t>(LinearSpanBytes) || sbrk(top - brk) == reinterpret_cast<void*>(-1)) {
    std::fprintf(stderr, "flyover: not enough memory for the extended memory space\n");
    std::_Exit(71);
  }
  base = top - LinearSpanBytes;
}

}  // namespace

// Blocks handed out are zero-filled, as fresh host pages are natively.
void MapLinear(uint32_t address, uint32_t bytes, bool usable) {
  Reserve();
  if (bytes == 0 || !usable || address >= LinearSpanBytes) return;
  std::memset(base + address, 0, std::min<uint32_t>(bytes, LinearSpanBytes - address));
}

}  // namespace softpc

uint8_t* pc::LinearBase() {
  softpc::Reserve();
  return softpc::base;
}

// The page calls this after the module trapped on an access beyond memory.
// As natively, the fault is raised twice for the same instruction: the first
// is retried by the handler, the repeat ends the program through it.
extern "C" EMSCRIPTEN_KEEPALIVE void LinearFaultFromHost() {
  softpc::RaiseSegmentFault(1);
  softpc::RaiseSegmentFault(1);
  std::fprintf(stderr, "flyover: access outside extended memory at a linear address\n");
  softpc::Terminate(13);
}
