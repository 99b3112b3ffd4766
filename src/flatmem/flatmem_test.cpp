// Flat memory: the processor checks stop the program before anything is
// installed, the fault handler ends an access outside every block in the
// orderly stop with exit code 13, and the exit procedure puts vector 0Dh back.
#include "flatmem/flatmem.h"

#include <gtest/gtest.h>

#include "pc/rtl.h"
#include "support/testmachine.h"

namespace {

TEST(FlatMemory, ProcessorChecksStopWithoutRunningTheExitChain) {
  struct Case { uint8_t cpu; bool v86; int exitCode; const char* text; };
  for (const Case& c : std::vector<Case>{{0, false, 1, "This program requires at least an i386sx!\n"},
                                        {1, false, 1, "This program requires at least an i386sx!\n"},
                                        {2, true, 2, "Cannot run in a virtual environment!\n"}}) {
    softpc::Config config;
    config.cpuClass = c.cpu;
    config.v86 = c.v86;
    testing_pc::BootForTest(config);
    static bool chainRan;
    chainRan = false;
    rtl::ExitProc = [] { chainRan = true; };
    EXPECT_EQ(testing_pc::ExitCodeOf([] { flatmem::FlatMemoryInit(); }), c.exitCode);
    EXPECT_EQ(testing_pc::Console(), c.text);
    EXPECT_FALSE(chainRan);
  }
}

TEST(FlatMemory, ExitProcedurePutsTheOldVectorBack) {
  testing_pc::BootForTest();
  uint32_t before = pc::PeekReal32(0, 0x34);
  flatmem::FlatMemoryInit();
  EXPECT_NE(pc::PeekReal32(0, 0x34), before);
  EXPECT_EQ(rtl::ExitProc, flatmem::FlatMemoryExit);
  EXPECT_EQ(testing_pc::ExitCodeOf([] { rtl::Halt(0); }), 0);
  EXPECT_EQ(pc::PeekReal32(0, 0x34), before);
}

TEST(FlatMemory, LoadsAndStoresAtALinearAddress) {
  testing_pc::BootForTest();
  flatmem::FlatMemoryInit();
  uint32_t base = testing_pc::LockedExtendedBlock(64);
  for (uint32_t addr : {base, base + 1, base + 65532}) {
    flatmem::PokeLong(addr, 0xA1B2C3D4);
    EXPECT_EQ(flatmem::PeekLong(addr), 0xA1B2C3D4u);
    EXPECT_EQ(flatmem::PeekByte(addr), 0xD4);
    EXPECT_EQ(flatmem::PeekByte(addr + 3), 0xA1);
  }
}

TEST(FlatMemoryDeathTest, AccessOutsideEveryBlockEndsWithSegmentOverrun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing_pc::BootForTest();
        softpc::SetStopHook(nullptr);  // the real stop: the process ends
        flatmem::FlatMemoryInit();
        uint32_t base = testing_pc::LockedExtendedBlock(64);
        flatmem::PokeLong(base + 64 * 1024 + 8, 1);  // past the end of the block
      },
      ::testing::ExitedWithCode(13), "");
}

}  // namespace
