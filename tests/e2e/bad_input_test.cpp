// Damaged data files, end to end: for each kind of file a table of damage
// and the report and exit code the program must end with. Nothing may crash,
// hang or end any other way.
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/program_runner.h"

namespace {

using namespace e2e;

struct Damage {
  const char* file;   // the data file to damage
  const char* what;   // the damage
  std::function<void(const fs::path& path)> apply;
  int exitCode;
  std::string text;   // what standard output must hold
};

std::string Bytes(size_t n, char c = '\x11') { return std::string(n, c); }

// Map header for 1024 x 1024 followed by `rows` rows.
std::string MapWithRows(int rows, int extraBytes = 0) {
  return Map(1024, 1024, rows, [](int x, int y) { return uint8_t((x + y) & 0x3F); }) + Bytes(static_cast<size_t>(extraBytes));
}

void MakeDirectory(const fs::path& p) {
  fs::remove(p);
  fs::create_directories(p);
}

void MakeLinkLoop(const fs::path& p) {
  fs::remove(p);
  fs::create_symlink(p.filename().string() + ".other", p);
  fs::create_symlink(p.filename(), fs::path(p.string() + ".other"));
}

std::vector<Damage> DamageTable() {
  const std::string mapRowShort = "Runtime error 100 at ";
  return {
      // The flight path: records are whatever whole 24-byte pieces there are.
      {"Flight1.Vox", "empty", [](const fs::path& p) { Write(p, ""); }, 0, "0 frames = 0 bytes = 0.0 Kbytes.\n"},
      {"Flight1.Vox", "one byte short of a record", [](const fs::path& p) { Write(p, FlightPath(1).substr(0, 23)); }, 0,
       "0 frames = 0 bytes = 0.0 Kbytes.\n"},
      {"Flight1.Vox", "a record short by a byte", [](const fs::path& p) { Write(p, FlightPath(3).substr(0, 71)); }, 0,
       "2 frames = 48 bytes = 0.0 Kbytes.\n"},
      {"Flight1.Vox", "a directory", MakeDirectory, 1, "Prestored flight path not found (FLIGHT1.VOX).\n"},
      {"Flight1.Vox", "a symbolic link loop", MakeLinkLoop, 1, "Prestored flight path not found (FLIGHT1.VOX).\n"},
      // Height and colour maps: a short header or row is a read past the end.
      {"landtop.bm", "empty", [](const fs::path& p) { Write(p, ""); }, 100, mapRowShort},
      {"landtop.bm", "one byte short of the header", [](const fs::path& p) { Write(p, MapWithRows(0).substr(0, 3)); }, 100,
       mapRowShort},
      {"landtop.bm", "a row short", [](const fs::path& p) { Write(p, MapWithRows(1023)); }, 100, mapRowShort},
      {"landgnd.bm", "a byte short", [](const fs::path& p) { Write(p, MapWithRows(1024).substr(0, 4 + 1024 * 1024 - 1)); },
       100, mapRowShort},
      {"landgnd.bm", "oversized", [](const fs::path& p) { Write(p, MapWithRows(1024, 5000)); }, 0,
       "Color Map...file found...loading..."},
      {"landtop.bm", "a directory", MakeDirectory, 0, "Height Map...file not found...aborting...\n"},
      {"landgnd.bm", "a symbolic link loop", MakeLinkLoop, 0, "Color Map...file not found...aborting...\n"},
      // The palette: exactly 768 bytes or the size report.
      {"landgnd.pal", "empty", [](const fs::path& p) { Write(p, ""); }, 1, "File Size: 0 bytes (0.0K).\n"},
      {"landgnd.pal", "one byte short", [](const fs::path& p) { Write(p, Bytes(767)); }, 1,
       "Internal Error: Illegal palette file. Size mismatch.\nFilename: LANDGND.PAL\nFile Size: 767 bytes (0.7K).\n"
       "Required file Size: 768 bytes (0.8K).\nProgram terminated.\n"},
      {"landgnd.pal", "oversized", [](const fs::path& p) { Write(p, Bytes(70000)); }, 1,
       "File Size: 70000 bytes (68.4K).\n"},
      {"landgnd.pal", "a directory", MakeDirectory, 0, "Palette...file not found...creating...\n"},
      // The font: exactly 4096 bytes or the size report.
      {"roman-2.fnt", "empty", [](const fs::path& p) { Write(p, ""); }, 1,
       "Internal Error: Illegal font file. Size mismatch.\nFilename: ROMAN-2.FNT\nFile Size: 0 bytes (0.0K).\n"
       "Required file Size: 4096 bytes (4.0K).\nProgram terminated.\n"},
      {"roman-2.fnt", "one byte long", [](const fs::path& p) { Write(p, Bytes(4097)); }, 1, "File Size: 4097 bytes (4.0K).\n"},
      {"roman-2.fnt", "a directory", MakeDirectory, 1, "Error: Program file roman-2.fnt not found.\nProgram Aborted.\n"},
      {"roman-2.fnt", "a symbolic link loop", MakeLinkLoop, 1, "Error: Program file roman-2.fnt not found.\n"},
  };
}

TEST_F(ProgramTest, DamagedDataFilesEndInTheirReports) {
  SKIP_IF_DATA_INSTALLED();
  for (const Damage& d : DamageTable()) {
    TearDown();
    SetUp();
    StandardData(2);
    d.apply(dir / d.file);
    Outcome run = Start(FLYOVER200_PATH, {}, {});
    EXPECT_EQ(run.exitCode, d.exitCode) << d.file << ", " << d.what << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(d.text), std::string::npos) << d.file << ", " << d.what << "\n" << run.out;
  }
}

TEST_F(ProgramTest, UnreadableFileIsFoundAndThenCannotBeOpened) {
  // A file we may not read is still the file the search finds: no other one
  // further down the search path is taken in its place. The flight path and
  // the maps stop with the run-time's access-denied error; the palette and
  // the font loaders have reports of their own.
  struct Case {
    const char* file;
    int exitCode;
    const char* text;
  } cases[] = {
      {"Flight1.Vox", 5, "Dos Error: Runtime error 5 at "},
      {"landtop.bm", 5, "Dos Error: Runtime error 5 at "},
      {"landgnd.pal", 1, "Internal Error: Palette file not found or Access denied.\nFilename: LANDGND.PAL\n"},
      {"roman-2.fnt", 1, "Internal Error: Font file not found or Access denied.\nFilename: ROMAN-2.FNT\n"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    StandardData(2);
    Write(dir / "landgnd.pal", std::string(768, '\x20'));
    fs::copy_file(FLYOVER200_PATH, dir / "flyover200");
    fs::permissions(dir / c.file, fs::perms::none);
    std::string why;
    if (!RunUnprivileged(why)) GTEST_SKIP() << why;
    Outcome run = Start(FLYOVER200_PATH, {}, {});
    if (run.exitCode == CannotDropPrivileges) GTEST_SKIP() << "this machine does not let root become \"nobody\"";
    EXPECT_EQ(run.exitCode, c.exitCode) << c.file << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(c.text), std::string::npos) << c.file << "\n" << run.out;
  }
}

// FLYOVER_INPUT from whatever the user passes as a file: a regular file, a
// pipe (the shell's <(...), /dev/stdin, a named pipe whose writer may come
// after the program opened it), a device (/dev/null: no input). At most a
// script's size is read from any of them; one byte more is refused with the
// one line and the exit code of a bad host setting, so a pipe or a device
// that never ends is refused too, and never waited for beyond that byte.
TEST_F(ProgramTest, InputScriptFromAnyFileUpToAScriptsSize) {
  StandardData(200);
  constexpr size_t Limit = 1 << 20;
  // Comment lines up to the size, then one event.
  auto script = [](size_t bytes) {
    std::string event = "1 down Esc\n";
    std::string line = "# " + std::string(61, '-') + "\n";
    std::string text;
    while (text.size() + line.size() + event.size() <= bytes) text += line;
    text += std::string(bytes - text.size() - event.size() - 1, '#') + "\n" + event;
    return text;
  };
  Write(dir / "limit.txt", script(Limit));
  Write(dir / "over.txt", script(Limit + 1));
  // Down held from the start keeps the path at its first record until Esc:
  // frames nothing else gives.
  Write(dir / "keys.txt", "1 down Down\n300 down Esc\n304 up Esc\n");
  Write(dir / "windows.txt", "\xEF\xBB\xBF" "1 down Down\r\n300 down Esc\r\n304 up Esc\r\n");
  fs::create_directory(dir / "scripts");
  fs::copy_file(FLYOVER200_PATH, dir / "flyover200");

  // The program started by the shell with `line`, in the test directory.
  auto run = [&](const std::string& line) {
    command = "bash";
    workDir = dir;
    fs::remove(dir / "frames.sha256");
    Outcome o = Start(FLYOVER200_PATH, {"-c", line},
                      {{"FLYOVER_CAPTURE", (dir / "frames.sha256").string()}, {"FLYOVER_CLOCK", "virtual"}});
    command.clear();
    workDir.clear();
    return std::make_pair(o, ReadAll(dir / "frames.sha256"));
  };
  // The frames of the two scripts from a small regular file, and of none.
  Write(dir / "esc.txt", "1 down Esc\n");
  const std::string scripted = run("FLYOVER_INPUT=keys.txt exec ./flyover200").second;
  const std::string escAtOnce = run("FLYOVER_INPUT=esc.txt exec ./flyover200").second;
  const std::string unscripted = run("exec ./flyover200").second;
  ASSERT_NE(scripted, "");
  ASSERT_NE(scripted, unscripted) << "the script changes nothing";
  ASSERT_NE(escAtOnce, unscripted) << "Esc changes nothing";

  struct Case {
    const char* what;
    std::string line;
    const std::string* frames;  // what the run records; nullptr: refused
    const char* error = "";     // then standard error from "flyover: FLYOVER_INPUT="
  };
  const std::vector<Case> cases = {
      {"the shell's process substitution", "FLYOVER_INPUT=<(cat keys.txt) exec ./flyover200", &scripted},
      {"standard input from a pipe", "cat keys.txt | FLYOVER_INPUT=/dev/stdin ./flyover200", &scripted},
      {"standard input from a file", "FLYOVER_INPUT=/dev/stdin exec ./flyover200 < keys.txt", &scripted},
      {"a named pipe, its writer first",
       "mkfifo first && { cat keys.txt > first & } && FLYOVER_INPUT=first exec ./flyover200", &scripted},
      {"a named pipe whose writer comes later",
       "mkfifo later && { { sleep 1; cat keys.txt > later; } & FLYOVER_INPUT=later exec ./flyover200; }",
       &scripted},
      {"a file saved by a Windows editor: a byte-order mark, CR LF", "FLYOVER_INPUT=windows.txt exec ./flyover200",
       &scripted},
      {"/dev/null: no input", "FLYOVER_INPUT=/dev/null exec ./flyover200", &unscripted},
      {"a file of the largest size", "FLYOVER_INPUT=limit.txt exec ./flyover200", &escAtOnce},
      {"a pipe of the largest size", "cat limit.txt | FLYOVER_INPUT=/dev/stdin ./flyover200", &escAtOnce},
      {"a file a byte too long", "FLYOVER_INPUT=over.txt exec ./flyover200", nullptr,
       "over.txt: the script is 1048577 bytes, more than the 1048576 a script may have\n"},
      {"a pipe a byte too long", "cat over.txt | FLYOVER_INPUT=/dev/stdin ./flyover200", nullptr,
       "/dev/stdin: the script is more than the 1048576 bytes a script may have\n"},
      {"a pipe that never ends", "yes '# more' | FLYOVER_INPUT=/dev/stdin ./flyover200", nullptr,
       "/dev/stdin: the script is more than the 1048576 bytes a script may have\n"},
      {"/dev/zero", "FLYOVER_INPUT=/dev/zero exec ./flyover200", nullptr,
       "/dev/zero: the script is more than the 1048576 bytes a script may have\n"},
      {"a directory", "FLYOVER_INPUT=scripts exec ./flyover200", nullptr,
       "scripts: is a directory, not a script file\n"},
      {"no such file", "FLYOVER_INPUT=none.txt exec ./flyover200", nullptr,
       "none.txt: cannot read the file (No such file or directory)\n"},
      {"a file for a directory", "FLYOVER_INPUT=keys.txt/x exec ./flyover200", nullptr,
       "keys.txt/x: cannot read the file (Not a directory)\n"},
      {"a name with a control character", "FLYOVER_INPUT=$'no\\x1B[2Jpe' exec ./flyover200", nullptr,
       "no\\x1B[2Jpe: cannot read the file (No such file or directory)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [o, frames] = run(c.line);
    if (c.frames != nullptr) {
      EXPECT_EQ(o.exitCode, 0) << o.err;
      EXPECT_TRUE(frames == *c.frames);
    } else {
      EXPECT_EQ(o.exitCode, 78);
      EXPECT_EQ(o.err, std::string("flyover: FLYOVER_INPUT=") + c.error);
      EXPECT_EQ(o.out, "");  // refused before the program ran
    }
  }

  // A file its user may not read (root reads everything: run as nobody).
  fs::permissions(dir / "keys.txt", fs::perms::none);
  std::string why;
  if (!RunUnprivileged(why)) GTEST_SKIP() << why;
  const Outcome o = run("FLYOVER_INPUT=keys.txt exec ./flyover200").first;
  if (o.exitCode == CannotDropPrivileges) GTEST_SKIP() << "this machine does not let root become \"nobody\"";
  EXPECT_EQ(o.exitCode, 78);
  EXPECT_EQ(o.err, "flyover: FLYOVER_INPUT=keys.txt: cannot read the file (Permission denied)\n");
}

TEST_F(ProgramTest, PathNamesWithSpacesAndOtherBytesAreTakenAsTheyAre) {
  StandardData(3);
  std::string name = "my flight \xC3\xB8 2.vox";
  fs::rename(dir / "Flight1.Vox", dir / name);
  Outcome run = Start(FLYOVER200_PATH, {name}, {});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("Loading 3 frames of flight path info from MY FLIGHT \xC3\xB8 2.VOX..."), std::string::npos)
      << run.out;
  Outcome missing = Start(FLYOVER200_PATH, {"no such \xC3\xB8.vox"}, {});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.out.find("Prestored flight path not found (NO SUCH \xC3\xB8.VOX)."), std::string::npos) << missing.out;
}

}  // namespace
