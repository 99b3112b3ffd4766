// Host faults while recording: a full disk, an encoder that dies, an output
// directory that cannot be made. Each ends with a clear message and exit
// code 74, the exit procedures run, and no half-written file is left under
// its final name.
#include <sys/mount.h>
#include <unistd.h>

#include <thread>

#include "e2e/program_runner.h"

namespace {

using namespace e2e;

// A tiny file system of its own, so that the disk really fills up.
struct TinyDisk {
  fs::path mountPoint;
  bool mounted = false;
  explicit TinyDisk(const fs::path& at) : mountPoint(at) {
    fs::create_directories(at);
    mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=96k") == 0;
  }
  ~TinyDisk() {
    if (mounted) umount(mountPoint.c_str());
  }
};

pid_t ChildOf(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

TEST_F(ProgramTest, FullDiskStopsTheRecordingCleanly) {
  TinyDisk disk(dir / "tiny");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a small file system here";
  StandardData(400);
  Outcome frames = Start(FLYOVER200_PATH, {}, {{"FLYOVER_CAPTURE", (dir / "tiny" / "frames").string() + "/"}});
  EXPECT_EQ(frames.exitCode, 74) << frames.err;
  EXPECT_NE(frames.err.find("flyover: "), std::string::npos);
  for (auto& entry : fs::directory_iterator(dir / "tiny" / "frames")) {
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();  // no temporary left behind
    EXPECT_TRUE(ReadIndexedPng(entry.path().string()).ok) << entry.path();
  }
  // The exit chain ran: the program ended in text mode with its banner unshown.
  EXPECT_EQ(frames.out.find("Contact Info:"), std::string::npos);

  fs::remove_all(dir / "tiny" / "frames");
  Outcome video = Start(FLYOVER200_PATH, {}, {{"FLYOVER_CAPTURE", (dir / "tiny" / "flight.mp4").string()}});
  EXPECT_EQ(video.exitCode, 74) << video.err;
  EXPECT_FALSE(fs::exists(dir / "tiny" / "flight.mp4"));
  EXPECT_FALSE(fs::exists(dir / "tiny" / "flight.mp4.part"));
}

TEST_F(ProgramTest, EncoderKilledMidFlightLeavesNoVideo) {
  StandardData(3000);
  Outcome run = Start(FLYOVER200_PATH, {}, {{"FLYOVER_CAPTURE", (dir / "flight.mp4").string()}}, "", 0, [](pid_t pid) {
    pid_t encoder = 0;
    for (int i = 0; i < 200 && encoder == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      encoder = ChildOf(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (encoder != 0) kill(encoder, SIGKILL);
  });
  EXPECT_EQ(run.exitCode, 74) << run.err;
  EXPECT_NE(run.err.find("ffmpeg"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "flight.mp4"));
  EXPECT_FALSE(fs::exists(dir / "flight.mp4.part"));
}

TEST_F(ProgramTest, CaptureIntoAPlaceThatCannotHoldADirectory) {
  StandardData(2);
  Write(dir / "afile", "x");
  Outcome run = Start(FLYOVER200_PATH, {}, {{"FLYOVER_CAPTURE", (dir / "afile" / "frames").string() + "/"}});
  EXPECT_EQ(run.exitCode, 74) << run.err;
  EXPECT_NE(run.err.find("flyover: "), std::string::npos);
  EXPECT_EQ(run.out, "");  // refused before the program ran
}

}  // namespace
