// The run-time library's shared pieces, natively: the code the DOS programs
// run too. Numbers are held against the C library's printf, the heap's
// arena against its free-list rules, the teletype against the screen it
// leaves; the exit chain and run-time errors through a whole stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "pc/rtl.h"
#include "pc/rtl/shared.h"
#include "support/testmachine.h"

namespace {

using testing_pc::BootForTest;
using testing_pc::Console;
using testing_pc::ExitCodeOf;
using testing_pc::MachineTest;

// What Str(value:width:decimals) printed through the C library, as the
// software PC's run-time did before RealStr computed its digits itself:
// "%.*Lf", a value that rounds to zero without its sign, padded to width.
std::string PrintfRealStr(long double value, int width, int decimals) {
  char buf[8192];
  std::snprintf(buf, sizeof buf, "%.*Lf", decimals, value);
  std::string s = buf;
  if ((s == "-0" || s.rfind("-0.", 0) == 0) && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

TEST(RealStr, FixedCases) {
  struct Case {
    long double v;
    int w, d;
    const char* text;
  };
  const long double inf = std::numeric_limits<long double>::infinity();
  for (const Case& c : std::vector<Case>{
           {236.0L, 5, 1, "236.0"}, {12.5L, 5, 1, " 12.5"}, {90, 5, 1, " 90.0"}, {0, 3, 0, "  0"},
           {-12.5L, 5, 1, "-12.5"}, {1000.0L, 5, 1, "1000.0"}, {2.34375L, 0, 1, "2.3"}, {1.0L / 70, 5, 3, "0.014"},
           // Ties go to the even digit; the value is exact, so 0.35 (a little
           // below in binary) is not one.
           {0.5L, 0, 0, "0"}, {1.5L, 0, 0, "2"}, {2.5L, 0, 0, "2"}, {0.25L, 0, 1, "0.2"}, {0.75L, 0, 1, "0.8"},
           {0.35L, 0, 1, "0.3"},
           // A value that rounds to zero has no sign.
           {-0.0L, 0, 1, "0.0"}, {-0.04L, 4, 1, " 0.0"}, {-0.05L, 0, 1, "-0.1"},
           {123456789.125L, 0, 2, "123456789.12"}, {1e20L, 0, 0, "100000000000000000000"},
           {inf, 5, 1, "  inf"}, {-inf, 0, 1, "-inf"},
           // No places asked means printf's six.
           {1.0L / 3, 0, -1, "0.333333"}}) {
    EXPECT_EQ(rtl::RealStr(c.v, c.w, c.d), c.text) << static_cast<double>(c.v) << " " << c.d;
  }
}

// Every kind of long double this machine has (normal, subnormal, huge,
// tiny, the x87's invalid encodings, NaN) against printf's exact digits.
TEST(RealStr, EqualsPrintfOverRandomNumbers) {
  std::mt19937_64 random(20261213);
  int mismatches = 0;
  for (int i = 0; i < 100000 && mismatches < 5; ++i) {
    long double v = 0;
    switch (i % 4) {
      case 0:  // any bit pattern
      case 1: {  // exponents near 1
        uint8_t bytes[sizeof(long double)] = {};
        const uint64_t m = random();
        std::memcpy(bytes, &m, 8);
        const uint16_t e = i % 4 == 0 ? static_cast<uint16_t>(random() & 0x7FFF)
                                      : static_cast<uint16_t>(16383 + static_cast<int>(random() % 160) - 80);
        const uint16_t top = static_cast<uint16_t>(e | ((random() & 1) << 15));
        if (std::numeric_limits<long double>::digits == 64) {
          std::memcpy(bytes + 8, &top, 2);
          std::memcpy(&v, bytes, 10);
        } else {
          v = std::ldexp(static_cast<long double>(m), static_cast<int>(e) - 16383 - 63);
        }
        break;
      }
      case 2:  // values the program shows: heights, angles, positions, rates
        v = static_cast<long double>(static_cast<int64_t>(random() % 2000001) - 1000000) / (1 << (random() % 17));
        break;
      default:
        v = static_cast<long double>(random()) / static_cast<long double>(random() | 1);
        break;
    }
    const int width = static_cast<int>(random() % 8);
    const int decimals = static_cast<int>(random() % 12);
    const std::string ours = rtl::RealStr(v, width, decimals);
    const std::string theirs = PrintfRealStr(v, width, decimals);
    if (ours != theirs) {
      ++mismatches;
      ADD_FAILURE() << "RealStr(" << static_cast<double>(v) << ", " << width << ", " << decimals << ") = " << ours
                    << ", printf says " << theirs;
    }
  }
}

TEST(Strings, IntegerFormats) {
  EXPECT_EQ(rtl::IntStr(16, 4), "  16");
  EXPECT_EQ(rtl::IntStr(-5), "-5");
  EXPECT_EQ(rtl::IntStr(12345, 3), "12345");
}

// The arena alone, over a buffer of the test's.
class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { arena.Reset(memory, sizeof memory); }
  alignas(8) uint8_t memory[256] = {};
  rtl::shared::Arena arena;
};

TEST_F(ArenaTest, FirstFitFromTheFrontAndCoalescingOnReturn) {
  auto* a = static_cast<uint8_t*>(arena.Take(10));  // 16 bytes
  auto* b = static_cast<uint8_t*>(arena.Take(0));   // 8 bytes: 0 counts as 1
  auto* c = static_cast<uint8_t*>(arena.Take(40));
  EXPECT_EQ(a, memory);
  EXPECT_EQ(b, memory + 16);
  EXPECT_EQ(c, memory + 24);
  EXPECT_EQ(arena.Total(), 256u - 64u);
  ASSERT_TRUE(arena.Give(a, 10));
  EXPECT_EQ(arena.Total(), 256u - 48u);
  EXPECT_EQ(arena.Largest(), 256u - 64u);
  // The first hole that fits, even where a later one would fit better.
  EXPECT_EQ(arena.Take(8), memory);
  ASSERT_TRUE(arena.Give(memory, 8));
  // Returning the neighbours joins the holes into one block again.
  ASSERT_TRUE(arena.Give(c, 40));
  ASSERT_TRUE(arena.Give(b, 1));
  EXPECT_EQ(arena.Largest(), 256u);
  EXPECT_EQ(arena.Take(257), nullptr);
  EXPECT_EQ(arena.Take(256), memory);
  EXPECT_EQ(arena.Total(), 0u);
}

TEST_F(ArenaTest, BlocksThatWereNotHandedOutAreRefused) {
  auto* a = static_cast<uint8_t*>(arena.Take(16));
  ASSERT_NE(a, nullptr);
  uint8_t outside[16];
  struct Case {
    const char* what;
    void* block;
    uint32_t bytes;
  };
  for (const Case& c : std::vector<Case>{{"outside the arena", outside, 16},
                                         {"misaligned", a + 4, 8},
                                         {"running past the end", memory + 248, 16},
                                         {"a free block", memory + 32, 8},
                                         {"overlapping a free block", a, 24}}) {
    const uint32_t before = arena.Total();
    EXPECT_FALSE(arena.Give(c.block, c.bytes)) << c.what;
    EXPECT_EQ(arena.Total(), before) << c.what;
  }
  EXPECT_TRUE(arena.Give(a, 16));
  EXPECT_FALSE(arena.Give(a, 16)) << "given back twice";
}

TEST_F(ArenaTest, ABlockStartsWithoutTheFreeListsLink) {
  std::memset(memory, 0xAA, sizeof memory);
  arena.Reset(memory, sizeof memory);
  auto* a = static_cast<uint8_t*>(arena.Take(16));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], 0) << i;
  EXPECT_EQ(a[8], 0xAA);
}

TEST(Heap, FiguresAndFailureHook) {
  softpc::Config c;
  c.heapBytes = 4096;
  BootForTest(c);
  EXPECT_EQ(rtl::MemAvail(), 4096u);
  void* a = rtl::GetMem(1000);
  void* b = rtl::GetMem(1000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  rtl::FreeMem(a, 1000);
  EXPECT_EQ(rtl::MemAvail(), 4096u - 1000u);
  EXPECT_EQ(rtl::MaxAvail(), 4096u - 2000u);  // the freed hole is smaller

  rtl::HeapError = [](uint16_t) { return 1; };
  EXPECT_EQ(rtl::GetMem(5000), nullptr);
  EXPECT_EQ(rtl::GetMem(70000), nullptr);  // beyond the largest single block
  rtl::HeapError = nullptr;
  EXPECT_EQ(ExitCodeOf([] { rtl::GetMem(5000); }), 203);
  BootForTest(c);
  void* d = rtl::GetMem(64);
  EXPECT_EQ(ExitCodeOf([d] { rtl::FreeMem(static_cast<uint8_t*>(d) + 8, 64); }), 204);
  EXPECT_NE(Console().find("Runtime error 204 at 0001:00F8."), std::string::npos) << Console();
}

std::string order;
rtl::ExitProcedure savedA, savedB, savedC;
void ExitA() { rtl::ExitProc = savedA; order += "A"; }
void ExitB() { rtl::ExitProc = savedB; order += "B"; }
void ExitC() { rtl::ExitProc = savedC; order += "C"; }

TEST_F(MachineTest, ExitChainRunsLatestInstalledFirst) {
  order.clear();
  savedA = rtl::ExitProc; rtl::ExitProc = ExitA;
  savedB = rtl::ExitProc; rtl::ExitProc = ExitB;
  savedC = rtl::ExitProc; rtl::ExitProc = ExitC;
  EXPECT_EQ(ExitCodeOf([] { rtl::Halt(7); }), 7);
  EXPECT_EQ(order, "CBA");
  EXPECT_EQ(rtl::ExitProc, nullptr);
}

TEST_F(MachineTest, RunErrorEndsWithItsNumberAndTheErrorLine) {
  EXPECT_EQ(ExitCodeOf([] { rtl::RunError(200); }), 200);
  EXPECT_EQ(rtl::ErrorAddr, rtl::shared::RunErrorSite);
  EXPECT_EQ(Console(), "Runtime error 200 at 0001:0100.\n");
}

// The text screen, cell by cell, and what the teletype tells its observer.
class TeletypeTest : public MachineTest {
 protected:
  struct Log : rtl::shared::TeletypeObserver {
    std::string events;
    void Printed(int row, char ch, uint8_t) override { events += std::to_string(row) + ch; }
    void LineEnded(int row) override { events += "|" + std::to_string(row); }
    void BackedUp(uint8_t) override { events += "<"; }
    void Scrolled() override { events += "^"; }
  };
  void Put(const std::string& text, uint8_t attr = 7) {
    for (char ch : text) rtl::shared::Teletype(ch, attr, log);
  }
  static char At(int row, int column) { return static_cast<char>(pc::PeekReal8(0xB800, static_cast<uint16_t>((row * 80 + column) * 2))); }
  static int CursorRow() { return pc::PeekReal8(0x40, 0x51); }
  static int CursorColumn() { return pc::PeekReal8(0x40, 0x50); }
  Log log;
};

TEST_F(TeletypeTest, ControlCharactersMoveTheCursor) {
  rtl::shared::ClearTextScreen();
  Put("ab\bc\a\rd\r\n", 0x1E);
  EXPECT_EQ(At(0, 0), 'd');
  EXPECT_EQ(At(0, 1), 'c');
  EXPECT_EQ(pc::PeekReal8(0xB800, 3), 0x1E);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorColumn(), 0);
  EXPECT_EQ(log.events, "0a0b<0c0d|0");
  log.events.clear();
  Put("\b");  // at column 0 the cursor stays
  EXPECT_EQ(CursorColumn(), 0);
  EXPECT_EQ(log.events, "<");
}

TEST_F(TeletypeTest, TheEightiethCharacterEndsTheLineAndTheBottomScrolls) {
  rtl::shared::ClearTextScreen();
  Put("top\r\n");
  for (int row = 1; row < 24; ++row) Put("\r\n");
  EXPECT_EQ(CursorRow(), 24);
  log.events.clear();
  Put(std::string(79, 'x') + "yz");
  // y filled the last column: the line ended, the screen scrolled, z went
  // onto the new bottom row.
  EXPECT_TRUE(log.events.ends_with("24y|24^24z")) << log.events;
  EXPECT_EQ(At(23, 79), 'y');
  EXPECT_EQ(At(24, 0), 'z');
  EXPECT_EQ(At(24, 1), ' ');
  EXPECT_NE(At(0, 0), 't');  // the top row scrolled away
  EXPECT_EQ(CursorRow(), 24);
  EXPECT_EQ(CursorColumn(), 1);
}

}  // namespace
