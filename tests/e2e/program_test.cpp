// flyover200 and flyover400 end to end: the start-up report, the failure
// stops, the flight's frames, the overlays, the closing transition, and a
// stop by signal.
#include "e2e/program_runner.h"

namespace {

using namespace e2e;

TEST_F(ProgramTest, StartUpReportLineByLine) {
  SKIP_IF_DATA_INSTALLED();
  StandardData(3);
  // A fixed XMS size makes every memory figure below predictable: 15360 - 2048 KB for the terrain
  // block leaves 13312 KB, which is 13631488 bytes; at 24 bytes a record that holds 567978
  // records, and at 70 a second that is 8113 seconds, or 2 hours, 15 minutes, 13 seconds.
  Outcome run = Start(FLYOVER200_PATH, {}, {{"FLYOVER_XMS_KB", "15360"}});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::vector<std::string> lines = Lines(run.out);
  std::vector<std::string> expected = {
      "XMS Driver Version: 3.0 Found.",
      "XMS Internal Revision Number: 917",
      "High Memory Area Exists.",
      "XMS Memory Available: 15360 Kbytes",
      "XMS Memory Available Contiguous: 15360 Kbytes",
      "Allocating 2097152 bytes...successful...locked.",
      "32-Bit Absolute Pointer: 0x00110000 = 1114112",
      "Handle Information:",
      "  Lock Count: 1",
      "  Free EMB Handles: 31",
      "  Block Length: 2048 Kbytes",
      "Clearing memory...done.",
      "Allocating memory for flight path information save...",
      "XMS Memory Available: 13312 Kbytes",
      "XMS Memory Available Contiguous: 13312 Kbytes",
      "Allocating 13631488 bytes...successful...locked.",
      "32-Bit Absolute Pointer: 0x00320000 = 3276800",
      "Handle Information:",
      "  Lock Count: 1",
      "  Free EMB Handles: 30",
      "  Block Length: 13312 Kbytes",
      "Maximum number of frames: 567978 = 2 hours, 15 minutes, 13 seconds.",
      "Loading 3 frames of flight path info from FLIGHT1.VOX...",
      "3 frames = 72 bytes = 0.1 Kbytes.",
  };
  // The three loading lines must be present; the banner line read after them is only reached when
  // the report ran to its end.
  ASSERT_GE(lines.size(), expected.size() + 3);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  // The height map's counter is rewritten in place: each value is padded to four columns and
  // followed by four backspaces, so the whole countdown from 1016 to 0 stays on one line.
  EXPECT_EQ(lines[expected.size()].rfind("Height Map...file found...loading...1016\b\b\b\b", 0), 0u);
  EXPECT_EQ(lines[expected.size()].substr(lines[expected.size()].size() - 8), "   0\b\b\b\b");
  EXPECT_EQ(lines[expected.size() + 1].rfind("Color Map...file found...loading...", 0), 0u);
  // StandardData writes no palette file, so the program has to create one.
  EXPECT_EQ(lines[expected.size() + 2], "Palette...file not found...creating...");
  // The exit banner follows on a fresh screen.
  EXPECT_EQ(lines[expected.size() + 3].rfind(" Skarvale ", 0), 0u) << lines[expected.size() + 3];
  // The contact text is printed only after a normal end, past the closing sequence.
  EXPECT_NE(run.out.find("Contact Info:"), std::string::npos);
}

// Each case names the environment, arguments and file damage that lead to one failure stop,
// together with the exit code and a piece of standard output it must produce.
TEST_F(ProgramTest, FailuresHaveTheirMessagesAndExitCodes) {
  SKIP_IF_DATA_INSTALLED();
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::function<void(const fs::path&)> damage;
    int exitCode;
    std::string text;
  };
  // The text may be found anywhere in the output, so it can be a prefix such as the runtime
  // error's. Both /vga cases run the same argument and check two lines of one report. With 2048
  // KB, exactly the terrain block, the flight block asked for is 0 bytes and the run still ends
  // with 0.
  std::vector<Case> cases = {
      {"no XMS driver", {{"FLYOVER_XMS", "absent"}}, {}, {}, 1, "Sorry, XMS Driver not found. Please install HIMEM.SYS\n"},
      {"terrain block refused", {{"FLYOVER_XMS_KB", "1000"}}, {}, {}, 1, "Allocating 2097152 bytes...failed.\n"},
      {"flight block lock", {{"FLYOVER_XMS_KB", "2048"}}, {}, {}, 0, "Allocating 0 bytes...successful...locked.\n"},
      {"switch taken as the path", {}, {"/vga"}, {}, 1, "VGA detection overrid.\n"},
      {"switch path not found", {}, {"/vga"}, {}, 1, "Prestored flight path not found (/VGA).\n"},
      {"colour map missing", {}, {}, [](const fs::path& d) { fs::remove(d / "landgnd.bm"); }, 0,
       "Color Map...file not found...aborting...\n"},
      {"font missing", {}, {}, [](const fs::path& d) { fs::remove(d / "roman-2.fnt"); }, 1,
       "Error: Program file roman-2.fnt not found.\nProgram Aborted.\n"},
      {"font wrong size", {}, {}, [](const fs::path& d) { fs::resize_file(d / "roman-2.fnt", 4000); }, 1,
       "Internal Error: Illegal font file. Size mismatch.\n"},
      {"palette wrong size", {}, {}, [](const fs::path& d) { Write(d / "landgnd.pal", std::string(769, '\1')); }, 1,
       "File Size: 769 bytes (0.8K).\n"},
      {"truncated map", {}, {}, [](const fs::path& d) { fs::resize_file(d / "landtop.bm", 5000); }, 100,
       "Runtime error 100 at "},
      {"heap overflow", {{"FLYOVER_HEAP_BYTES", "1000"}}, {}, {}, 1, "Internal Error: Heap overflow.\n"},
      {"old processor", {{"FLYOVER_CPU", "286"}}, {}, {}, 1, "This program requires at least an i386sx!\n"},
      {"virtual 8086", {{"FLYOVER_V86", "1"}}, {}, {}, 2, "Cannot run in a virtual environment!\n"},
      {"no VGA", {{"FLYOVER_VGA", "absent"}}, {}, {}, 1, "VGA compatible required.\n"},
  };
  for (Case& c : cases) {
    // TearDown resets runAs, command and workDir, and SetUp empties the directory, so each case
    // starts from fresh data with no leftovers from the one before.
    TearDown();
    SetUp();
    StandardData(2);
    if (c.damage) c.damage(dir);
    Outcome run = Start(FLYOVER200_PATH, c.args, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.out << run.err;
    // Only standard output is searched; standard error appears just in the failure message.
    EXPECT_NE(run.out.find(c.text), std::string::npos) << c.what << "\n" << run.out;
  }
}


// Under the default capture both runs must write byte-identical PNGs, compared in sorted file-name
// order.
TEST_F(ProgramTest, SameFlightTwiceGivesIdenticalFrames) {
  StandardData(40);
  Outcome first = Start(FLYOVER200_PATH, {}, {});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  std::vector<std::string> a;
  for (auto& f : first.Frames()) a.push_back(ReadAll(f));
  // Clearing the capture directory first lets the second run's Frames list only its own pictures.
  fs::remove_all(dir / "cap");
  Outcome second = Start(FLYOVER200_PATH, {}, {});
  std::vector<std::string> b;
  for (auto& f : second.Frames()) b.push_back(ReadAll(f));
  // Having more frames than the closing sequence makes sure at least one flight frame is compared.
  ASSERT_GT(a.size(), static_cast<size_t>(ClosingFrames));
  EXPECT_EQ(a, b);
}

TEST_F(ProgramTest, ClosingTransitionFlashesAndDropsThePicture) {
  StandardData(5);
  Outcome run = Start(FLYOVER200_PATH, {}, {});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<fs::path> frames = run.Frames();
  ASSERT_GT(frames.size(), static_cast<size_t>(ClosingFrames));
  // The last 89 frames are the closing sequence; its first still shows the loop's last page, so
  // one frame later page 1 stands alone.
  size_t first = frames.size() - ClosingFrames + 1;  // page 1 on screen
  IndexedPng before = ReadIndexedPng(frames[first].string());
  // Frame first+1+k shows the flash at weight 16k, up to 240 and back.
  IndexedPng flashTop = ReadIndexedPng(frames[first + 16].string());
  // flashDone must equal the palette before the flash exactly.
  IndexedPng flashDone = ReadIndexedPng(frames[first + 31].string());
  ASSERT_TRUE(before.ok && flashTop.ok && flashDone.ok);
  int sky = before.At(160, 20);
  for (int c = 0; c < 3; ++c) {
    // ((256 - 240) * C + 240 * 255) >> 10 in six bits, widened as the PNG does.
    int dac = (16 * (before.palette[sky][c] >> 2 << 2) + 240 * 255) >> 10;
    // The tolerance of 4 covers one six-bit step of rounding.
    EXPECT_NEAR(flashTop.palette[sky][c], (dac << 2) | (dac >> 4), 4);
    EXPECT_EQ(flashDone.palette[sky][c], before.palette[sky][c]);
  }
  // Drop steps: d = 4 moves the picture by 1 line, d = 8 by 4, d = 40 by 100.
  struct Step { int d, offset; };
  // Drop step d is frame first + 31 + d, and the offset is d * d / 16: 16/16 = 1, 64/16 = 4,
  // 1600/16 = 100.
  for (Step s : {Step{4, 1}, Step{8, 4}, Step{40, 100}}) {
    IndexedPng frame = ReadIndexedPng(frames[first + 31 + s.d].string());
    ASSERT_TRUE(frame.ok);
    // Rows above the offset are colour 0, the black band.
    for (int y = 0; y < s.offset; ++y) EXPECT_EQ(frame.At(100, y), 0) << "d=" << s.d << " y=" << y;
    // The picture's own rows continue below the black band.
    EXPECT_EQ(frame.At(100, s.offset + 50), before.At(100, 50)) << "d=" << s.d;
  }
  // first + 31 + 56 is the last index, so frames.back() is d = 56, and 3136 / 16 = 196.
  IndexedPng last = ReadIndexedPng(frames.back().string());  // d = 56: 196 lines down
  for (int y : {0, 100, 195}) EXPECT_EQ(last.At(160, y), 0);
  // Row 196 shows the picture's top row.
  EXPECT_EQ(last.At(100, 196), before.At(100, 0));
}

// Zero records: the loop runs one pass whose palette is all black until the closing sequence.
TEST_F(ProgramTest, EmptyPathRunsOnePassNeverShownWithAPalette) {
  StandardData(0);
  Outcome run = Start(FLYOVER200_PATH, {}, {});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("0 frames = 0 bytes = 0.0 Kbytes."), std::string::npos);
  std::vector<fs::path> frames = run.Frames();
  ASSERT_GE(frames.size(), static_cast<size_t>(ClosingFrames));
  // The condition excludes the closing frames, and it allows zero loop frames, which ASSERT_GE
  // permits.
  for (size_t i = 0; i + ClosingFrames < frames.size(); ++i) {
    IndexedPng f = ReadIndexedPng(frames[i].string());
    for (auto& entry : f.palette) ASSERT_EQ(entry[0] + entry[1] + entry[2], 0) << "frame " << i;
  }
}

// Script times count retraces; Esc at 120 on a 2000-record path must cut the capture well short.
TEST_F(ProgramTest, EscEndsTheFlightEarly) {
  StandardData(2000);
  Outcome run = Start(FLYOVER200_PATH, {}, {}, "120 down Esc\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_LT(run.Frames().size(), 400u);
}

// StandardData gives the ground colours 101 to 250, so colour 100 counts only text pixels.
TEST_F(ProgramTest, HelpAndInfoOverlaysAndPaletteChange) {
  StandardData(400);
  Outcome plain = Start(FLYOVER200_PATH, {}, {});
  std::vector<fs::path> plainFrames = plain.Frames();
  ASSERT_GT(plainFrames.size(), 150u);
  IndexedPng p = ReadIndexedPng(plainFrames[140].string());
  // q is the loop's last page, whose palette the W run is compared with below.
  IndexedPng q = ReadIndexedPng(plainFrames[plainFrames.size() - ClosingFrames].string());
  auto textPixels = [](const IndexedPng& f, int fromRow, int toRow) {
    int n = 0;
    for (int y = fromRow; y < toRow; ++y)
      for (int x = 0; x < f.width; ++x) n += f.At(x, y) == 100;
    return n;
  };
  // At frame 140 the credit line fills rows 0 to 15 and no other text is shown.
  EXPECT_GT(textPixels(p, 0, 16), 100);  // the credit line
  EXPECT_EQ(textPixels(p, 16, 200), 0);

  fs::remove_all(dir / "cap");
  Outcome help = Start(FLYOVER200_PATH, {}, {}, "100 down F1\n");
  // F1 pressed at retrace 100 has the help page up by frame 140, in rows 16 to 159.
  IndexedPng h = ReadIndexedPng(help.Frames()[140].string());
  EXPECT_GT(textPixels(h, 16, 160), 300);

  fs::remove_all(dir / "cap");
  Outcome info = Start(FLYOVER200_PATH, {}, {}, "100 down I\n");
  IndexedPng i = ReadIndexedPng(info.Frames()[140].string());
  EXPECT_GT(textPixels(i, 16, 192), 300);
  // Different pixel counts tell the info page apart from the help page.
  EXPECT_NE(textPixels(i, 16, 192), textPixels(h, 16, 160));

  fs::remove_all(dir / "cap");
  // W pressed and released once switches palettes for the rest of the flight.
  Outcome cycle = Start(FLYOVER200_PATH, {}, {}, "100 down W\n101 up W\n");
  std::vector<fs::path> cycleFrames = cycle.Frames();
  IndexedPng c = ReadIndexedPng(cycleFrames[cycleFrames.size() - ClosingFrames].string());
  // The grey palette is on screen: every entry has R = G = B.
  for (int e = 2; e < 256; e += 17) EXPECT_EQ(c.palette[e][0], c.palette[e][1]) << e;
  EXPECT_NE(c.palette, q.palette);
}

// Both programs are checked, each with a cleared capture directory.
TEST_F(ProgramTest, KeyHeldSinceLaunchReachesTheFlightByRepeating) {
  // Its first make code goes to the BIOS before the program's handler is in;
  // the keyboard's repeats then reach the handler, and the help page shows.
  StandardData(400);
  for (const char* program : {FLYOVER200_PATH, FLYOVER400_PATH}) {
    fs::remove_all(dir / "cap");
    Outcome run = Start(program, {}, {}, "0 down F1\n");
    ASSERT_EQ(run.exitCode, 0) << program << run.err;
    std::vector<fs::path> frames = run.Frames();
    ASSERT_GT(frames.size(), 150u) << program;
    IndexedPng f = ReadIndexedPng(frames[140].string());
    ASSERT_TRUE(f.ok);
    int text = 0;
    // Rows up to four fifths of the height fit both the 200-line and the 400-line pictures.
    for (int y = 16; y < f.height * 4 / 5; ++y)
      for (int x = 0; x < f.width; ++x) text += f.At(x, y) == 100;
    EXPECT_GT(text, 300) << program;
  }
}

TEST_F(ProgramTest, DataBesideTheRealProgramIsFoundHoweverItWasStarted) {
  // The program lies in bin/ with its data; it is started through a link in
  // another directory, from an empty working directory.
  StandardData(2);
  // The data files are moved into bin beside the program copy, and the link and working directory
  // stay empty of them.
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "links");
  fs::create_directories(dir / "work");
  for (const char* file : {"landtop.bm", "landgnd.bm", "roman-2.fnt", "Flight1.Vox"}) fs::rename(dir / file, dir / "bin" / file);
  fs::copy_file(FLYOVER200_PATH, dir / "bin/flyover200");
  fs::create_symlink(dir / "bin/flyover200", dir / "links/fly");
  workDir = dir / "work";
  // The program reports file names in capitals, so the expected path is the canonical one
  // upper-cased.
  std::string path = (fs::canonical(dir) / "bin/FLIGHT1.VOX").string();
  for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string expected = "from " + path + "...";
  struct Case {
    const char* how;
    std::string command;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"absolute path of the link", (dir / "links/fly").string(), {}},
      {"relative path of the link", "../links/fly", {}},
      {"the link found along PATH", "fly", {{"PATH", (dir / "links").string()}}},
  };
  for (const Case& c : cases) {
    // A non-empty command makes Start execute it, as argv[0] too, instead of copying the program
    // into the test directory.
    command = c.command;
    Outcome run = Start(FLYOVER200_PATH, {}, c.env);
    EXPECT_EQ(run.exitCode, 0) << c.how << "\n" << run.out << run.err;
    // Long paths are wrapped by the console, so the newlines are removed before the search.
    std::string unwrapped = run.out;  // the console breaks lines at 80 columns
    std::erase(unwrapped, '\n');
    EXPECT_NE(unwrapped.find(expected), std::string::npos) << c.how << "\n" << run.out;
  }
}

TEST_F(ProgramTest, Flyover400FlipsTwoPagesAndShowsFourHundredLines) {
  StandardData(20);
  Outcome run = Start(FLYOVER400_PATH, {}, {});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<fs::path> frames = run.Frames();
  ASSERT_GT(frames.size(), static_cast<size_t>(ClosingFrames));
  // The last loop frame, just before the closing sequence, is checked for size.
  IndexedPng f = ReadIndexedPng(frames[frames.size() - ClosingFrames].string());
  EXPECT_EQ(f.width, 320);
  EXPECT_EQ(f.height, 400);
}

TEST_F(ProgramTest, HelpAloneExplainsTheProgramInsteadOfLookingForAPath) {
  // Both flags alone print the usage and exit 0 without starting the machine.
  for (const char* flag : {"--help", "--version"}) {
    Outcome run = Start(FLYOVER200_PATH, {flag}, {});
    EXPECT_EQ(run.exitCode, 0) << flag;
    EXPECT_NE(run.out.find("Usage: flyover200 [FLIGHTPATH]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FLYOVER_CAPTURE"), std::string::npos);
    EXPECT_EQ(run.out.find("XMS Driver Version"), std::string::npos);  // the machine never started
  }
  // With anything else beside it, it is a flight path name like any other.
  StandardData(1);
  // With a second argument, --help is taken as the path name, upper-cased in the message, and the
  // run stops with 1.
  Outcome other = Start(FLYOVER200_PATH, {"--help", "/VGA"}, {});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(other.out.find("Prestored flight path not found (--HELP)."), std::string::npos) << other.out;
}

TEST_F(ProgramTest, TerminationDuringTheFlightEndsCleanly) {
  StandardData(2000);
  // A real clock lets SIGTERM arrive after 2500 ms of actual flight; Start reports death by a
  // signal as 128 plus the signal number.
  Outcome run = Start(FLYOVER200_PATH, {}, {{"FLYOVER_CLOCK", "real"}}, "", 2500);
  EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
  EXPECT_NE(run.err.find("stopped by SIGTERM"), std::string::npos) << run.err;
  std::vector<fs::path> frames = run.Frames();
  ASSERT_FALSE(frames.empty());
  // Every file in the capture directory must be a finished PNG.
  for (auto& entry : fs::directory_iterator(dir / "cap")) {
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();  // no half-written temporary left
  }
  // The last frame written before the stop must decode whole.
  EXPECT_TRUE(ReadIndexedPng(frames.back().string()).ok);
}

}  // namespace
