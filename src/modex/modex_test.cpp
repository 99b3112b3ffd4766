// The planar modes as the VGA model sees them: register traffic recorded
// at the ports, the registers read back, plane memory, and the retrace
// period the chosen timing gives the machine's clock.
#include "modex/modex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "softpc/machine.h"
#include "pc/pc.h"
#include "support/testmachine.h"

namespace {

using softpc::PortAccess;
using testing_pc::MachineTest;

// Selects the register through its index port and reads the data port one above it (3D4h/3D5h,
// 3C4h/3C5h, 3CEh/3CFh). The index stays selected afterwards. With recording on, both accesses
// land in the port log, so the tests read back only after recording stops.
uint8_t ReadIndexed(uint16_t indexPort, uint8_t index) {
  pc::OutByte(indexPort, index);
  return pc::InByte(static_cast<uint16_t>(indexPort + 1));
}

// Every write that reached CRTC register `index`, whether as a word write
// to 3D4h or as an index byte followed by a data byte.
std::vector<uint8_t> CrtcWritesTo(const std::vector<PortAccess>& log, uint8_t index) {
  std::vector<uint8_t> values;
  // -1 matches no index, so data bytes sent to 3D5h before any index write are not counted.
  int selected = -1;
  for (const PortAccess& a : log) {
    if (a.kind == PortAccess::OutWord && a.port == 0x3D4) {
      // A word write to 3D4h carries the index in its low byte and the data in its high byte, e.g.
      // 4109h writes 41h to register 09h. The index stays selected for later byte writes to 3D5h.
      selected = a.value & 0xFF;
      if (selected == index) values.push_back(static_cast<uint8_t>(a.value >> 8));
    } else if (a.kind == PortAccess::Out && a.port == 0x3D4) {
      // A byte write to 3D4h only selects a register; its value comes with the next 3D5h write.
      selected = a.value;
    } else if (a.kind == PortAccess::Out && a.port == 0x3D5 && selected == index) {
      values.push_back(static_cast<uint8_t>(a.value));
    }
  }
  return values;
}

// Clock ticks between two retrace starts, as a waiting program sees them.
uint64_t RetracePeriod() {
  // The first wait lines up on a retrace start, so the span measured after it is one whole frame:
  // about 1193182 / 70 ≈ 17045 ticks on the 70 Hz modes.
  modex::WaitRetrace();
  uint64_t first = softpc::NowPitClocks();
  modex::WaitRetrace();
  return softpc::NowPitClocks() - first;
}

// pageBytes is lines × 80 and pageCount is 65536 div pageBytes, e.g. 134 lines give 10720 bytes
// and 6 pages. Rows × (maxScanLine + 1) gives the base's scan lines, e.g. 50 × 8 = 400 and 96 × 5
// = 480.
struct ModeCase {
  uint16_t lines;
  uint16_t pageBytes;
  uint8_t pageCount;
  uint8_t refreshHz;
  int maxScanLine;  // low nibble of CRTC 09h afterwards; -1: never written
};

class ModeTableTest : public MachineTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTableTest, FillsDisplayStateAndProgramsTheRowRepeat) {
  const ModeCase& c = GetParam();
  softpc::RecordPorts(true);
  modex::SetPlanarMode(c.lines, 40);
  softpc::RecordPorts(false);
  EXPECT_EQ(modex::ScreenLines, c.lines);
  EXPECT_EQ(modex::PageBytes, c.pageBytes);
  EXPECT_EQ(modex::PageCount, c.pageCount);
  EXPECT_EQ(modex::RefreshHz, c.refreshHz);
  EXPECT_EQ(modex::LineStride, 80);
  EXPECT_EQ(modex::LogicalWidth, 40);
  std::vector<uint8_t> writes = CrtcWritesTo(softpc::PortLog(), 0x09);
  // 200 and 240 rows keep mode 13h's doubling and must not write 09h at all.
  if (c.maxScanLine < 0) {
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(ReadIndexed(0x3D4, 0x09) & 0x1F, 1);  // mode 13h's repeat of two
  } else {
    // The row repeat goes out in a single write to 09h.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0] & 0x0F, c.maxScanLine);
    EXPECT_EQ(writes[0] & 0xF0, 0x40);  // the high nibble of mode 13h stays
  }
  // The monitor timing follows the registers: 70 Hz on the 13h base, 60 Hz
  // on the 480-line base.
  EXPECT_NEAR(static_cast<double>(RetracePeriod()), 1193182.0 / c.refreshHz, 1.0);
}

// Test names come from the line count. The first six cases use the 70 Hz base, the last five the
// 60 Hz base.
INSTANTIATE_TEST_SUITE_P(AllLineCounts, ModeTableTest,
                         ::testing::Values(ModeCase{50, 4000, 16, 70, 7}, ModeCase{80, 6400, 10, 70, 4},
                                           ModeCase{100, 8000, 8, 70, 3}, ModeCase{134, 10720, 6, 70, 2},
                                           ModeCase{200, 16000, 4, 70, -1}, ModeCase{400, 32000, 2, 70, 0},
                                           ModeCase{96, 7680, 8, 60, 4}, ModeCase{120, 9600, 6, 60, 3},
                                           ModeCase{160, 12800, 5, 60, 2}, ModeCase{240, 19200, 3, 60, -1},
                                           ModeCase{480, 38400, 1, 60, 0}),
                         [](const auto& info) { return std::to_string(info.param.lines); });

TEST_F(MachineTest, UnchainingLeavesByteAddressedPlanarRegisters) {
  modex::SetPlanarMode(200, 40);
  EXPECT_EQ(ReadIndexed(0x3C4, 0x04), 0x06);  // chain 4 off, odd/even off
  // Graphics controller 05h = 40h selects the 256-colour shift mode; 06h = 05h keeps graphics mode
  // with the 64 KB window at A000h.
  EXPECT_EQ(ReadIndexed(0x3CE, 0x05), 0x40);
  EXPECT_EQ(ReadIndexed(0x3CE, 0x06), 0x05);
  EXPECT_EQ(ReadIndexed(0x3D4, 0x14), 0x00);  // no double-word addressing
  EXPECT_EQ(ReadIndexed(0x3D4, 0x17), 0xE3);  // byte mode
  // The CRTC offset counts words: 40 words make the 80-byte LineStride.
  EXPECT_EQ(ReadIndexed(0x3D4, 0x13), 40);
  EXPECT_EQ(modex::BiosVideoMode(), 0x13);
}

TEST_F(MachineTest, The480BaseWritesItsTimingInOrderAfterTheMiscRegister) {
  softpc::RecordPorts(true);
  modex::SetPlanarMode(480, 40);
  softpc::RecordPorts(false);
  const auto& log = softpc::PortLog();
  // Only 3D4h words after the Miscellaneous Output write of E3h belong to the checked sequence.
  auto misc = std::find(log.begin(), log.end(), PortAccess{PortAccess::Out, 0x3C2, 0xE3});
  ASSERT_NE(misc, log.end());
  std::vector<uint16_t> words;
  for (auto it = misc + 1; it != log.end(); ++it) {
    if (it->kind == PortAccess::OutWord && it->port == 0x3D4) words.push_back(it->value);
  }
  // Each word is the index in its low byte and the value in its high byte. 11h goes first as 2Ch,
  // with bit 7 clear, to lift the protection of 00h–07h. Then come 06h, 07h and 10h. Then 11h
  // again as ACh, with bit 7 set, followed by 12h, 15h and 16h.
  std::vector<uint16_t> expected = {0x2C11, 0x0D06, 0x3E07, 0xEA10, 0xAC11, 0xDF12, 0xE715, 0x0616};
  EXPECT_EQ(words, expected);
  // The timing registers took the values: the protection was lifted first.
  EXPECT_EQ(ReadIndexed(0x3D4, 0x06), 0x0D);
  EXPECT_EQ(ReadIndexed(0x3D4, 0x07), 0x3E);
}

TEST_F(MachineTest, CrtcTimingRegistersIgnoreWritesWhileProtected) {
  // The 200-line mode leaves bit 7 of CRTC 11h set, so the 06h write below is dropped and the
  // frame keeps its 70 Hz period.
  modex::SetPlanarMode(200, 40);
  uint8_t before = ReadIndexed(0x3D4, 0x06);
  pc::OutWord(0x3D4, 0x0D06);  // 11h still has bit 7 set
  EXPECT_EQ(ReadIndexed(0x3D4, 0x06), before);
  EXPECT_NEAR(static_cast<double>(RetracePeriod()), 1193182.0 / 70, 1.0);
}

TEST_F(MachineTest, UnknownLineCountStopsInTextModeWithTheMessage) {
  // A valid mode first, so there are known DisplayState values to find unchanged after the failed
  // call.
  modex::SetPlanarMode(200, 40);
  int code = testing_pc::ExitCodeOf([] { modex::SetPlanarMode(300, 40); });
  EXPECT_EQ(code, 1);
  EXPECT_NE(testing_pc::Console().find("Mode not supported: 320x300x256.\n"), std::string::npos)
      << testing_pc::Console();
  EXPECT_EQ(modex::BiosVideoMode(), 0x03);
  EXPECT_EQ(modex::ScreenLines, 200);  // DisplayState keeps its earlier values
  EXPECT_EQ(modex::PageBytes, 16000);
}

TEST_F(MachineTest, DisplayStartIsTwoWordWritesHighByteFirst) {
  modex::SetPlanarMode(200, 40);
  softpc::RecordPorts(true);
  // 400 × 80 + 0 = 32000 = 7D00h. The high byte 7Dh goes to 0Ch, then 00h to 0Dh, each as one word
  // write.
  modex::SetDisplayStart(0, 400);
  softpc::RecordPorts(false);
  std::vector<PortAccess> expected = {{PortAccess::OutWord, 0x3D4, 0x7D0C}, {PortAccess::OutWord, 0x3D4, 0x000D}};
  EXPECT_EQ(softpc::PortLog(), expected);
  EXPECT_TRUE(pc::InterruptsEnabled());
  // 1 × 80 + 3 = 83: high byte 0, low byte 83.
  modex::SetDisplayStart(3, 1);
  EXPECT_EQ(ReadIndexed(0x3D4, 0x0C), 0);
  EXPECT_EQ(ReadIndexed(0x3D4, 0x0D), 83);
}

TEST_F(MachineTest, MaxScanLineKeepsTheHighNibble) {
  modex::SetPlanarMode(200, 40);
  pc::OutWord(0x3D4, 0x4109);
  softpc::RecordPorts(true);
  modex::SetMaxScanLine(3);
  softpc::RecordPorts(false);
  // A read-modify-write in bytes: select 09h, read 41h, write 43h with only the low nibble
  // replaced.
  std::vector<PortAccess> expected = {
      {PortAccess::Out, 0x3D4, 0x09}, {PortAccess::In, 0x3D5, 0x41}, {PortAccess::Out, 0x3D5, 0x43}};
  EXPECT_EQ(softpc::PortLog(), expected);
}

// Offsets of each plane that differ from `fill`.
std::pair<int, int> ChangedRange(int plane, uint8_t fill) {
  // Scans the first 64 KB of the plane; gives (-1, -1) when every byte still equals fill.
  const uint8_t* p = softpc::Planes() + plane * softpc::PlaneBytes;
  int first = -1, last = -1;
  for (int i = 0; i < 65536; ++i) {
    if (p[i] != fill) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return {first, last};
}

TEST_F(MachineTest, ClearPageTouchesExactlyItsPageInEveryPlane) {
  modex::SetPlanarMode(200, 40);
  std::memset(softpc::Planes(), 0xAA, 4 * softpc::PlaneBytes);
  // The one-plane mask is set beforehand on purpose: ClearPage still reaches every plane and
  // leaves the mask at 0Fh.
  modex::SetPlaneMask(0x02);
  modex::ClearPage(3);
  for (int plane = 0; plane < 4; ++plane) {
    auto [first, last] = ChangedRange(plane, 0xAA);
    // With 16000-byte pages, page 3 spans 48000..63999 in each plane.
    EXPECT_EQ(first, 48000) << "plane " << plane;
    EXPECT_EQ(last, 63999) << "plane " << plane;
    const uint8_t* p = softpc::Planes() + plane * softpc::PlaneBytes;
    EXPECT_TRUE(std::all_of(p + 48000, p + 64000, [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(pc::MapMask(), 0x0F);
}

TEST_F(MachineTest, FillPageSetsEveryPixelOfThePage) {
  modex::SetPlanarMode(400, 40);
  modex::FillPage(1, 0x5C);
  for (int plane = 0; plane < 4; ++plane) {
    auto [first, last] = ChangedRange(plane, 0);
    // 400 lines give 32000-byte pages, so page 1 is 32000..63999; 5Ch differs from the cleared 0
    // everywhere it lands.
    EXPECT_EQ(first, 32000);
    EXPECT_EQ(last, 63999);
  }
}

TEST_F(MachineTest, ModeSetClearsEveryPlaneAndPlaneMaskFiltersStores) {
  std::memset(softpc::Planes(), 0x77, 4 * softpc::PlaneBytes);
  modex::SetPlanarMode(200, 40);
  EXPECT_EQ(ChangedRange(0, 0), std::make_pair(-1, -1));
  EXPECT_EQ(ChangedRange(3, 0), std::make_pair(-1, -1));
  // Mask 05h lets stores reach planes 0 and 2 only.
  modex::SetPlaneMask(0x05);
  pc::StoreVideo16(0xFFFF, 0x2211);  // the second byte wraps to offset 0
  const uint8_t* p = softpc::Planes();
  for (int plane = 0; plane < 4; ++plane) {
    bool on = (0x05 >> plane) & 1;
    EXPECT_EQ(p[plane * softpc::PlaneBytes + 0xFFFF], on ? 0x11 : 0) << plane;
    EXPECT_EQ(p[plane * softpc::PlaneBytes + 0], on ? 0x22 : 0) << plane;
  }
}

TEST_F(MachineTest, WaitRetraceLeavesARetraceAlreadyUnderWay) {
  modex::SetPlanarMode(200, 40);
  modex::WaitRetrace();
  uint64_t start = softpc::NowPitClocks();
  // Still inside that retrace: the next wait must not return at once.
  modex::WaitRetrace();
  // The second wait has to see that retrace end and the next one start, which is nearly a whole
  // frame of about 17045 ticks.
  EXPECT_GT(softpc::NowPitClocks() - start, 17000u);
}

TEST_F(MachineTest, TextModeClearsTheScreenAndHomesTheCursor) {
  // Cell 0 and the BIOS cursor column for page 0 (40:50h) get values that are not the reset ones,
  // so their reset can be seen.
  pc::PokeReal16(0xB800, 0, 0x1F41);
  pc::PokeReal8(0x40, 0x50, 12);
  modex::SetTextMode();
  EXPECT_EQ(modex::BiosVideoMode(), 0x03);
  // A blank cell is 20h with attribute 07h; 3998 is the last of 80 × 25 two-byte cells.
  EXPECT_EQ(pc::PeekReal16(0xB800, 0), 0x0720);
  EXPECT_EQ(pc::PeekReal16(0xB800, 3998), 0x0720);
  EXPECT_EQ(pc::PeekReal8(0x40, 0x50), 0);
  EXPECT_EQ(pc::PeekReal8(0x40, 0x51), 0);
}

}  // namespace
