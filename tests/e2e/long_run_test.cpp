// A flight longer than the 2^31 PIT counts (about 30 minutes) that a 32-bit
// playback clock could hold plays to its end, in virtual time and with no
// display, and the program's memory does not grow with the length of the
// flight beyond the path store itself.
#include "e2e/program_runner.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKARVALE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SKARVALE_ADDRESS_SANITIZER 1
#endif

namespace {

using namespace e2e;

TEST_F(ProgramTest, FlightLongerThanHalfAnHourPlaysToItsEnd) {
#ifdef SKARVALE_ADDRESS_SANITIZER
  // AddressSanitizer keeps freed memory back and runs the 31 minutes of
  // flight several times slower: neither figure would say anything here.
  GTEST_SKIP() << "memory growth and a half-hour flight are measured in the plain build";
#endif
  StandardData(70 * 60);  // one minute
  Outcome minute = Start(FLYOVER200_PATH, {}, {{"FLYOVER_DISPLAY", "none"}, {"FLYOVER_CLOCK", "virtual"},
                                               {"FLYOVER_CAPTURE", ""}});
  ASSERT_EQ(minute.exitCode, 0) << minute.err;

  const int frames = 70 * 60 * 31;  // 31 minutes
  Write(dir / "Flight1.Vox", FlightPath(frames));
  Outcome longRun = Start(FLYOVER200_PATH, {}, {{"FLYOVER_DISPLAY", "none"}, {"FLYOVER_CLOCK", "virtual"},
                                                {"FLYOVER_CAPTURE", ""}, {"FLYOVER_XMS_KB", "65535"}});
  ASSERT_EQ(longRun.exitCode, 0) << longRun.err;
  EXPECT_NE(longRun.out.find("Loading " + std::to_string(frames) + " frames"), std::string::npos);
  EXPECT_NE(longRun.out.find("Contact Info:"), std::string::npos);  // ended normally, after the whole path

  // The path store holds frames * 24 bytes; nothing else may grow with time.
  long growthKb = longRun.maxRssKb - minute.maxRssKb;
  long storeKb = static_cast<long>(frames) * 24 / 1024;
  EXPECT_LT(growthKb, storeKb + 2048) << "1 minute: " << minute.maxRssKb << " KB, 31 minutes: " << longRun.maxRssKb
                                      << " KB";
}

}  // namespace
