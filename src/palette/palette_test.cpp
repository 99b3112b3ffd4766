// Palette buffers, files, ramps and DAC work, checked through the DAC's
// read-back and the recorded port traffic of the software PC.
#include "palette/palette.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "softpc/machine.h"
#include "pc/pc.h"
#include "pc/rtl.h"
#include "rtsupport/rtsupport.h"
#include "support/testmachine.h"

namespace {

using palette::PaletteBuf;
using testing_pc::Console;
using testing_pc::ExitCodeOf;

// 3C7h sets the DAC read index to 0; each 3C9h read moves it on, so 768 reads return the whole
// table in entry order.
std::vector<uint8_t> ReadDac() {
  pc::OutByte(0x3C7, 0);
  std::vector<uint8_t> dac(768);
  for (uint8_t& v : dac) v = pc::InByte(0x3C9);
  return dac;
}

// One DAC load as the port log shows it: the index written to 3C8h and the
// values written to 3C9h after it; `waited` when input status 1 (3DAh) was
// polled since the previous load.
struct DacLoad {
  uint8_t index = 0;
  std::vector<uint8_t> values;
  bool waited = false;
};

std::vector<DacLoad> RecordedLoads() {
  std::vector<DacLoad> loads;
  // Set by any 3DAh read and cleared when a load starts, so waited says whether a poll came
  // between the previous load's index write and this one.
  bool polled = false;
  for (const softpc::PortAccess& a : softpc::PortLog()) {
    if (a.kind == softpc::PortAccess::In && a.port == 0x3DA) polled = true;
    if (a.kind != softpc::PortAccess::Out) continue;
    if (a.port == 0x3C8) {
      // Each 3C8h write opens a new load; 3C9h writes before the first one are dropped.
      loads.push_back({static_cast<uint8_t>(a.value), {}, polled});
      polled = false;
    } else if (a.port == 0x3C9 && !loads.empty()) {
      loads.back().values.push_back(static_cast<uint8_t>(a.value));
    }
  }
  return loads;
}

template <typename F>
std::vector<DacLoad> Record(F&& body) {
  // The log is cleared first so the loads returned are the body's own.
  softpc::PortLog().clear();
  softpc::RecordPorts(true);
  body();
  softpc::RecordPorts(false);
  return RecordedLoads();
}

// Byte i holds i mod 256: every component value appears.
PaletteBuf Ramp() {
  PaletteBuf p;
  // Byte c < 256 holds c, so ReadDac()[c] is the DAC value for component value c.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i);
  return p;
}

PaletteBuf Filled(uint8_t v) {
  PaletteBuf p;
  p.fill(v);
  return p;
}

std::vector<uint8_t> LevelLoad(const PaletteBuf& p, uint32_t level) {
  std::vector<uint8_t> v;
  for (uint8_t c : p) v.push_back(static_cast<uint8_t>(std::min<uint32_t>(63, c * level / 1024)));
  return v;
}

std::vector<uint8_t> BlendLoad(const PaletteBuf& a, const PaletteBuf& b, uint32_t w) {
  std::vector<uint8_t> v;
  // A 32-bit reference; it agrees with the 16-bit sums of the blends while w ≤ 256, where the sum
  // stays at most 65280.
  for (size_t i = 0; i < a.size(); ++i) v.push_back(static_cast<uint8_t>(((256 - w) * a[i] + w * b[i]) / 1024));
  return v;
}

class PaletteTest : public testing_pc::MachineTest {};

TEST_F(PaletteTest, EachLoadIsOneIndexWriteAnd768Values) {
  const PaletteBuf p = Ramp();
  const PaletteBuf q = Filled(200);
  std::vector<std::vector<DacLoad>> runs = {
      Record([&] { palette::ShowPalette(p, 256); }),
      Record([&] { palette::ShowBlendToColour(p, {1, 2, 3}, 100); }),
      Record([&] { palette::ShowCrossFade(p, q, 100); }),
      Record([] { palette::BlankDAC(); }),
  };
  for (const auto& loads : runs) {
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].index, 0);
    EXPECT_EQ(loads[0].values.size(), 768u);
  }
}

TEST_F(PaletteTest, ShowPaletteLevels) {
  struct Case {
    uint16_t level;
    uint8_t component;
    uint8_t dac;
  } cases[] = {
      {256, 255, 63}, {256, 128, 32}, {256, 3, 0},   {256, 4, 1},
      {1024, 32, 32}, {1024, 255, 63}, {1024, 63, 63}, {1024, 64, 63},
      {0, 255, 0},    {128, 255, 31},  {65535, 255, 63},  // C x Level needs 32 bits
  };
  // Each case reads its own byte. 3 × 256 >> 10 = 0 and 4 × 256 >> 10 = 1, while 64 × 1024 >> 10 =
  // 64 is capped to 63.
  const PaletteBuf p = Ramp();
  for (const Case& c : cases) {
    palette::ShowPalette(p, c.level);
    EXPECT_EQ(ReadDac()[c.component], c.dac) << "level " << c.level << " component " << int(c.component);
  }
}

TEST_F(PaletteTest, BlendsUseSixteenBitSums) {
  const PaletteBuf zero = Filled(0);
  const PaletteBuf full = Filled(255);
  struct Case {
    const char* what;
    std::function<void()> show;
    uint8_t dac;
  } cases[] = {
      {"cross-fade 0 -> 255 at 128", [&] { palette::ShowCrossFade(zero, full, 128); }, 31},
      {"cross-fade at 0 shows A", [&] { palette::ShowCrossFade(full, zero, 0); }, 63},
      {"cross-fade at 256 shows B", [&] { palette::ShowCrossFade(zero, full, 256); }, 63},
      {"blend at 0 shows the palette", [&] { palette::ShowBlendToColour(full, {0, 0, 0}, 0); }, 63},
      {"blend at 256 shows the colour", [&] { palette::ShowBlendToColour(zero, {255, 255, 255}, 256); }, 63},
      {"blend 255 -> 0 at 128", [&] { palette::ShowBlendToColour(full, {0, 0, 0}, 128); }, 31},
  };
  // Filled buffers put one value in every component, so the first and last bytes stand for all:
  // 128 × 255 = 32640 >> 10 = 31.
  for (const Case& c : cases) {
    c.show();
    std::vector<uint8_t> dac = ReadDac();
    EXPECT_EQ(dac[0], c.dac) << c.what;
    EXPECT_EQ(dac[767], c.dac) << c.what;
  }
  // The blend colour goes to its own component of every entry.
  palette::ShowBlendToColour(zero, {4, 128, 252}, 256);
  // Entry 100 sits at bytes 300..302. At W 256: 4 × 256 >> 10 = 1, 128 gives 32, and 252 × 256 =
  // 64512 gives 63.
  std::vector<uint8_t> dac = ReadDac();
  EXPECT_EQ((std::vector<uint8_t>{dac[300], dac[301], dac[302]}), (std::vector<uint8_t>{1, 32, 63}));
}

TEST_F(PaletteTest, BlankDacClearsEveryComponent) {
  // Every component starts at 63, so the zeroes that follow are BlankDAC's.
  palette::ShowPalette(Filled(255), 256);
  palette::BlankDAC();
  EXPECT_EQ(ReadDac(), std::vector<uint8_t>(768, 0));
}

TEST_F(PaletteTest, FadeInPaletteLevels) {
  const PaletteBuf p = Ramp();
  struct Case {
    uint16_t steps;
    std::vector<uint32_t> levels;
  } cases[] = {
      {32, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 128, 136, 144, 152, 160, 168, 176, 184,
            192, 200, 208, 216, 224, 232, 240, 248, 256}},
      {3, {85, 170, 256}},
      {1, {256}},
      {0, {}},
  };
  // 32 steps give 8 × i, 3 steps give 256, 512 and 768 divided by 3, and 0 steps give no load.
  // Each load must follow a 3DAh poll.
  for (const Case& c : cases) {
    auto loads = Record([&] { palette::FadeInPalette(p, c.steps); });
    ASSERT_EQ(loads.size(), c.levels.size()) << c.steps;
    for (size_t i = 0; i < loads.size(); ++i) {
      EXPECT_TRUE(loads[i].waited) << "step " << i + 1;
      EXPECT_EQ(loads[i].values, LevelLoad(p, c.levels[i])) << c.steps << " steps, step " << i + 1;
    }
  }
}

TEST_F(PaletteTest, CrossFadeWeights) {
  const PaletteBuf a = Ramp();
  PaletteBuf b;
  // b runs from 255 down to 0 in each 256-byte stretch, opposite to a, so every weight changes the
  // blend.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(255 - i % 256);
  struct Case {
    uint16_t steps;
    std::vector<uint32_t> weights;
  } cases[] = {
      {32, {0,   8,   16,  24,  33,  41,  49,  57,  66,  74,  82,  90,  99,  107, 115, 123,
            132, 140, 148, 156, 165, 173, 181, 189, 198, 206, 214, 222, 231, 239, 247, 256}},
      {2, {0, 256}},
      {1, {256}},  // one step has no room for both ends: it shows B
      {0, {}},
  };
  // The weight at step k is (k − 1) × 256 / (steps − 1). With 32 steps, step 5 gives 1024 / 31 =
  // 33 and the last gives 256.
  for (const Case& c : cases) {
    auto loads = Record([&] { palette::CrossFadePalettes(a, b, c.steps); });
    ASSERT_EQ(loads.size(), c.weights.size()) << c.steps;
    for (size_t i = 0; i < loads.size(); ++i) {
      EXPECT_TRUE(loads[i].waited) << "step " << i + 1;
      EXPECT_EQ(loads[i].values, BlendLoad(a, b, c.weights[i])) << c.steps << " steps, step " << i + 1;
    }
  }
}

std::vector<uint8_t> Entry(const std::vector<uint8_t>& dac, int i) {
  return {dac[3 * i], dac[3 * i + 1], dac[3 * i + 2]};
}

TEST_F(PaletteTest, TextFadesFirstAndLastSteps) {
  auto fadeIn = Record([] { palette::FadeInText(32); });
  // Sixteen loads per step, one per text colour, each with its own index write.
  ASSERT_EQ(fadeIn.size(), 32u * 16u);
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(fadeIn[k].index, palette::TextDacIndex[k]);
    ASSERT_EQ(fadeIn[k].values.size(), 3u);
  }
  // (1 x 168) div 32 = 5, shifted right by 2.
  EXPECT_EQ(fadeIn[1].values, (std::vector<uint8_t>{0, 0, 1}));
  // Colour 15 at step 1: 252 / 32 = 7, then >> 2 = 1 on each component.
  EXPECT_EQ(fadeIn[15].values, (std::vector<uint8_t>{1, 1, 1}));
  std::vector<uint8_t> dac = ReadDac();
  // After the last step the DAC holds the normal values. Entry 20 is colour 6: 168, 84, 0 → 42,
  // 21, 0. Entry 56 is colour 8: 84 → 21.
  EXPECT_EQ(Entry(dac, 20), (std::vector<uint8_t>{42, 21, 0}));
  EXPECT_EQ(Entry(dac, 63), (std::vector<uint8_t>{63, 63, 63}));
  EXPECT_EQ(Entry(dac, 56), (std::vector<uint8_t>{21, 21, 21}));
  // The retrace wait comes once per step, before its first index write, so only 32 of the 512
  // loads are flagged.
  size_t waits = 0;
  for (const DacLoad& l : fadeIn) waits += l.waited;
  EXPECT_EQ(waits, 32u);

  auto fadeOut = Record([] { palette::FadeOutText(32); });
  ASSERT_EQ(fadeOut.size(), 32u * 16u);
  // The fade-out starts at step 32, so colour 15 is at its full 63.
  EXPECT_EQ(fadeOut[15].values, (std::vector<uint8_t>{63, 63, 63}));
  dac = ReadDac();
  // (1 x 252) div 32 = 7, shifted right by 2: not black.
  EXPECT_EQ(Entry(dac, 63), (std::vector<uint8_t>{1, 1, 1}));
  // Colour 6 at step 1: 168 / 32 = 5 → 1 and 84 / 32 = 2 → 0.
  EXPECT_EQ(Entry(dac, 20), (std::vector<uint8_t>{1, 0, 0}));

  // Only the low byte of the step count is a count.
  for (uint16_t steps : {0, 256}) {
    EXPECT_TRUE(Record([&] { palette::FadeInText(steps); }).empty()) << steps;
    EXPECT_TRUE(Record([&] { palette::FadeOutText(steps); }).empty()) << steps;
  }
  // 258 runs 2 steps, each divided by the full 258.
  auto partial = Record([] { palette::FadeInText(258); });
  // Two steps of sixteen loads; partial[31] is step 2 of colour 15.
  ASSERT_EQ(partial.size(), 32u);
  EXPECT_EQ(partial[16 + 15].values, (std::vector<uint8_t>{0, 0, 0}));  // (2 x 252) div 258 = 1, >> 2
}

TEST_F(PaletteTest, TextColoursAreFourTimesTheirDacValues) {
  // A single step divides each component by 1 before the shift, so the DAC holds exactly a
  // quarter.
  palette::FadeInText(1);
  std::vector<uint8_t> dac = ReadDac();
  for (size_t k = 0; k < 16; ++k) {
    const palette::RGBTriple& c = palette::TextColours[k];
    const std::vector<uint8_t> quarter = {uint8_t(c.R / 4), uint8_t(c.G / 4), uint8_t(c.B / 4)};
    EXPECT_EQ(Entry(dac, palette::TextDacIndex[k]), quarter);
    // Every component is a multiple of 4, so the >> 2 loses no remainder.
    EXPECT_EQ(c.R % 4 + c.G % 4 + c.B % 4, 0);
  }
}

std::vector<int> EntryOf(const PaletteBuf& p, int i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }

TEST(GradientFill, RampEntries) {
  PaletteBuf p = Filled(7);
  // Entries 0..64 ramp from (96, 0, 96) to black over a span of 64; entries from 65 on keep 7.
  palette::GradientFill(p, 0, 96, 0, 96, 64, 0, 0, 0);
  struct Case {
    int entry;
    std::vector<int> rgb;
  } cases[] = {
      {0, {96, 0, 96}},
      {1, {94, 0, 94}},  // 94.5 goes to the even neighbour
      {3, {92, 0, 92}},  // 91.5 likewise goes to 92
      {32, {48, 0, 48}},
      {63, {2, 0, 2}},   // 1.5 goes to 2
      {64, {0, 0, 0}},
      {65, {7, 7, 7}},   // past the end: untouched
  };
  // Entry 1 is 96 × 63/64 = 94.5, entry 3 is 96 × 61/64 = 91.5, and entry 63 is 1.5. Rounding ties
  // to even gives 94, 92 and 2.
  for (const Case& c : cases) EXPECT_EQ(EntryOf(p, c.entry), c.rgb) << c.entry;
}

TEST(GradientFill, EndsTakenAsLowBytes) {
  struct Case {
    uint16_t start, end;
    std::vector<int> changed;  // entries expected to change
  } cases[] = {
      {10, 5, {}},                  // start after end: nothing
      {0x10A, 0x10C, {10, 11, 12}},
      {250, 0x105, {}},             // 250 > 5 after the cut
      {40, 40, {40}},               // one entry
  };
  for (const Case& c : cases) {
    PaletteBuf p = Filled(7);
    // Both ends are cut to their low bytes before the order check, so 10Ah..10Ch becomes 10..12.
    palette::GradientFill(p, c.start, 10, 20, 30, c.end, 110, 120, 130);
    std::vector<int> changed;
    for (int i = 0; i < 256; ++i) {
      if (EntryOf(p, i) != std::vector<int>{7, 7, 7}) changed.push_back(i);
    }
    EXPECT_EQ(changed, c.changed) << c.start << ".." << c.end;
  }
}

TEST(GradientFill, OneEntryRampHoldsTheEndColour) {
  PaletteBuf p = Filled(0);
  // Start == End at 255 makes the span 0, so the end colour is stored and entry 254 stays 0.
  palette::GradientFillRGB(p, 255, {47, 79, 79}, 255, {163, 148, 128});
  EXPECT_EQ(EntryOf(p, 255), (std::vector<int>{163, 148, 128}));
  EXPECT_EQ(EntryOf(p, 254), (std::vector<int>{0, 0, 0}));
}

TEST(SetPaletteEntry, IndexTakenAsLowByte) {
  PaletteBuf p = Filled(0);
  // 257 & FFh = 1.
  palette::SetPaletteEntry(p, 257, 1, 2, 3);
  EXPECT_EQ(EntryOf(p, 1), (std::vector<int>{1, 2, 3}));
}

TEST(FillPattern32, PatternRepeatsLeastSignificantByteFirst) {
  struct Case {
    uint16_t count;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {1, {0x11, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {5, {0x11, 0x22, 0x33, 0x44, 0x11, 0xEE, 0xEE, 0xEE}},
      {6, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0xEE, 0xEE}},
      {7, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0xEE}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(8, 0xEE);
    // 44332211h goes out least significant byte first: 11h, 22h, 33h, 44h, then again. Bytes past
    // Count stay EEh, and Count 0 changes none.
    palette::FillPattern32(buf.data(), c.count, 0x44332211);
    EXPECT_EQ(buf, c.bytes) << c.count;
  }
}

TEST_F(PaletteTest, NewPaletteIsZeroedAndDisposeGivesTheMemoryBack) {
  const uint32_t freeAtStart = rtl::MemAvail();
  // Leave garbage where the palette will be placed.
  void* used = rtl::GetMem(768);
  std::memset(used, 0xAA, 768);
  rtl::FreeMem(used, 768);

  PaletteBuf* p = nullptr;
  palette::NewPalette(p);
  ASSERT_NE(p, nullptr);
  // Every byte is zero despite the AAh left on the heap, because NewPalette does its own fill.
  EXPECT_EQ(*p, Filled(0));
  // ≤ allows more than the 768 bytes to be taken.
  EXPECT_LE(rtl::MemAvail(), freeAtStart - 768);
  palette::DisposePalette(p);
  EXPECT_EQ(p, nullptr);
  // Dispose gives back exactly what NewPalette took.
  EXPECT_EQ(rtl::MemAvail(), freeAtStart);
}

TEST_F(PaletteTest, DisposeTwiceReportsTheNilPointer) {
  PaletteBuf* p = nullptr;
  palette::NewPalette(p);
  palette::DisposePalette(p);
  // After the first dispose p is nullptr, so the second one ends with code 1 and the nil-pointer
  // report.
  EXPECT_EQ(ExitCodeOf([&] { palette::DisposePalette(p); }), 1);
  EXPECT_EQ(Console(), "Internal Error: No palette to dispose. Nil Pointer.\nProgram terminated.\n");
}

TEST(NewPalette, FullHeapGivesTheHeapOverflowReport) {
  softpc::Config config;
  // A 400-byte heap cannot hold the 768-byte buffer; it is exceeded by 768 − 400 = 368 bytes,
  // shown as 0.4K.
  config.heapBytes = 400;
  testing_pc::BootForTest(config);
  // The heap error handler is set before the allocation; the expected output is the report
  // NewPalette gives for a nullptr block.
  rtl::HeapError = rtsupport::HeapErrorReturnsNil;
  PaletteBuf* p = nullptr;
  EXPECT_EQ(ExitCodeOf([&] { palette::NewPalette(p); }), 1);
  const std::string console = Console();
  EXPECT_EQ(console.rfind("Internal Error: Heap overflow.\nFailed on allocation of 768 bytes (0.8K).\n", 0), 0u)
      << console;
  EXPECT_NE(console.find("Exceeded by: 368 bytes (0.4K).\n"), std::string::npos);
}

int OpenDescriptors() {
  int n = 0;
  // Counts the entries of /proc/self/fd. The iterator's own descriptor is in both counts being
  // compared, so it cancels out.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(PaletteTest, LoadPaletteReadsTheFile) {
  const std::string path = testing_pc::TempDir() + "/landgnd.pal";
  std::string bytes(768, '\0');
  // Bytes are i × 7 mod 256, so a wrong offset or a short read shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  testing_pc::WriteFile(path, bytes);
  PaletteBuf p = Filled(0);
  const int descriptors = OpenDescriptors();
  palette::LoadPalette(path, p);
  EXPECT_EQ(std::string(p.begin(), p.end()), bytes);
  // Same count afterwards: the file was closed.
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Console(), "");
}

TEST_F(PaletteTest, LoadPaletteSizeMismatchReport) {
  const std::string dir = testing_pc::TempDir();
  const std::string path = dir + "/odd.pal";
  testing_pc::WriteFile(path, std::string(769, 'x'));
  const std::string shown = [&] {
    std::string s = path;
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  }();
  // At 79 characters or fewer, the report shows the whole path, only upper-cased.
  ASSERT_LE(path.size(), 79u);
  pc::Registers r;
  r.ax = 0x13;
  // INT 10h with AX 13h sets mode 13h, so the report's return to text mode shows in the BIOS mode
  // byte at 40:49h.
  pc::Int(0x10, r);
  PaletteBuf p = Filled(0);
  const int descriptors = OpenDescriptors();

  EXPECT_EQ(ExitCodeOf([&] { palette::LoadPalette(path, p); }), 1);

  EXPECT_EQ(Console(), "Internal Error: Illegal palette file. Size mismatch.\n"
                       "Filename: " + shown + "\n"
                       "File Size: 769 bytes (0.8K).\n"
                       "Required file Size: 768 bytes (0.8K).\n"
                       "Program terminated.\n");
  EXPECT_EQ(pc::PeekReal8(0x40, 0x49), 3);
  EXPECT_EQ(OpenDescriptors(), descriptors);  // closed before the stop
}

TEST_F(PaletteTest, LoadPaletteNotFoundShowsTheShortUpperCaseName) {
  const std::string dir = testing_pc::TempDir();
  const std::string missing = dir + "/" + std::string(120, 'n') + ".pal";
  PaletteBuf p = Filled(0);
  EXPECT_EQ(ExitCodeOf([&] { palette::LoadPalette(missing, p); }), 1);
  // The report shows at most the first 79 characters, upper-cased.
  std::string shown = missing.substr(0, 79);
  for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The 89-character line wraps at the screen's 80 columns.
  const std::string line = "Filename: " + shown;
  EXPECT_EQ(Console(), "Internal Error: Palette file not found or Access denied.\n" + line.substr(0, 80) + "\n" +
                           line.substr(80) + "\nProgram terminated.\n");
}

TEST_F(PaletteTest, LoadPaletteOpensALongPathInFull) {
  // Host paths are not cut: a name longer than a DOS path still loads.
  std::string dir = testing_pc::TempDir() + "/" + std::string(90, 'd');
  // A 90-character directory name makes the path longer than the 79 characters the reports show.
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/landgnd.pal";
  testing_pc::WriteFile(path, std::string(768, '\x05'));
  PaletteBuf p = Filled(0);
  palette::LoadPalette(path, p);
  EXPECT_EQ(p, Filled(5));
}

}  // namespace
