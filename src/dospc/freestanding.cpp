// What a freestanding 32-bit build of the program needs and no library on
// DOS gives it: the memory and string functions the compiler calls, the C++
// allocation and ABI pieces (on the run-time's own arena), the library's
// error hooks, and the extended-precision functions on the x87. The x87
// instructions are the ones the C library of the Linux build uses for these
// functions, so both builds compute the same values.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "dospc/dospc.h"
#include "pc/rtl.h"

// ---- Memory and strings -----------------------------------------------------

extern "C" {

void* memcpy(void* dst, const void* src, std::size_t n) {
  void* d = dst;
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

void* memmove(void* dst, const void* src, std::size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  // Overlapping with the destination above: copy backwards.
  d += n - 1;
  s += n - 1;
  asm volatile("std; rep movsb; cld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

void* memset(void* dst, int value, std::size_t n) {
  void* d = dst;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  const auto* p = static_cast<const uint8_t*>(a);
  const auto* q = static_cast<const uint8_t*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* s, int c, std::size_t n) {
  const auto* p = static_cast<const uint8_t*>(s);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == static_cast<uint8_t>(c)) return const_cast<uint8_t*>(p + i);
  }
  return nullptr;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<uint8_t>(*a) - static_cast<uint8_t>(*b);
}

int strncmp(const char* a, const char* b, std::size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b || *a == '\0') return static_cast<uint8_t>(*a) - static_cast<uint8_t>(*b);
  }
  return 0;
}

// ---- 64-bit division ----------------------------------------------------------
// The compiler calls these for 64-bit / and %. Debian's libgcc has them, but
// built with endbr32 instructions, which neither a 386 nor DOSBox knows.

namespace {
uint64_t DivideUnsigned(uint64_t n, uint64_t d, uint64_t* rest) {
  if ((d >> 32) == 0) {
    // Two 32-bit divisions: the high word, then the remainder and low word.
    const uint32_t divisor = static_cast<uint32_t>(d);
    const uint32_t high = static_cast<uint32_t>(n >> 32) / divisor;
    uint32_t r = static_cast<uint32_t>(n >> 32) % divisor;
    uint32_t low;
    asm("divl %4" : "=a"(low), "=d"(r) : "a"(static_cast<uint32_t>(n)), "d"(r), "rm"(divisor));
    if (rest != nullptr) *rest = r;
    return (static_cast<uint64_t>(high) << 32) | low;
  }
  uint64_t q = 0, r = 0;
  for (int i = 63; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1);
    if (r >= d) {
      r -= d;
      q |= uint64_t{1} << i;
    }
  }
  if (rest != nullptr) *rest = r;
  return q;
}
uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
}  // namespace

uint64_t __udivdi3(uint64_t n, uint64_t d) { return DivideUnsigned(n, d, nullptr); }
// A quotient and its remainder in one call, where GCC wants both.
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* rest) { return DivideUnsigned(n, d, rest); }
uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  DivideUnsigned(n, d, &r);
  return r;
}
int64_t __divdi3(int64_t n, int64_t d) {
  const uint64_t q = DivideUnsigned(Magnitude(n), Magnitude(d), nullptr);
  return static_cast<int64_t>((n < 0) != (d < 0) ? 0 - q : q);
}
int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t r;
  DivideUnsigned(Magnitude(n), Magnitude(d), &r);
  return static_cast<int64_t>(n < 0 ? 0 - r : r);
}

// ---- C++ ABI -------------------------------------------------------------------

// Static objects are never destroyed: the program ends through DOS.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void* __dso_handle = nullptr;

[[noreturn]] void abort() {
  rtl::WriteLn("Internal Error: aborted.");
  rtl::WriteLn("Program terminated.");
  rtl::Halt(1);
}

[[noreturn]] void __cxa_pure_virtual() { abort(); }

}  // extern "C"

namespace {
[[noreturn]] void LibraryFault(const char* what) {
  rtl::WriteLn(std::string("Internal Error: ") + what + ".");
  rtl::WriteLn("Program terminated.");
  rtl::Halt(1);
}
}  // namespace

// The library's error hooks: without exceptions, each ends the program with
// an internal report.
namespace std {
[[noreturn]] void __throw_bad_alloc() { LibraryFault("out of memory"); }
[[noreturn]] void __throw_bad_array_new_length() { LibraryFault("bad array length"); }
[[noreturn]] void __throw_length_error(const char*) { LibraryFault("length error"); }
[[noreturn]] void __throw_logic_error(const char*) { LibraryFault("logic error"); }
[[noreturn]] void __throw_out_of_range(const char*) { LibraryFault("out of range"); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { LibraryFault("out of range"); }
[[noreturn]] void __throw_invalid_argument(const char*) { LibraryFault("invalid argument"); }
[[noreturn]] void __throw_bad_function_call() { LibraryFault("bad function call"); }

// std::string's members are instantiated here: the library's headers declare
// them as instantiated in a shared library that does not exist on DOS.
template class __cxx11::basic_string<char>;
}  // namespace std

// ---- Allocation -----------------------------------------------------------------

void* operator new(std::size_t size) {
  void* p = dospc::CppAllocate(size);
  if (p == nullptr) std::__throw_bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return dospc::CppAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return dospc::CppAllocate(size); }
void* operator new(std::size_t size, std::align_val_t) { return operator new(size); }
void* operator new[](std::size_t size, std::align_val_t) { return operator new(size); }
void operator delete(void* p) noexcept { dospc::CppFree(p); }
void operator delete[](void* p) noexcept { dospc::CppFree(p); }
void operator delete(void* p, std::size_t) noexcept { dospc::CppFree(p); }
void operator delete[](void* p, std::size_t) noexcept { dospc::CppFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { dospc::CppFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { dospc::CppFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { dospc::CppFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { dospc::CppFree(p); }

// ---- Extended precision on the x87 ---------------------------------------------

extern "C" {

long double sinl(long double x) {
  asm("fsin" : "+t"(x));
  return x;
}
long double cosl(long double x) {
  asm("fcos" : "+t"(x));
  return x;
}
void sincosl(long double x, long double* s, long double* c) {
  long double sine, cosine;
  asm("fsincos" : "=t"(cosine), "=u"(sine) : "0"(x));
  *s = sine;
  *c = cosine;
}
long double atan2l(long double y, long double x) {
  long double r;
  asm("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
  return r;
}
long double atanl(long double x) { return atan2l(x, 1.0L); }
long double sqrtl(long double x) {
  asm("fsqrt" : "+t"(x));
  return x;
}
double sqrt(double x) { return static_cast<double>(sqrtl(x)); }

// In the current rounding mode (to nearest, ties to even).
long double nearbyintl(long double x) {
  asm("frndint" : "+t"(x));
  return x;
}
long double rintl(long double x) { return nearbyintl(x); }
double nearbyint(double x) { return static_cast<double>(nearbyintl(x)); }
float nearbyintf(float x) { return static_cast<float>(nearbyintl(x)); }
long lrintl(long double x) {
  long r;
  asm("fistpl %0" : "=m"(r) : "t"(x) : "st");
  return r;
}
long lrint(double x) { return lrintl(x); }
long lrintf(float x) { return lrintl(x); }
long long llrintl(long double x) {
  long long r;
  asm("fistpll %0" : "=m"(r) : "t"(x) : "st");
  return r;
}

namespace {
// frndint under rounding control `mode` (bits 10-11 of the control word).
long double RoundWith(long double x, uint16_t mode) {
  uint16_t saved, changed;
  asm volatile("fnstcw %0" : "=m"(saved));
  changed = static_cast<uint16_t>((saved & ~0x0C00) | mode);
  asm volatile("fldcw %0" : : "m"(changed));
  asm volatile("frndint" : "+t"(x));
  asm volatile("fldcw %0" : : "m"(saved));
  return x;
}
}  // namespace

long double truncl(long double x) { return RoundWith(x, 0x0C00); }
long double floorl(long double x) { return RoundWith(x, 0x0400); }
long double ceill(long double x) { return RoundWith(x, 0x0800); }
double trunc(double x) { return static_cast<double>(truncl(x)); }
double floor(double x) { return static_cast<double>(floorl(x)); }
long double fabsl(long double x) {
  asm("fabs" : "+t"(x));
  return x;
}
long long llabs(long long x) { return x < 0 ? -x : x; }

}  // extern "C"
