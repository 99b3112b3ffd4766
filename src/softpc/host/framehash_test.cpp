// The frame-hash target: our SHA-256 against the published test vectors, a
// record that names exactly the frames and pixels the PNG capture writes,
// and the failures that must end a run with exit code 74 and no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "softpc/devices.h"
#include "softpc/host/backend.h"
#include "screen/png_decode.h"
#include "support/testmachine.h"

namespace {

namespace fs = std::filesystem;

std::string Sha256Of(const std::string& bytes, size_t piece) {
  softpc::host::Sha256 sha;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    sha.Update(reinterpret_cast<const uint8_t*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
  }
  return sha.HexDigest();
}

// FIPS 180-4 examples and the padding edges (55, 56 and 64 bytes), each
// fed in pieces of several sizes so that block boundaries fall everywhere.
TEST(Sha256, MatchesTheKnownDigests) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}}) {
      if (c.message.size() > 100000 && piece < 64) continue;
      EXPECT_EQ(Sha256Of(c.message, piece), c.digest) << c.message.size() << " bytes in pieces of " << piece;
    }
  }
}

void WaitRetrace() {
  while (pc::InByte(0x3DA) & 0x08) {
  }
  while (!(pc::InByte(0x3DA) & 0x08)) {
  }
}

// Text mode first (not recorded), then three planar frames with the picture,
// the display start and a DAC entry changing between them.
void ShowFrames() {
  WaitRetrace();
  testing_pc::SetUnchainedMode(-1);
  for (int frame = 0; frame < 3; ++frame) {
    pc::OutWord(0x3C4, 0x0F02);
    for (uint16_t offset = 0; offset < 16000; ++offset) {
      pc::StoreVideo8(static_cast<uint16_t>(offset + frame * 80), static_cast<uint8_t>(offset * 7 + frame));
    }
    pc::OutByte(0x3C8, 7);
    pc::OutByte(0x3C9, static_cast<uint8_t>(21 * frame));
    pc::OutByte(0x3C9, 63);
    pc::OutByte(0x3C9, 1);
    pc::OutWord(0x3D4, static_cast<uint16_t>(((frame * 80) << 8) | 0x0D));
    WaitRetrace();
  }
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each line is the SHA-256 of exactly what the PNG frame of the same run
// holds: its indices, then its palette bytes.
TEST(FrameHashCapture, OneLinePerPngFrameOfTheSameRun) {
  std::string dir = testing_pc::TempDir();
  softpc::Config png;
  png.capture = dir + "/frames/";
  testing_pc::BootForTest(png);
  ShowFrames();
  ASSERT_EQ(testing_pc::ExitCodeOf([] { softpc::Terminate(0); }), 0);

  softpc::Config hashes;
  hashes.capture = dir + "/flight.sha256";
  testing_pc::BootForTest(hashes);
  ShowFrames();
  testing::internal::CaptureStderr();
  ASSERT_EQ(testing_pc::ExitCodeOf([] { softpc::Terminate(0); }), 0);
  testing::internal::GetCapturedStderr();

  std::vector<std::string> lines = Lines(hashes.capture);
  EXPECT_FALSE(fs::exists(hashes.capture + ".part"));
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06zu.png", i);
    auto frame = testing_screen::ReadIndexedPng(png.capture + name);
    ASSERT_TRUE(frame.ok) << name;
    softpc::host::Sha256 sha;
    sha.Update(frame.pixels.data(), frame.pixels.size());
    for (const auto& rgb : frame.palette) sha.Update(rgb.data(), 3);
    EXPECT_EQ(lines[i], sha.HexDigest()) << name;
  }
  EXPECT_NE(lines[0], lines[1]);
}

// A place where the file cannot be made: exit 74 at start, nothing left.
TEST(FrameHashCapture, UnwritablePlaceStopsWithExitCode74) {
  std::string file = testing_pc::TempDir() + "/plain";
  testing_pc::WriteFile(file, "x");
  for (const std::string& target : {file + "/flight.sha256", testing_pc::TempDir() + "/missing/flight.sha256"}) {
    softpc::Config config;
    config.capture = target;
    testing::internal::CaptureStderr();
    int code = testing_pc::ExitCodeOf([&] { testing_pc::BootForTest(config); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 74) << target;
    EXPECT_NE(err.find(target), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target + ".part"));
  }
}

// The target vanishes under the run (its directory removed): the rename at
// the end fails, the run ends with 74, and no partial file stays behind.
TEST(FrameHashCapture, FailureAtTheEndLeavesNoFile) {
  std::string dir = testing_pc::TempDir() + "/gone";
  fs::create_directories(dir);
  softpc::Config config;
  config.capture = dir + "/flight.sha256";
  testing_pc::BootForTest(config);
  ShowFrames();
  fs::remove_all(dir);
  testing::internal::CaptureStderr();
  int code = testing_pc::ExitCodeOf([] { softpc::Terminate(0); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 74);
  EXPECT_NE(err.find("flight.sha256"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(config.capture));
}

}  // namespace
