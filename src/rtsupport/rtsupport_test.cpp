// Heap overflow report, error-class prefixes, exit banner, switches, machine
// checks and the video BIOS probes, driven through the software PC.
#include "rtsupport/rtsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modex/modex.h"
#include "softpc/host/backend.h"
#include "pc/pc.h"
#include "pc/rtl.h"
#include "support/testmachine.h"

namespace {

using testing_pc::BootForTest;
using testing_pc::Console;
using testing_pc::ExitCodeOf;

constexpr uint16_t TextSegment = 0xB800;

// Reads the 80 character bytes of one text row and skips the attribute bytes between them: a row
// spans 160 bytes, so row 2, column 5 is at offset 2*160 + 2*5 = 330.
std::string TextRow(int row) {
  std::string s;
  for (int c = 0; c < 80; ++c) {
    s.push_back(static_cast<char>(pc::PeekReal8(TextSegment, static_cast<uint16_t>(row * 160 + 2 * c))));
  }
  return s;
}

// Builds the expected console text, each line closed by "\n" as WriteLn leaves it.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) s.append(l).append("\n");
  return s;
}

// Puts a program path in front as argument zero, so ParamCount counts only the entries of `rest`.
std::vector<std::string> Args(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "/opt/skarvale/bin/flyover200");
  return rest;
}

// INT 10h function 00h takes AH = 0 and the mode in AL, so assigning the whole of AX selects
// `mode`.
void SetVideoMode(uint8_t mode) {
  pc::Registers r;
  r.ax = mode;
  pc::Int(0x10, r);
}

// Traced: 768 gives (7680 + 512) / 1024 = 8 tenths, "0.8"; 256 gives 3072 / 1024 = 3, the tie
// rounded up; 51 gives 1022 / 1024 = 0 while 52 gives 1032 / 1024 = 1. A negative count rounds its
// magnitude, so -256 shows as -0.3.
TEST(ByteCountText, KilobytesWithOneDecimalTieGoingUp) {
  struct Case {
    int32_t bytes;
    const char* text;
  } cases[] = {
      {768, "768 bytes (0.8K)."},        // 0.75
      {256, "256 bytes (0.3K)."},        // 0.25: the tie goes up, not to even
      {4000, "4000 bytes (3.9K)."},
      {4096, "4096 bytes (4.0K)."},
      {65528, "65528 bytes (64.0K)."},
      {51, "51 bytes (0.0K)."},
      {52, "52 bytes (0.1K)."},
      {0, "0 bytes (0.0K)."},
      {-368, "-368 bytes (-0.4K)."},
      {-256, "-256 bytes (-0.3K)."},
      {-392448, "-392448 bytes (-383.3K)."},
  };
  for (const Case& c : cases) EXPECT_EQ(rtsupport::ByteCountText(c.bytes), c.text) << c.bytes;
}

TEST(ReportHeapOverflow, ShowsTheLargestBlockAndTheShortfall) {
  softpc::Config config;
  config.heapBytes = 1200;
  BootForTest(config);
  // Three blocks of 400 with the outer two freed: 800 free, 400 at most.
  void* a = rtl::GetMem(400);
  void* b = rtl::GetMem(400);
  void* c = rtl::GetMem(400);
  // Block b stays allocated between the two freed blocks, which keeps them apart so the largest
  // free block is 400 and not 800.
  ASSERT_NE(b, nullptr);
  rtl::FreeMem(a, 400);
  rtl::FreeMem(c, 400);

  // ExitCodeOf runs the call and returns the code it halted with.
  int code = ExitCodeOf([] { rtsupport::ReportHeapOverflow(768); });

  EXPECT_EQ(code, 1);
  // 768 does not exceed the single allocation maximum, so no maximum line appears; the shortfall
  // is 768 - 400 = 368, shown as 0.4K.
  EXPECT_EQ(Console(), Lines({"Internal Error: Heap overflow.", "Failed on allocation of 768 bytes (0.8K).",
                              "Please free more conventional memory.", "Current total heap space: 800 bytes (0.8K).",
                              "Current maximum contiguous block on heap: 400 bytes (0.4K).",
                              "Exceeded by: 368 bytes (0.4K).", "Program terminated."}));
}

TEST(ReportHeapOverflow, MaximumLineOnlyAboveTheLargestSingleBlock) {
  const std::string maximumLine = "Maximum single allocation Size: 65528 bytes (64.0K).\n";
  struct Case {
    int32_t size;
    bool maximumShown;
  } cases[] = {{65528, false}, {65529, true}, {1000000, true}};
  for (const Case& c : cases) {
    softpc::Config config;
    config.heapBytes = 1024;
    BootForTest(config);
    EXPECT_EQ(ExitCodeOf([&] { rtsupport::ReportHeapOverflow(c.size); }), 1);
    std::string console = Console();
    EXPECT_EQ(console.find(maximumLine) != std::string::npos, c.maximumShown) << c.size;
    // The maximum line stands between the request and the advice.
    if (c.maximumShown) {
      EXPECT_LT(console.find("Failed on allocation"), console.find(maximumLine));
      EXPECT_LT(console.find(maximumLine), console.find("Please free"));
    }
    // On a fresh 1024-byte heap the test takes the largest block to be all 1024 bytes, so the
    // shortfall is the request minus 1024.
    EXPECT_NE(console.find("Exceeded by: " + rtsupport::ByteCountText(c.size - 1024)), std::string::npos);
  }
}

TEST(ReportHeapOverflow, SwitchesToTextModeFirst) {
  BootForTest();
  SetVideoMode(0x13);
  EXPECT_EQ(ExitCodeOf([] { rtsupport::ReportHeapOverflow(10); }), 1);
  // 0040:0049 is the BIOS data byte of the current video mode; 3 is 80x25 colour text.
  EXPECT_EQ(pc::PeekReal8(0x40, 0x49), 3);
  EXPECT_EQ(TextRow(0).substr(0, 30), "Internal Error: Heap overflow.");
}

// The class comes from the exit code read as a signed 16-bit number with limits 99, 149 and 199,
// so 0x8000 (-32768) falls under "Dos Error".
TEST(ExitErrorPrefix, PrefixByErrorClass) {
  struct Case {
    int code;
    const char* prefix;
  } cases[] = {
      {0, "Dos Error: "},        {99, "Dos Error: "},        {100, "I/O Error: "},
      {149, "I/O Error: "},      {150, "Critical Error: "},  {199, "Critical Error: "},
      {200, "Fatal Error: "},    {255, "Fatal Error: "},
      {0x8000, "Dos Error: "},  // negative as a 16-bit number
  };
  for (const Case& c : cases) {
    BootForTest();
    rtsupport::RtSupportInit();
    ExitCodeOf([&] { rtl::RunError(c.code); });
    std::string console = Console();
    std::string expected = std::string(c.prefix) + "Runtime error " + std::to_string(c.code) + " at ";
    // rfind with position 0 checks that the console starts with the prefix followed by the
    // run-time's own error line.
    EXPECT_EQ(console.rfind(expected, 0), 0u) << c.code << ": " << console;
  }
}

// Counts how often the test's exit procedure runs.
int chainedCalls = 0;
rtl::ExitProcedure savedByTest = nullptr;
void TestExitProcedure() {
  // Puts back the head it replaced before returning, so the run-time goes on to the older
  // procedures of the chain.
  rtl::ExitProc = savedByTest;
  ++chainedCalls;
}

TEST(ExitErrorPrefix, KeepsTheChainAndStaysQuietOnAPlainStop) {
  BootForTest();
  chainedCalls = 0;
  savedByTest = rtl::ExitProc;
  rtl::ExitProc = TestExitProcedure;
  // The test's procedure is linked first, so the hook installed here saves it and restores it into
  // ExitProc when it runs.
  rtsupport::RtSupportInit();
  SetVideoMode(0x13);

  // A plain Halt leaves ErrorAddr at zero: the hook writes nothing and keeps mode 13h, yet the
  // chain still reaches the test's procedure exactly once.
  EXPECT_EQ(ExitCodeOf([] { rtl::Halt(1); }), 1);

  EXPECT_EQ(chainedCalls, 1);
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(pc::PeekReal8(0x40, 0x49), 0x13);
}

TEST(ExitErrorPrefix, RunTimeErrorInGraphicsModeGetsATextScreen) {
  BootForTest();
  rtsupport::RtSupportInit();
  SetVideoMode(0x13);
  // The exit code of a run-time error is its error number.
  EXPECT_EQ(ExitCodeOf([] { rtl::RunError(200); }), 200);
  EXPECT_EQ(pc::PeekReal8(0x40, 0x49), 3);
  EXPECT_EQ(TextRow(0).rfind("Fatal Error: Runtime error 200 at ", 0), 0u) << TextRow(0);
}

TEST(ExitErrorPrefix, RunTimeErrorInTextModeLeavesTheScreen) {
  BootForTest();
  rtsupport::RtSupportInit();
  rtl::WriteLn("Loading the map...");
  EXPECT_EQ(ExitCodeOf([] { rtl::RunError(2); }), 2);
  EXPECT_EQ(TextRow(0).rfind("Loading the map...", 0), 0u);
  // In mode 3 the hook skips the mode set, so the line written before the error keeps row 0 and
  // the prefixed error line follows on row 1.
  EXPECT_EQ(TextRow(1).rfind("Dos Error: Runtime error 2 at ", 0), 0u) << TextRow(1);
}

struct BannerCase {
  std::string title;
  std::string bar;
};

TEST(ShowExitBanner, TitleBarInTextMemory) {
  const std::string credit(rtsupport::CreditText);
  ASSERT_EQ(credit.size(), 43u);  // the cases below assume it fits beside a short title
  const std::string title80(80, 'T');
  const std::string title79(79, 'U');
  BannerCase cases[] = {
      {"Skarvale", " Skarvale" + std::string(80 - 9 - 44, ' ') + credit + " "},
      {title79, " " + title79},
      {title80, " " + title80.substr(0, 79)},
      {std::string(78, 'V'), " " + std::string(78, 'V') + credit.substr(0, 1)},
      {"", std::string(80 - 44, ' ') + credit + " "},
  };
  for (const BannerCase& c : cases) {
    BootForTest();
    // Starting in graphics mode checks that the banner sets text mode itself.
    SetVideoMode(0x13);
    rtsupport::ShowExitBanner(c.title);
    ASSERT_EQ(c.bar.size(), 80u);
    EXPECT_EQ(TextRow(0), c.bar) << c.title.size();
    for (int col = 0; col < 80; ++col) {
      // Every column, padding included, carries attribute 1Bh.
      ASSERT_EQ(pc::PeekReal8(TextSegment, static_cast<uint16_t>(2 * col + 1)), 0x1B) << col;
    }
  }
}

TEST(ShowExitBanner, BannerIsDarkUntilItsColoursAreFadedIn) {
  // Leaving the flight: planar mode, colours already blanked by the caller.
  BootForTest();
  // Starts from unchained planar mode with all 768 DAC components at zero.
  testing_pc::SetUnchainedMode();
  pc::OutByte(0x3C8, 0);
  for (int i = 0; i < 768; ++i) pc::OutByte(0x3C9, 0);
  struct Seen {
    bool planar;
    int brightest;  // largest DAC component of the 16 text colours
  };
  std::vector<Seen> frames;
  softpc::host::ObserveFrames([&](const softpc::ScanFrame& f) {
    int brightest = 0;
    // Only the first 64 DAC entries, 192 components, are scanned for the brightest value.
    for (int i = 0; i < 64 * 3; ++i) brightest = std::max<int>(brightest, f.dac[i]);
    frames.push_back({f.planar, brightest});
  });
  modex::WaitRetrace();
  rtsupport::ShowExitBanner("Skarvale");
  // The retraces a fade-in waits for before loading its first step.
  modex::WaitRetrace();
  modex::WaitRetrace();
  softpc::host::ObserveFrames(nullptr);
  int textFrames = 0;
  // Planar frames come from before the banner; every text-mode frame must be fully dark, and at
  // least two must be seen so that the check is not empty.
  for (const Seen& f : frames) {
    if (f.planar) continue;
    ++textFrames;
    EXPECT_EQ(f.brightest, 0);
  }
  EXPECT_GE(textFrames, 2);
}

TEST(ShowExitBanner, ContactBlockLayout) {
  BootForTest();
  // A console attribute different from the bar's 1Bh lets the test tell console text from the bar.
  rtl::TextAttr = 7;
  rtsupport::ShowExitBanner("Skarvale");

  const std::string bar = TextRow(0);
  EXPECT_EQ(bar.substr(0, 9), " Skarvale");
  // The 43-character credit starts at column 36 and ends at column 78; column 79 holds its
  // trailing space.
  EXPECT_EQ(bar.substr(78 - 42, 43), std::string(rtsupport::CreditText));  // ends at column 78
  EXPECT_EQ(bar[79], ' ');

  EXPECT_EQ(TextRow(1), std::string(80, ' '));
  EXPECT_EQ(TextRow(2).rfind("Contact Info:", 0), 0u);
  EXPECT_EQ(TextRow(3), std::string(80, ' '));
  EXPECT_EQ(TextRow(4).substr(0, 8), "Address:");
  // "Address:" is padded with spaces up to column 42, where the second column starts.
  EXPECT_EQ(TextRow(4).substr(8, 34), std::string(34, ' '));
  EXPECT_EQ(TextRow(4).substr(42, 7), "E-mail:");
  EXPECT_EQ(TextRow(5), std::string(80, ' '));
  // Rows 6 to 8 hold the three address lines, each starting in column 0.
  for (int row = 6; row <= 8; ++row) EXPECT_NE(TextRow(row)[0], ' ') << row;
  EXPECT_NE(TextRow(6).find("@example.org"), std::string::npos);
  // The e-mail starts exactly at column 42, right after the padding of the first address line.
  EXPECT_NE(TextRow(6)[42], ' ');
  EXPECT_EQ(TextRow(6)[41], ' ');
  EXPECT_EQ(TextRow(9), std::string(80, ' '));
  // Cursor at the start of row 10; the console's attribute, not the bar's.
  EXPECT_EQ(pc::PeekReal8(0x40, 0x51), 10);
  // 0040:0050 holds the cursor column of page 0 and 0040:0051 its row.
  EXPECT_EQ(pc::PeekReal8(0x40, 0x50), 0);
  // Offset 2*160 + 1 is the attribute of the first cell of row 2, written through the console.
  EXPECT_EQ(pc::PeekReal8(TextSegment, 2 * 160 + 1), 7);

  // The mirror shows the bar on the line of row 0.
  std::string console = Console();
  std::string firstLine = console.substr(0, console.find('\n'));
  EXPECT_EQ(firstLine, bar.substr(0, 79));
}

struct SwitchCase {
  std::vector<std::string> args;
  std::vector<std::string> lines;
};

// Switches match whole and case-insensitively; each is announced once, in the order fonts, VGA,
// CPU, S3, whatever the order or repetition on the command line.
TEST(RtSupportInit, SwitchesAnnouncedOnceInTheirFixedOrder) {
  const std::string fonts = "Finding System Font Pointers overrid.";
  const std::string vga = "VGA detection overrid.";
  const std::string cpu = "CPU detection overrid.";
  const std::string s3 = "S3 detection overrid.";
  SwitchCase cases[] = {
      {{}, {}},
      {{"/vga"}, {vga}},
      {{"/VGA", "/VGA"}, {vga}},
      {{"/S3", "/VGA"}, {vga, s3}},
      {{"Flight1.Vox", "/s3", "/Cpu", "/SysFonts", "/vGa"}, {fonts, vga, cpu, s3}},
      {{"/VGAX", "-VGA", "VGA", "/VGA ", "/S", "/CPU3"}, {}},
  };
  for (const SwitchCase& c : cases) {
    BootForTest({}, Args(c.args));
    rtsupport::RtSupportInit();
    std::string expected;
    for (const std::string& l : c.lines) expected += l + "\n";
    EXPECT_EQ(Console(), expected) << testing::PrintToString(c.args);
    // The switches stay among the arguments.
    EXPECT_EQ(rtl::ParamCount(), static_cast<int>(c.args.size()));
  }
}

TEST(RtSupportInit, InstallsTheNilReturningHeapHook) {
  softpc::Config config;
  config.heapBytes = 1024;
  BootForTest(config);
  rtsupport::RtSupportInit();
  EXPECT_EQ(rtl::HeapError, &rtsupport::HeapErrorReturnsNil);
  // With the hook a failed GetMem returns nil instead of ending the run: 2048 bytes cannot fit in
  // a 1024-byte heap.
  EXPECT_EQ(rtl::GetMem(2048), nullptr);
}

TEST(RtSupportInit, RomFontPointersFromTheBios) {
  BootForTest();
  rtsupport::RtSupportInit();
  struct Case {
    const rtsupport::RomFont& font;
    uint8_t height;
  } cases[] = {{rtsupport::RomFont8x16, 16}, {rtsupport::RomFont8x14, 14}, {rtsupport::RomFont8x8, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.font.Width, 8);
    EXPECT_EQ(c.font.Height, c.height);
    EXPECT_EQ(pc::SegmentOf(c.font.Glyphs), 0xC000);
    // The glyph of 'A' has pixels: the pointer leads to font rows.
    int lit = 0;
    for (int r = 0; r < c.height; ++r) {
      // The glyph of a character starts at character times height; for 'A' (65) in the 8x16 set
      // that is 1040 bytes past the pointer.
      auto offset = static_cast<uint16_t>(pc::OffsetOf(c.font.Glyphs) + 'A' * c.height + r);
      lit += pc::PeekReal8(pc::SegmentOf(c.font.Glyphs), offset);
    }
    EXPECT_GT(lit, 0) << int(c.height);
  }
  // The BIOS returns a separate table for each of the three sizes.
  EXPECT_NE(rtsupport::RomFont8x16.Glyphs, rtsupport::RomFont8x14.Glyphs);
  EXPECT_NE(rtsupport::RomFont8x14.Glyphs, rtsupport::RomFont8x8.Glyphs);

  // With /SYSFONTS the probe is skipped and every RomFont stays at its all-zero default.
  BootForTest({}, Args({"/SYSFONTS"}));
  rtsupport::RtSupportInit();
  for (const rtsupport::RomFont* f : {&rtsupport::RomFont8x16, &rtsupport::RomFont8x14, &rtsupport::RomFont8x8}) {
    EXPECT_EQ(f->Width, 0);
    EXPECT_EQ(f->Height, 0);
    EXPECT_EQ(f->Glyphs, 0u);
  }
}

TEST(RtSupportInit, MachineChecks) {
  struct Case {
    bool vga;
    uint8_t cpu;
    std::vector<std::string> args;
    int exitCode;  // -1: start-up completes
    std::string lastLine;
  } cases[] = {
      {false, 2, {}, 1, "VGA compatible required."},
      {false, 2, {"/VGA"}, -1, "VGA detection overrid."},
      {true, 1, {}, 1, "80386+ required."},
      {true, 0, {}, 1, "80386+ required."},
      {true, 1, {"/cpu"}, -1, "CPU detection overrid."},
      {false, 1, {}, 1, "VGA compatible required."},  // the VGA check comes first
      {true, 2, {}, -1, ""},
  };
  for (const Case& c : cases) {
    softpc::Config config;
    config.vgaPresent = c.vga;
    config.cpuClass = c.cpu;
    BootForTest(config, Args(c.args));
    // When start-up completes ExitCodeOf yields -1; the console holds at most one line, the
    // failure message or the override announcement.
    EXPECT_EQ(ExitCodeOf([] { rtsupport::RtSupportInit(); }), c.exitCode);
    EXPECT_EQ(Console(), c.lastLine.empty() ? "" : c.lastLine + "\n");
  }
}

void ClearVideoBiosScanArea() {
  // 520 bytes cover the 512-byte scan and the three-byte patterns written near its end.
  for (uint16_t i = 0; i < 520; ++i) pc::PokeReal8(0xC000, i, 0);
}

void PutBios(uint16_t offset, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    pc::PokeReal8(0xC000, static_cast<uint16_t>(offset + i), static_cast<uint8_t>(bytes[i]));
  }
}

TEST(DetectS3, S3WithASpaceBesideItInTheFirst512Bytes) {
  struct Case {
    uint16_t offset;
    std::string bytes;
    bool found;
  } cases[] = {
      {0, "S3", true},         // counts as preceded by a space
      {100, " S3", true},
      {100, "S3 ", true},
      {100, "xS3x", false},
      {100, " s3 ", false},
      {100, "S 3", false},
      {509, " S3", true},      // the last three bytes scanned
      {510, "S3 ", false},     // the space at 512 is beyond the scan
      {511, " S3", false},
  };
  // One boot for all cases; each case clears the scan area before writing its bytes.
  BootForTest();
  for (const Case& c : cases) {
    ClearVideoBiosScanArea();
    PutBios(c.offset, c.bytes);
    EXPECT_EQ(rtsupport::DetectS3(), c.found) << c.offset << " '" << c.bytes << "'";
  }
}

TEST(DetectS3, SwitchSkipsTheScan) {
  for (bool given : {false, true}) {
    BootForTest({}, given ? Args({"/s3"}) : Args({}));
    ClearVideoBiosScanArea();
    // A valid " S3 " pattern at offset 40 makes the scan succeed, so IsS3 is false only when /s3
    // skips the scan.
    PutBios(40, "86C911 S3 Inc.");
    rtsupport::RtSupportInit();
    EXPECT_EQ(rtsupport::IsS3, !given);
  }
}

}  // namespace
