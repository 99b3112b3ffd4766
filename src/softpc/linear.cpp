// Extended memory: a 4 GB reservation that maps LinearAddr L to host byte
// base + L. Only the blocks the XMS driver hands out are readable and
// writable; touching anything else raises the segment-limit fault through
// interrupt 0Dh, whose handler decides how the program ends. Blocks are
// committed lazily by the host, so a large block costs nothing until used.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "softpc/devices.h"

namespace softpc {
namespace {

constexpr uint64_t LinearSpan = 1ull << 32;
uint8_t* base = nullptr;
stack_t altStack{};

void OnSegv(int sig, siginfo_t* info, void* context) {
  auto* addr = static_cast<uint8_t*>(info->si_addr);
  if (base == nullptr || addr < base || addr >= base + LinearSpan) {
    // Not ours: let the default action report the crash.
    signal(sig, SIG_DFL);
    return;
  }
  uint32_t ip = 0;
#if defined(__x86_64__)
  auto* uc = static_cast<ucontext_t*>(context);
  ip = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  ip = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addr));
#endif
  // The handler either returns (the instruction runs again) or ends the
  // program; both are what a real-mode fault allows.
  RaiseSegmentFault(ip == 0 ? 1 : ip);
  // A handler that keeps returning for the same access would loop forever
  // (no handler installed, or one that cannot cure it): end cleanly instead.
  static uint8_t* lastAddr = nullptr;
  static int repeats = 0;
  repeats = addr == lastAddr ? repeats + 1 : 0;
  lastAddr = addr;
  if (repeats >= 3) {
    static const char text[] = "flyover: access outside extended memory at a linear address\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    Terminate(13);
  }
}

void Reserve() {
  if (base != nullptr) return;
  void* p = mmap(nullptr, LinearSpan, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "flyover: cannot reserve 4 GB of address space for extended memory\n");
    std::_Exit(71);
  }
  base = static_cast<uint8_t*>(p);
  altStack.ss_size = 64 * 1024;
  altStack.ss_sp = std::malloc(altStack.ss_size);
  altStack.ss_flags = 0;
  sigaltstack(&altStack, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = OnSegv;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

// Makes [address, address + bytes) usable (zero-filled) or takes it away.
void MapLinear(uint32_t address, uint32_t bytes, bool usable) {
  Reserve();
  if (bytes == 0) return;
  long page = sysconf(_SC_PAGESIZE);
  uint64_t start = address & ~static_cast<uint64_t>(page - 1);
  uint64_t end = (static_cast<uint64_t>(address) + bytes + page - 1) & ~static_cast<uint64_t>(page - 1);
  if (usable) {
    mprotect(base + start, end - start, PROT_READ | PROT_WRITE);
  } else {
    madvise(base + start, end - start, MADV_DONTNEED);
    mprotect(base + start, end - start, PROT_NONE);
  }
}

}  // namespace softpc

uint8_t* pc::LinearBase() {
  softpc::Reserve();
  return softpc::base;
}
