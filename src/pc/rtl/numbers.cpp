// Numbers as text and the random generator, the same on every PC: IntStr,
// RealStr with the exact decimal value of the number rounded to its places
// (ties to even, as the C library prints it), and the run-time's linear
// congruential generator.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pc/rtl.h"

namespace rtl {

uint32_t RandSeed = 0;

long double Random() {
  RandSeed = RandSeed * 134775813u + 1u;
  return static_cast<long double>(RandSeed) / 4294967296.0L;
}

std::string IntStr(int64_t value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

namespace {

// A non-negative integer of any size, 32 bits a word, least significant
// word first.
using Big = std::vector<uint32_t>;

void Trim(Big& n) {
  while (!n.empty() && n.back() == 0) n.pop_back();
}

void MultiplySmall(Big& n, uint32_t factor) {
  uint64_t carry = 0;
  for (uint32_t& word : n) {
    const uint64_t product = static_cast<uint64_t>(word) * factor + carry;
    word = static_cast<uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) n.push_back(static_cast<uint32_t>(carry));
}

void ShiftLeft(Big& n, uint32_t bits) {
  if (n.empty()) return;
  n.insert(n.begin(), bits / 32, 0u);
  const uint32_t s = bits % 32;
  if (s == 0) return;
  uint32_t carry = 0;
  for (uint32_t& word : n) {
    const uint32_t next = word >> (32 - s);
    word = (word << s) | carry;
    carry = next;
  }
  if (carry != 0) n.push_back(carry);
}

bool Bit(const Big& n, uint32_t i) { return i / 32 < n.size() && ((n[i / 32] >> (i % 32)) & 1) != 0; }

// Whether any of the bits [0, count) of n is set.
bool AnyBelow(const Big& n, uint32_t count) {
  const uint32_t full = count / 32, rest = count % 32;
  for (uint32_t k = 0; k < full && k < n.size(); ++k) {
    if (n[k] != 0) return true;
  }
  return rest != 0 && full < n.size() && (n[full] & ((1u << rest) - 1)) != 0;
}

// n / 2^bits rounded to the nearest integer, a tie to the even one.
void ShiftRightRounded(Big& n, uint32_t bits) {
  const bool half = bits > 0 && Bit(n, bits - 1);
  const bool below = bits > 1 && AnyBelow(n, bits - 1);
  Big q;
  const uint32_t words = bits / 32, s = bits % 32;
  for (size_t k = words; k < n.size(); ++k) {
    uint32_t word = n[k] >> s;
    if (s != 0 && k + 1 < n.size()) word |= n[k + 1] << (32 - s);
    q.push_back(word);
  }
  Trim(q);
  if (half && (below || Bit(q, 0))) {
    size_t k = 0;
    for (; k < q.size() && ++q[k] == 0; ++k) {
    }
    if (k == q.size()) q.push_back(1);
  }
  n = std::move(q);
}

// Decimal digits of n ("0" for zero); n is used up.
std::string Digits(Big& n) {
  Trim(n);
  std::string s;
  while (!n.empty()) {
    uint64_t rest = 0;
    for (size_t k = n.size(); k-- > 0;) {
      const uint64_t cur = (rest << 32) | n[k];
      n[k] = static_cast<uint32_t>(cur / 1000000000u);
      rest = cur % 1000000000u;
    }
    Trim(n);
    for (int i = 0; i < 9 && (!n.empty() || rest != 0); ++i) {
      s.insert(s.begin(), static_cast<char>('0' + rest % 10));
      rest /= 10;
    }
  }
  return s.empty() ? "0" : s;
}

// The number's parts: value = (-1)^negative * mantissa * 2^exponent, or an
// infinity or a NaN. Read from the bits of the format long double has here:
// the x87's 80-bit extended format (explicit integer bit), or an IEEE
// binary format with a hidden bit (quadruple in WebAssembly, double where
// long double is double).
struct Parts {
  bool negative = false, infinite = false, nan = false;
  Big mantissa;
  int32_t exponent = 0;
};

Parts Split(long double value) {
  constexpr int MantissaBits = std::numeric_limits<long double>::digits;
  constexpr bool Extended = MantissaBits == 64;
  // Fraction bits stored, and the width of the exponent field.
  constexpr int FractionBits = Extended ? 64 : MantissaBits - 1;
  constexpr int ExponentBits = MantissaBits == 53 ? 11 : 15;
  constexpr int Bias = (1 << (ExponentBits - 1)) - 1;
  uint8_t bytes[sizeof(long double)];
  std::memcpy(bytes, &value, sizeof bytes);
  auto bit = [&](int i) { return ((bytes[i / 8] >> (i % 8)) & 1) != 0; };

  Parts p;
  p.mantissa.assign((FractionBits + 31) / 32 + 1, 0u);
  for (int i = 0; i < FractionBits; ++i) {
    if (bit(i)) p.mantissa[static_cast<size_t>(i / 32)] |= 1u << (i % 32);
  }
  int field = 0;
  for (int i = 0; i < ExponentBits; ++i) field |= (bit(FractionBits + i) ? 1 : 0) << i;
  p.negative = bit(FractionBits + ExponentBits);
  if (field == (1 << ExponentBits) - 1) {
    // The x87 keeps the integer bit set in an infinity.
    bool fraction = false;
    for (int i = 0; i < (Extended ? 63 : FractionBits); ++i) fraction = fraction || bit(i);
    p.infinite = !fraction && (!Extended || bit(63));
    p.nan = !p.infinite;
    return p;
  }
  // An x87 number with an exponent and no integer bit is no number.
  if (Extended && field != 0 && !bit(63)) {
    p.nan = true;
    return p;
  }
  const int integerBit = Extended ? 63 : FractionBits;
  if (!Extended && field != 0) p.mantissa[static_cast<size_t>(integerBit / 32)] |= 1u << (integerBit % 32);
  p.exponent = (field == 0 ? 1 : field) - Bias - integerBit;
  Trim(p.mantissa);
  return p;
}

}  // namespace

std::string RealStr(long double value, int width, int decimals) {
  // A negative count of places means the default of six, as with printf.
  if (decimals < 0) decimals = 6;
  const Parts p = Split(value);
  std::string s;
  if (p.infinite || p.nan) {
    s = p.infinite ? "inf" : "nan";
  } else {
    Big n = p.mantissa;
    for (int i = 0; i < decimals; ++i) MultiplySmall(n, 10);
    if (p.exponent >= 0) {
      ShiftLeft(n, static_cast<uint32_t>(p.exponent));
    } else {
      ShiftRightRounded(n, static_cast<uint32_t>(-p.exponent));
    }
    s = Digits(n);
    if (static_cast<int>(s.size()) <= decimals) s.insert(0, static_cast<size_t>(decimals + 1) - s.size(), '0');
    if (decimals > 0) s.insert(s.size() - static_cast<size_t>(decimals), ".");
  }
  // A value that rounds to zero prints without a sign; a NaN keeps it.
  const bool zero = s.find_first_not_of("0.") == std::string::npos;
  if (p.negative && (!zero || p.nan)) s.insert(0, "-");
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

}  // namespace rtl
