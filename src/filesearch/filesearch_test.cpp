// Data file search order, what the search passes over, and the two text
// helpers.
#include "filesearch/filesearch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "pc/rtl.h"
#include "support/testmachine.h"

namespace {

using filesearch::FindDataFile;

// Each test gets a program directory bin and a working directory work under a fresh temporary
// root, boots the test machine with bin/flyover200 as the program path, and only then calls
// FileSearchInit, which takes ProgramDir from ParamStr(0).
struct SearchTest : ::testing::Test {
  std::string root, programDir, workDir;
  std::filesystem::path oldCwd = std::filesystem::current_path();
  void SetUp() override {
    root = testing_pc::TempDir();
    programDir = root + "/bin";
    workDir = root + "/work";
    std::filesystem::create_directories(programDir);
    std::filesystem::create_directories(workDir);
    testing_pc::BootForTest({}, {programDir + "/flyover200"});
    filesearch::FileSearchInit();
    // The working directory changes only after start-up, so the search's "." entry and bare names
    // resolve to work; TearDown puts the old one back.
    std::filesystem::current_path(workDir);
  }
  void TearDown() override { std::filesystem::current_path(oldCwd); }
};

TEST_F(SearchTest, ProgramDirEndsWithSlash) { EXPECT_EQ(filesearch::ProgramDir, programDir + "/"); }

// The name as given is tried before any directory, so the copy in work wins and the name is not
// rewritten.
TEST_F(SearchTest, CurrentDirectoryWinsAndNameComesBackUnchanged) {
  testing_pc::WriteFile(workDir + "/Flight1.Vox", "x");
  testing_pc::WriteFile(programDir + "/Flight1.Vox", "y");
  std::string name = "Flight1.Vox";
  EXPECT_TRUE(FindDataFile(name));
  EXPECT_EQ(name, "Flight1.Vox");
}

TEST_F(SearchTest, FileBesideTheProgramComesBackWithItsDirectory) {
  testing_pc::WriteFile(programDir + "/landtop.bm", "x");
  std::string name = "landtop.bm";
  EXPECT_TRUE(FindDataFile(name));
  EXPECT_EQ(name, programDir + "/landtop.bm");
}

// The data directory is reached through the entries rtl::InstallDataDirectories adds after
// ProgramDir and ".".
TEST_F(SearchTest, InstallDataDirectoryIsFoundFromTheProgramWhereverTheTreeLies) {
  // root/ stands for an installed tree unpacked somewhere else than its prefix.
  std::string dataDir = programDir + "/" SKARVALE_DATA_DIR_FROM_BIN;
  std::filesystem::create_directories(dataDir);
  testing_pc::WriteFile(dataDir + "/roman-2.fnt", "x");
  std::string name = "roman-2.fnt";
  EXPECT_TRUE(FindDataFile(name));
  EXPECT_EQ(name, dataDir + "/roman-2.fnt");
  // Beside the program still comes first.
  testing_pc::WriteFile(programDir + "/roman-2.fnt", "y");
  name = "roman-2.fnt";
  EXPECT_TRUE(FindDataFile(name));
  EXPECT_EQ(name, programDir + "/roman-2.fnt");
}

// A directory fails IsDataFile's attribute check, so the search moves on to bin; a name found
// nowhere makes FindDataFile return false and leaves the string as it was.
TEST_F(SearchTest, DirectoriesAreSkippedAndMissingNamesUnchanged) {
  std::filesystem::create_directories(workDir + "/landgnd.pal");
  testing_pc::WriteFile(programDir + "/landgnd.pal", std::string(768, '\0'));
  std::string name = "landgnd.pal";
  EXPECT_TRUE(FindDataFile(name));
  EXPECT_EQ(name, programDir + "/landgnd.pal");

  std::string missing = "nothing-here.bm";
  EXPECT_FALSE(FindDataFile(missing));
  EXPECT_EQ(missing, "nothing-here.bm");
}

// The returned path keeps the spelling that was asked for, not the one on disk.
TEST_F(SearchTest, NamesMatchIgnoringCaseAsOnDos) {
  testing_pc::WriteFile(programDir + "/FLIGHT1.VOX", "x");
  std::string name = "Flight1.Vox";
  EXPECT_TRUE(FindDataFile(name));
  EXPECT_EQ(name, programDir + "/Flight1.Vox");
  rtl::File f;
  EXPECT_EQ(rtl::TryOpen(f, name), 0);  // and it opens under that name
  rtl::CloseQuietly(f);
}

// ProgramDir is prepended to the whole relative name with nothing cut.
TEST_F(SearchTest, LongPathsAreNotCut) {
  std::string deep = programDir + "/" + std::string(90, 'd');
  std::filesystem::create_directories(deep);
  testing_pc::WriteFile(deep + "/roman-2.fnt", "x");
  std::string name = std::string(90, 'd') + "/roman-2.fnt";
  EXPECT_TRUE(FindDataFile(name));
  EXPECT_EQ(name, programDir + "/" + std::string(90, 'd') + "/roman-2.fnt");
}

// With 10 digits the text grows to 9 characters at the ninth digit and is cut to 8, which drops
// the last character each time: 0x12345678 gives 00123456.
TEST(TextHelpers, HexStr) {
  struct Case { uint32_t value; uint8_t digits; const char* text; };
  for (const Case& c : std::vector<Case>{{0, 2, "00"}, {3, 2, "03"}, {0xFFFFFFFF, 8, "FFFFFFFF"},
                                        {0x110000, 8, "00110000"}, {0x12345678, 10, "00123456"},
                                        {0xABCD, 0, ""}, {0x95, 2, "95"}}) {
    EXPECT_EQ(filesearch::HexStr(c.value, c.digits), c.text);
  }
}

// Bytes 0x82 and 0xE9 lie outside a..z and pass through unchanged.
TEST(TextHelpers, UpperCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(filesearch::UpperCase("Flight1.vox /s3 \x82\xE9-z"), "FLIGHT1.VOX /S3 \x82\xE9-Z");
}

}  // namespace
