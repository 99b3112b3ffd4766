// The DOS programs in DOSBox against the Linux programs on the same data:
// the start-up report and exit code of a whole flight and of every failure
// the data can cause, the pictures of still cameras (DOSBox's own
// screenshot against the PNG capture), keys reaching the program, and the
// time base never running back on a real PIT.
#include <gtest/gtest.h>

#include <regex>

#include "dos/dosbox.h"
#include "e2e/program_runner.h"

namespace {

namespace fs = std::filesystem;
using dostest::DosBox;
using dostest::DosRun;

const fs::path Dist = DOS_DIST;

struct Program {
  const char* native;
  const char* dos;
};
const Program Programs[] = {{FLYOVER200_PATH, "FLYOV200.EXE"}, {FLYOVER400_PATH, "FLYOV400.EXE"}};

// The lines whose figures the machine decides (its XMS driver, where the
// blocks land, how many handles it has): only their text before the figures
// is compared. Empty lines are left out: the Linux console mirror ends an
// open line where a mode set clears the screen and shows the exit banner's
// title bar (written into text memory) on its line, while redirected DOS
// output holds just the characters the program wrote.
std::string Normalise(const std::string& text) {
  static const char* const machineLines[] = {"XMS Internal Revision Number:", "High Memory Area",
                                             "  Free EMB Handles:", "32-Bit Absolute Pointer:"};
  std::string out;
  for (const std::string& line : e2e::Lines(text)) {
    std::string kept = line;
    for (const char* prefix : machineLines) {
      if (line.rfind(prefix, 0) == 0) kept = prefix;
    }
    if (line.find("Skarvale - a real-time voxel terrain flight") != std::string::npos && line[0] == ' ') continue;
    if (!kept.empty()) out += kept + "\n";
  }
  return out;
}

// Line by line, so that a difference shows as the line it is in.
void ExpectSameReport(const std::string& dos, const std::string& native) {
  const auto a = e2e::Lines(Normalise(dos)), b = e2e::Lines(Normalise(native));
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string left = i < a.size() ? a[i] : "(none)", right = i < b.size() ? b[i] : "(none)";
    if (left != right) {
      ADD_FAILURE() << "line " << i + 1 << "\n  DOS:   " << left.substr(0, 200) << "\n  Linux: " << right.substr(0, 200);
      return;
    }
  }
}

// The free extended memory of DOSBox at memsize=16, given to the Linux
// program too, so that the block sizes and capacities agree.
const std::map<std::string, std::string> LikeDosBox = {
    {"FLYOVER_XMS_KB", "15296"}, {"FLYOVER_DISPLAY", "none"}, {"FLYOVER_CLOCK", "virtual"}, {"FLYOVER_CAPTURE", ""}};

class DosTest : public e2e::ProgramTest {
 protected:
  void SetUp() override {
    e2e::ProgramTest::SetUp();
    if (!DosBox::Available()) GTEST_SKIP() << "DOSBox is not installed";
    if (!fs::exists(Dist / "FLYOV200.EXE")) GTEST_SKIP() << "the DOS programs are not built (./dos.sh --build)";
    dosbox = std::make_unique<DosBox>(dir / "dosbox");
  }

  // The test directory's data files onto drive C:, under DOS names.
  void CopyDataToDos(const std::string& exe) {
    fs::copy_file(Dist / exe, dosbox->Drive() / exe, fs::copy_options::overwrite_existing);
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::string name = e.path().filename().string();
      if (name == "stdout.txt" || name == "stderr.txt" || name == "input.txt") continue;
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      fs::copy_file(e.path(), dosbox->Drive() / name, fs::copy_options::overwrite_existing);
    }
  }

  std::unique_ptr<DosBox> dosbox;
};

// ---- Report and exit code -----------------------------------------------------

class DosReportTest : public DosTest, public ::testing::WithParamInterface<Program> {};

TEST_P(DosReportTest, WholeFlightReportsAsOnLinux) {
  StandardData(40);
  auto native = Start(GetParam().native, {}, LikeDosBox);
  CopyDataToDos(GetParam().dos);
  DosRun dos = dosbox->Run(GetParam().dos);
  ASSERT_TRUE(dos.finished) << "DOSBox did not end";
  EXPECT_EQ(native.exitCode, 0);
  EXPECT_EQ(dos.exitCode, 0);
  ExpectSameReport(dos.out, native.out);
  EXPECT_NE(dos.out.find("Contact Info:"), std::string::npos) << dos.out;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, DosReportTest, ::testing::ValuesIn(Programs),
                         [](const auto& info) { return std::string(info.param.dos).substr(0, 8); });

// Every failure the data can cause: the same report and exit code.
struct Damage {
  const char* name;
  void (*apply)(const fs::path& dir);
  std::vector<std::string> args;
};

void Remove(const fs::path& p) { fs::remove(p); }
void Truncate(const fs::path& p, uintmax_t bytes) { fs::resize_file(p, bytes); }

const Damage Damages[] = {
    {"NoFlightPath", [](const fs::path& d) { Remove(d / "Flight1.Vox"); }, {}},
    {"FlightPathNamedOnCommandLineMissing", [](const fs::path&) {}, {"NOWHERE.VOX"}},
    {"EmptyFlightPath", [](const fs::path& d) { Truncate(d / "Flight1.Vox", 0); }, {}},
    {"FlightPathOfPartRecords", [](const fs::path& d) { Truncate(d / "Flight1.Vox", 24 * 3 + 5); }, {}},
    {"NoHeightMap", [](const fs::path& d) { Remove(d / "landtop.bm"); }, {}},
    {"NoColourMap", [](const fs::path& d) { Remove(d / "landgnd.bm"); }, {}},
    {"HeightMapShorterThanItsHeader", [](const fs::path& d) { Truncate(d / "landtop.bm", 4 + 1024 * 300); }, {}},
    {"HeightMapWithoutHeader", [](const fs::path& d) { Truncate(d / "landtop.bm", 3); }, {}},
    {"PaletteOfWrongSize", [](const fs::path& d) { e2e::Write(d / "landgnd.pal", std::string(700, '\x20')); }, {}},
    {"NoFont", [](const fs::path& d) { Remove(d / "roman-2.fnt"); }, {}},
    {"FontOfWrongSize", [](const fs::path& d) { Truncate(d / "roman-2.fnt", 4000); }, {}},
    {"SwitchesInAnyCase", [](const fs::path& d) { Remove(d / "roman-2.fnt"); }, {"Flight1.Vox", "/vga", "/Cpu", "/S3"}},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }
void PrintTo(const Program& p, std::ostream* os) { *os << p.dos; }

class DosFailureTest : public DosTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DosFailureTest, SameReportAndExitCodeAsOnLinux) {
  StandardData(30);
  e2e::Write(dir / "landgnd.pal", std::string(768, '\x10'));
  GetParam().apply(dir);
  auto native = Start(FLYOVER200_PATH, GetParam().args, LikeDosBox);
  CopyDataToDos("FLYOV200.EXE");
  std::string command = "FLYOV200.EXE";
  for (const std::string& a : GetParam().args) command += " " + a;
  DosRun dos = dosbox->Run(command);
  ASSERT_TRUE(dos.finished) << "DOSBox did not end";
  EXPECT_EQ(dos.exitCode, native.exitCode);
  ExpectSameReport(dos.out, native.out);
}

INSTANTIATE_TEST_SUITE_P(Damages, DosFailureTest, ::testing::ValuesIn(Damages),
                         [](const auto& info) { return std::string(info.param.name); });

// The data files beside the program are found when it is started from
// another directory (the program's path comes from the DOS environment).
TEST_F(DosTest, DataBesideTheProgramIsFound) {
  StandardData(20);
  CopyDataToDos("FLYOV200.EXE");
  fs::create_directories(dosbox->Drive() / "SKARVALE");
  for (const auto& e : fs::directory_iterator(dosbox->Drive())) {
    if (e.is_regular_file() && e.path().filename() != "RC.BAT") {
      fs::rename(e.path(), dosbox->Drive() / "SKARVALE" / e.path().filename());
    }
  }
  DosRun dos = dosbox->Run("SKARVALE\\FLYOV200.EXE");
  EXPECT_EQ(dos.exitCode, 0);
  EXPECT_NE(dos.out.find("Loading 20 frames of flight path info from C:/SKARVALE/FLIGHT1.VOX"), std::string::npos)
      << dos.out.substr(0, 2000);
  EXPECT_NE(dos.out.find("Color Map...file found"), std::string::npos);
}

// The one host setting on DOS, spelt as on Linux: any case, blanks around
// it ignored (DOSBox's shell drops those after it itself; a leading one
// stays). A bad value stops the program at once. Free flight, which only
// Esc ends, is flown in dos_picture_test.cpp.
TEST_F(DosTest, FlightSettingIsSpeltAsOnLinux) {
  StandardData(20);
  CopyDataToDos("FLYOV200.EXE");
  struct Case { const char* value; int exitCode; };
  for (const Case& c : {Case{"glide", 78}, Case{"fr ee", 78}, Case{"free!", 78}, Case{"freeflight", 78},
                        Case{"PATH", 0}, Case{"Path", 0}, Case{" path", 0}, Case{"\tPATH", 0}}) {
    SCOPED_TRACE(std::string("SET FLYOVER_FLIGHT=") + c.value);
    DosRun dos = dosbox->Run("FLYOV200.EXE", 60, {std::string("SET FLYOVER_FLIGHT=") + c.value});
    EXPECT_EQ(dos.exitCode, c.exitCode);
    if (c.exitCode == 78) {
      EXPECT_EQ(dos.out, "") << "the error goes to the screen, before any report";
    } else {
      EXPECT_NE(dos.out.find("Loading 20 frames of flight path info"), std::string::npos) << dos.out.substr(0, 2000);
    }
  }
}

// ---- The time base --------------------------------------------------------------

TEST_F(DosTest, TimeStampNeverRunsBackOnARealTimer) {
  fs::copy_file(fs::path(DOS_TESTS) / "TSTAMP.EXE", dosbox->Drive() / "TSTAMP.EXE");
  DosRun run = dosbox->Run("TSTAMP.EXE");
  ASSERT_TRUE(run.finished);
  // "reads R wraps W back B raw-back N": some 55 tick wraps, none back.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex(R"(reads (\d+) wraps (\d+) back (\d+) raw-back (\d+))"))) << run.out;
  EXPECT_GT(std::stoi(m[1]), 10000);
  EXPECT_GE(std::stoi(m[2]), 50);
  EXPECT_EQ(std::stoi(m[3]), 0) << run.out;
  EXPECT_EQ(run.exitCode, 0);
  // How often the plain reads ran back (informative: the race depends on
  // DOSBox's timing): recorded with the test's output.
  RecordProperty("raw_back", m[4].str());
}

// A program that has taken the keyboard vector and an XMS block puts both
// back whether it ends normally or by a processor fault.
TEST_F(DosTest, EveryWayOutPutsTheMachineBack) {
  fs::copy_file(fs::path(DOS_TESTS) / "FAULT.EXE", dosbox->Drive() / "FAULT.EXE");
  ASSERT_TRUE(dosbox->RunCommands({"FAULT.EXE STATE > S1.TXT", "FAULT.EXE DIVIDE > DIVIDE.TXT", "CALL RC.BAT",
                                   "FAULT.EXE STATE > S2.TXT", "FAULT.EXE HALT > HALT.TXT", "CALL RC.BAT",
                                   "FAULT.EXE STATE > S3.TXT"}));
  const std::string before = dostest::ReadFile(dosbox->Drive() / "S1.TXT");
  EXPECT_NE(before.find(" XMS "), std::string::npos) << before;
  EXPECT_EQ(dostest::ReadFile(dosbox->Drive() / "S2.TXT"), before);
  EXPECT_EQ(dostest::ReadFile(dosbox->Drive() / "S3.TXT"), before);
  EXPECT_TRUE(std::regex_match(dostest::ReadFile(dosbox->Drive() / "DIVIDE.TXT"),
                               std::regex("Runtime error 200 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")));
  EXPECT_EQ(dostest::ReadFile(dosbox->Drive() / "RC.TXT"), "200\r\n3\r\n");
}

}  // namespace
