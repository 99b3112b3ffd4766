// StoreVideoColumns against the plain way of storing the same bytes: the map
// mask set for each column in turn and StoreVideo8 of every line, from the
// same video memory. Hand-built cases show each rule (the renderer's blocks,
// columns sharing a byte, a page wrapping past 64 KB, lines below `first`),
// random ones mix them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "softpc/machine.h"
#include "pc/pc.h"
#include "support/testmachine.h"

namespace {

struct Layout {
  uint16_t offset;
  uint16_t first;
  uint8_t mask;
};

class StoreVideoColumnsTest : public testing_pc::MachineTest {
 protected:
  std::mt19937 rng{777};

  void SetUp() override {
    MachineTest::SetUp();
    testing_pc::SetUnchainedMode(0);
  }

  static void SetMask(uint8_t mask) { pc::OutWord(0x3C4, static_cast<uint16_t>((mask << 8) | 0x02)); }

  // Stores the columns both ways from the same random video memory and map
  // mask; the planes, the map mask left behind and the port traffic (none)
  // must agree.
  void Compare(const std::vector<Layout>& layouts, uint16_t lines, uint16_t stride, const std::string& what) {
    std::vector<std::vector<uint8_t>> rows(layouts.size());
    std::vector<pc::VideoColumn> columns;
    for (size_t i = 0; i < layouts.size(); ++i) {
      // Exactly `lines` bytes, so that a read past the end shows under ASan.
      rows[i].resize(lines);
      for (uint8_t& b : rows[i]) b = static_cast<uint8_t>(rng());
      columns.push_back(pc::VideoColumn{layouts[i].offset, layouts[i].first, layouts[i].mask, rows[i].data()});
    }
    uint8_t* planes = softpc::Planes();
    for (size_t i = 0; i < 4 * softpc::PlaneBytes; ++i) planes[i] = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> before(planes, planes + 4 * softpc::PlaneBytes);
    const uint8_t maskBefore = static_cast<uint8_t>(rng() & 0x0F);

    SetMask(maskBefore);
    softpc::PortLog().clear();
    softpc::RecordPorts(true);
    pc::StoreVideoColumns(columns.data(), static_cast<int>(columns.size()), lines, stride);
    softpc::RecordPorts(false);
    EXPECT_TRUE(softpc::PortLog().empty()) << what << ": the software PC writes no port";
    const std::vector<uint8_t> stored(planes, planes + 4 * softpc::PlaneBytes);
    const uint8_t maskAfter = pc::MapMask();

    std::memcpy(planes, before.data(), before.size());
    SetMask(maskBefore);
    for (const pc::VideoColumn& c : columns) {
      SetMask(c.mask);
      for (uint32_t r = c.first; r < lines; ++r) pc::StoreVideo8(static_cast<uint16_t>(c.offset + r * stride), c.rows[r]);
    }
    EXPECT_EQ(maskAfter, pc::MapMask()) << what;
    for (size_t i = 0; i < stored.size(); ++i) {
      if (stored[i] != planes[i]) {
        ADD_FAILURE() << what << ": plane " << i / softpc::PlaneBytes << " offset " << i % softpc::PlaneBytes << " is "
                      << int(stored[i]) << ", one byte at a time " << int(planes[i]);
        return;
      }
    }
  }

  // The renderer's block of 64 columns at `detail` 1, 2 or 4 from byte
  // `base`, each drawn column starting at a random line.
  std::vector<Layout> Block(uint16_t base, int detail, uint16_t lines) {
    std::vector<Layout> layouts;
    for (int x = 0; x < 64; x += detail) {
      const uint8_t mask = detail == 1 ? uint8_t(1 << (x & 3)) : detail == 2 ? ((x & 3) == 0 ? 3 : 12) : 15;
      layouts.push_back(Layout{static_cast<uint16_t>(base + x / 4), static_cast<uint16_t>(rng() % (lines + 1)), mask});
    }
    return layouts;
  }
};

TEST_F(StoreVideoColumnsTest, HandBuiltCases) {
  struct Case {
    std::string what;
    std::vector<Layout> layouts;
    uint16_t lines;
    uint16_t stride;
  };
  std::vector<Layout> oneFirst = Block(1000, 1, 200);
  for (Layout& s : oneFirst) s.first = 37;
  std::vector<Layout> twoBlocks = Block(8000, 2, 400);
  for (Layout s : Block(8016, 2, 400)) twoBlocks.push_back(s);
  std::vector<Layout> reversed(oneFirst.rbegin(), oneFirst.rend());
  const Case cases[] = {
      {"detail 1 block", Block(16000, 1, 200), 200, 80},
      {"detail 2 block", Block(32000 + 16, 2, 400), 400, 80},
      {"detail 4 block", Block(48, 4, 480), 480, 80},
      {"every column from the same line", oneFirst, 200, 80},
      {"two blocks in one call", twoBlocks, 400, 80},
      {"right to left", reversed, 200, 80},
      {"block of a page that wraps past 64 KB", Block(64000, 1, 400), 400, 80},
      {"block ending on the last byte", Block(65536 - 16 - 199 * 80, 1, 200), 200, 80},
      {"fewer lines than a piece", Block(160, 1, 7), 7, 80},
      {"exactly one piece", Block(160, 2, 16), 16, 80},
      {"lines closer than a piece", Block(160, 1, 100), 100, 12},
      {"one line over another (stride 0)", Block(160, 4, 30), 30, 0},
      {"columns sharing a plane of a byte",
       {{500, 0, 3}, {500, 10, 6}, {501, 5, 15}, {500, 50, 1}, {502, 0, 8}, {502, 20, 8}}, 200, 80},
      {"masks of several planes and none",
       {{600, 3, 5}, {601, 0, 10}, {602, 9, 0}, {603, 1, 15}, {604, 2, 0xF3}, {605, 0, 0x10}}, 200, 80},
      {"first at and past the last line", {{700, 200, 1}, {701, 250, 2}, {702, 199, 4}, {703, 0, 8}}, 200, 80},
      {"one column wrapping", {{65530, 4, 9}}, 400, 80},
      {"no lines", Block(160, 1, 0), 0, 80},
  };
  for (const Case& c : cases) ASSERT_NO_FATAL_FAILURE(Compare(c.layouts, c.lines, c.stride, c.what));
}

TEST_F(StoreVideoColumnsTest, RandomColumns) {
  static const uint16_t lineCounts[] = {1, 15, 16, 17, 100, 200, 400, 480};
  static const uint16_t strides[] = {80, 80, 80, 16, 1, 160};
  for (int trial = 0; trial < 150; ++trial) {
    const uint16_t lines = lineCounts[rng() % 8];
    const uint16_t stride = strides[rng() % 6];
    // Mostly neighbours in a few bytes, as the renderer gives them.
    const uint16_t base = static_cast<uint16_t>(rng());
    const bool clustered = rng() % 4 != 0;
    std::vector<Layout> layouts(1 + rng() % 80);
    for (Layout& s : layouts) {
      s.offset = static_cast<uint16_t>(clustered ? base + rng() % 20 : rng());
      s.first = static_cast<uint16_t>(rng() % (lines + 3));
      s.mask = static_cast<uint8_t>(rng() % 8 == 0 ? rng() : 1u << (rng() % 4));
    }
    ASSERT_NO_FATAL_FAILURE(Compare(layouts, lines, stride, "trial " + std::to_string(trial)));
  }
}

TEST_F(StoreVideoColumnsTest, ChainFourModePicksThePlaneByAddress) {
  pc::Registers regs;
  regs.ax = 0x0013;
  pc::Int(0x10, regs);
  ASSERT_NO_FATAL_FAILURE(Compare(Block(400, 1, 200), 200, 80, "mode 13h block"));
  ASSERT_NO_FATAL_FAILURE(Compare({{401, 3, 15}, {402, 0, 6}}, 200, 80, "mode 13h columns"));
}

}  // namespace
