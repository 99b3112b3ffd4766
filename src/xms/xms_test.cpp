// The XMS interface against the driver model: version, allocation, locking,
// handle information and the error codes callers test.
#include "xms/xms.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/testmachine.h"

namespace {

using namespace xms;

TEST(Xms, AbsentDriverLeavesEverythingZero) {
  softpc::Config c;
  c.xmsPresent = false;
  testing_pc::BootForTest(c);
  XmsInit();
  EXPECT_FALSE(XmsPresent);
  // Without a driver XmsInit returns before 4310h, so the entry point stays at its reset value.
  EXPECT_EQ(XmsEntry, 0u);
  EXPECT_EQ(XmsLargestFreeKB, 0);
  EXPECT_EQ(XmsTotalFreeKB, 0);
  EXPECT_EQ(XmsStatus, 0);
}

TEST(Xms, VersionFreeMemoryAllocLockInfoFree) {
  softpc::Config c;
  c.xmsFreeKb = 15360;
  testing_pc::BootForTest(c);
  XmsInit();
  ASSERT_TRUE(XmsPresent);
  EXPECT_EQ(XmsVersionMajor, 0x03);
  EXPECT_EQ(XmsVersionMinor, 0x00);
  EXPECT_TRUE(XmsHmaExists);
  XmsQueryFree();
  EXPECT_EQ(XmsLargestFreeKB, 15360);
  EXPECT_EQ(XmsTotalFreeKB, 15360);

  XmsHandle terrain = 0;
  XmsAlloc(2048, terrain);
  ASSERT_EQ(XmsStatus, 0);
  EXPECT_NE(terrain, 0);
  uint32_t base = XmsLock(terrain);
  EXPECT_EQ(XmsStatus, 0);
  // Above the first megabyte and the 64 KB after it: 100000h + 10000h = 110000h.
  EXPECT_GE(base, 0x110000u);
  XmsHandleInfo info;
  XmsGetHandleInfo(terrain, info);
  EXPECT_EQ(XmsStatus, 0);
  EXPECT_EQ(info.LockCount, 1);
  EXPECT_EQ(info.BlockKB, 2048);
  EXPECT_GT(info.FreeHandles, 0);

  // The block's whole range is usable through its linear address.
  uint8_t* p = pc::LinearBase() + base;
  p[0] = 1;
  // Offset 2048 × 1024 − 1 = 2097151 is the block's last byte.
  p[2048 * 1024 - 1] = 2;
  EXPECT_EQ(p[2048 * 1024 - 1], 2);

  XmsQueryFree();
  // After the lock, the largest free block is 15360 − 2048 = 13312 KB.
  EXPECT_EQ(XmsLargestFreeKB, 15360 - 2048);

  XmsUnlock(terrain);
  EXPECT_EQ(XmsStatus, 0);
  XmsFree(terrain);
  EXPECT_EQ(XmsStatus, 0);
  EXPECT_EQ(terrain, 0);
}

TEST(Xms, ErrorCodes) {
  softpc::Config c;
  c.xmsFreeKb = 4096;
  testing_pc::BootForTest(c);
  XmsInit();
  XmsHandle h = 0;
  // 5000 KB exceeds the 4096 KB free, so the driver answers A0h and `h` stays 0.
  XmsAlloc(5000, h);
  EXPECT_EQ(XmsStatus, 0xA0);  // not enough free memory

  XmsAlloc(1024, h);
  ASSERT_EQ(XmsStatus, 0);
  XmsUnlock(h);
  EXPECT_EQ(XmsStatus, 0xAA);  // not locked
  XmsLock(h);
  XmsHandle copy = h;
  // A copy is freed so that the failed free can be shown to leave the handle unchanged.
  XmsFree(copy);
  EXPECT_EQ(XmsStatus, 0xAB);  // locked blocks are not freed
  EXPECT_EQ(copy, h);
  XmsUnlock(h);
  XmsFree(h);
  EXPECT_EQ(h, 0);
  XmsFree(h);  // the second free passes handle 0
  EXPECT_EQ(XmsStatus, 0xA2);
  EXPECT_EQ(XmsLock(0x1234), 0u);
  EXPECT_EQ(XmsStatus, 0xA2);
  XmsHandleInfo info{7, 7, 7};
  XmsGetHandleInfo(0x1234, info);
  EXPECT_EQ(XmsStatus, 0xA2);
  // The sum is 0 only if all three 7s were reset by the failed call.
  EXPECT_EQ(info.LockCount + info.FreeHandles + info.BlockKB, 0);
}

TEST(Xms, NoFreeMemoryAndZeroSizedBlock) {
  softpc::Config c;
  c.xmsFreeKb = 2048;
  testing_pc::BootForTest(c);
  XmsInit();
  XmsHandle t = 0;
  // Takes all 2048 KB, so function 08h fails and both sizes must read 0.
  XmsAlloc(2048, t);
  XmsQueryFree();
  EXPECT_EQ(XmsStatus, 0xA0);
  EXPECT_EQ(XmsLargestFreeKB, 0);
  EXPECT_EQ(XmsTotalFreeKB, 0);
  XmsHandle f = 0;
  XmsAlloc(0, f);  // the driver grants an empty block
  EXPECT_EQ(XmsStatus, 0);
  EXPECT_NE(XmsLock(f), 0u);
}

// Resident memory of this process in kB, from the VmRSS line of /proc/self/status; 0 if that line
// is absent.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

TEST(Xms, LargeBlockCostsNothingUntilTouched) {
  softpc::Config c;
  c.xmsFreeKb = 65535;
  testing_pc::BootForTest(c);
  XmsInit();
  long before = ResidentKb();
  XmsHandle h = 0;
  // 65535 − 64511 leaves 1024 KB of the configured memory free.
  XmsAlloc(64511, h);
  uint32_t base = XmsLock(h);
  ASSERT_NE(base, 0u);
  EXPECT_LT(ResidentKb() - before, 1024);
  // A single write far above the base must grow resident memory by less than 1024 KB, so the
  // block's range is not backed in full when it is allocated.
  pc::LinearBase()[base + 63 * 1024 * 1024 - 1] = 1;
  EXPECT_LT(ResidentKb() - before, 1024);
}

}  // namespace
