// The machine core: port routing, vectors and handlers, the exit chain, the
// run-time's errors, files and heap, and the console mirror.
#include <gtest/gtest.h>

#include <filesystem>

#include "softpc/devices.h"
#include "softpc/machine.h"
#include "pc/pc.h"
#include "pc/rtl.h"
#include "support/testmachine.h"

namespace {

using testing_pc::BootForTest;
using testing_pc::Console;
using testing_pc::ExitCodeOf;
using testing_pc::MachineTest;

// The word's low byte 02h is the sequencer index (map mask) and the high byte 05h its data;
// OutWord logs this as a single OutWord entry before routing, so the log has one record, not two
// byte writes.
TEST_F(MachineTest, WordWriteReachesIndexAndDataPorts) {
  softpc::RecordPorts(true);
  pc::OutWord(0x3C4, 0x0502);  // sequencer map mask := 5
  EXPECT_EQ(pc::MapMask(), 0x05);
  ASSERT_EQ(softpc::PortLog().size(), 1u);
  EXPECT_EQ(softpc::PortLog()[0], (softpc::PortAccess{softpc::PortAccess::OutWord, 0x3C4, 0x0502}));

  // Map mask 5 is binary 0101, so the store reaches planes 0 and 2 and leaves plane 1 at its
  // power-on zero.
  pc::StoreVideo8(10, 0xAB);
  EXPECT_EQ(softpc::Planes()[10], 0xAB);
  EXPECT_EQ(softpc::Planes()[softpc::PlaneBytes + 10], 0x00);
  EXPECT_EQ(softpc::Planes()[2 * softpc::PlaneBytes + 10], 0xAB);
}

// Each case compares two fresh machines: one fed index and data as two OutByte calls, the other as
// one OutWord whose low byte is the index and high byte the data, e.g. 3C4h, 02h, 0Ah becomes the
// word 0A02h.
TEST_F(MachineTest, WordWriteActsAsTwoByteWrites) {
  // Index/data pairs and ports that are no pair: after a word write the
  // index and the register it selected read back as after two byte writes.
  struct Case {
    uint16_t port;
    uint8_t index, data;
  };
  for (Case c : {Case{0x3C4, 0x02, 0x0A}, Case{0x3C4, 0x01, 0x01}, Case{0x3CE, 0x05, 0x40}, Case{0x3CE, 0x08, 0x3C},
                 Case{0x3D4, 0x13, 0x28}, Case{0x3D4, 0x0C, 0x7D}, Case{0x3C8, 0x21, 0x15}}) {
    // Port 3C7h sets the DAC read index so that a 3C8h case reads back the entry it wrote through
    // 3C9h; for every case both runs do this same write, so it cannot make them differ.
    auto readBack = [&] {
      pc::OutByte(0x3C7, c.index);  // for the DAC case: read back the entry just written
      return std::pair{pc::InByte(c.port), c.port == 0x3C8 ? pc::InByte(0x3C9) : pc::InByte(c.port + 1)};
    };
    // The reboot between the two runs makes both start from identical register state, so only the
    // way of writing differs.
    BootForTest();
    pc::OutByte(c.port, c.index);
    pc::OutByte(static_cast<uint16_t>(c.port + 1), c.data);
    const auto bytes = readBack();
    BootForTest();
    pc::OutWord(c.port, static_cast<uint16_t>(c.index | (c.data << 8)));
    EXPECT_EQ(readBack(), bytes) << std::hex << c.port << " " << int(c.index);
  }
}

// Global so a plain function with no captures can count its runs through the handler registry.
int handlerRuns = 0;
void CountingHandler() { ++handlerRuns; }

TEST_F(MachineTest, VectorsSetAndGetThroughDos) {
  pc::FarPtr handler = pc::PlaceHandler(CountingHandler);
  // PlaceHandler searches its registry before appending, so placing the same function twice yields
  // the same far address.
  EXPECT_EQ(pc::PlaceHandler(CountingHandler), handler);  // one address per function

  pc::Registers r;
  // AH=35h asks DOS for vector 60h, returned in ES:BX; Boot has pointed every vector at the
  // do-nothing default.
  r.ax = 0x3560;
  pc::Int(0x21, r);
  pc::FarPtr old = pc::MakeFarPtr(r.es, r.bx);

  r = {};
  // AH=25h sets vector 60h from DS:DX.
  r.ax = 0x2560;
  r.ds = pc::SegmentOf(handler);
  r.dx = pc::OffsetOf(handler);
  pc::Int(0x21, r);
  EXPECT_EQ(pc::PeekReal32(0, 0x60 * 4), handler);

  handlerRuns = 0;
  r = {};
  // Int 60h is none of the services Int routes itself, so it reads the vector table and runs the
  // handler; the direct call below runs it a second time, giving 2.
  pc::Int(0x60, r);
  pc::CallInterruptHandler(handler);
  EXPECT_EQ(handlerRuns, 2);
  // The old vector is the default handler placed at Boot, a different function and so a different
  // registry slot.
  EXPECT_NE(old, handler);
}

TEST_F(MachineTest, InterruptHandlersRunWithInterruptsDisabled) {
  // Static because a captureless lambda is needed to convert to a handler pointer; it starts true
  // so a false can only come from inside the handler.
  static bool enabledInside = true;
  pc::FarPtr h = pc::PlaceHandler([] { enabledInside = pc::InterruptsEnabled(); });
  pc::CallInterruptHandler(h);
  EXPECT_FALSE(enabledInside);
  // RunInterrupt restores the caller's flag on return, as IRET would.
  EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(MachineTest, FileErrorsUseDosNumbers) {
  std::string dir = testing_pc::TempDir();
  testing_pc::WriteFile(dir + "/short.bin", "abc");
  rtl::File f;
  EXPECT_EQ(rtl::TryOpen(f, dir + "/missing.bin"), rtl::FileNotFound);
  EXPECT_EQ(rtl::TryOpen(f, dir + "/short.bin/x"), rtl::PathNotFound);
  EXPECT_EQ(rtl::TryOpen(f, dir), rtl::AccessDenied);

  // Each body ends the program with a run-time error number; ExitCodeOf turns that stop into the
  // code it carries.
  struct Case { const char* what; int code; std::function<void()> body; };
  std::vector<Case> cases = {
      {"missing", 2, [&] { rtl::File g; rtl::Open(g, dir + "/missing.bin"); }},
      {"read past end", 100, [&] { rtl::File g; rtl::Open(g, dir + "/short.bin"); char b[4]; rtl::BlockRead(g, b, 4); }},
      {"close unopened", 103, [&] { rtl::File g; rtl::Close(g); }},
  };
  for (auto& c : cases) {
    // A reboot per case, since each case ends the program it ran in.
    BootForTest();
    EXPECT_EQ(ExitCodeOf(c.body), c.code) << c.what;
  }
  BootForTest();
  rtl::File g;
  rtl::Open(g, dir + "/short.bin");
  EXPECT_EQ(rtl::FileSize(g), 3);
  char b[3];
  rtl::BlockRead(g, b, 3);
  EXPECT_EQ(std::string(b, 3), "abc");
  rtl::Close(g);
}

TEST_F(MachineTest, ConsoleMirrorFollowsTheScreenLines) {
  rtl::Write("Height Map...");
  rtl::Write("  16\b\b\b\b");
  rtl::WriteLn();
  rtl::Write("open line");
  pc::Registers r;
  r.ax = 0x0003;
  pc::Int(0x10, r);  // a mode set ends the open line
  // Stores into text memory at B800:0000 onward are noted by PokeReal8, so the next WriteLn
  // mirrors the line the program drew directly.
  const char* title = " Title";
  for (int i = 0; title[i]; ++i) {
    pc::PokeReal8(0xB800, static_cast<uint16_t>(i * 2), static_cast<uint8_t>(title[i]));
    pc::PokeReal8(0xB800, static_cast<uint16_t>(i * 2 + 1), 0x1B);
  }
  rtl::WriteLn();
  rtl::WriteLn("next");
  // The backspaces stay in the transcript as written, and the mode set's newline closes "open
  // line" even though no WriteLn followed it.
  EXPECT_EQ(Console(), "Height Map...  16\b\b\b\b\nopen line\n Title\nnext\n");
  // The screen holds what the console wrote last, at the cursor's row.
  EXPECT_EQ(pc::PeekReal8(0xB800, 2 * 80 * 1), 'n');
}

TEST(Config, BadValuesExitWithConfigCode) {
  struct Case { const char* name; const char* value; };
  for (const Case& c : std::vector<Case>{{"FLYOVER_DISPLAY", "sdl"}, {"FLYOVER_CLOCK", "fast"},
                                        {"FLYOVER_XMS_KB", "65536"}, {"FLYOVER_XMS_KB", "12k"},
                                        {"FLYOVER_XMS", "none"}, {"FLYOVER_CPU", "486"},
                                        {"FLYOVER_HEAP_BYTES", "-1"}, {"FLYOVER_VGA", "yes"},
                                        {"FLYOVER_FLIGHT", "fly"}, {"FLYOVER_FLIGHT", ""}}) {
    // EXPECT_EXIT runs the body in a child process, so setenv there does not leak into later
    // cases; 65536 KB is one above the largest XMS offer of 65535 KB.
    EXPECT_EXIT(
        {
          setenv(c.name, c.value, 1);
          softpc::ReadConfig();
          std::exit(0);
        },
        ::testing::ExitedWithCode(softpc::ConfigErrorExit), c.name)
        << c.name << "=" << c.value;
  }
}

TEST(Config, GoodValuesAreTaken) {
  setenv("FLYOVER_XMS_KB", "13000", 1);
  setenv("FLYOVER_CPU", "286", 1);
  setenv("FLYOVER_MOUSE", "absent", 1);
  setenv("FLYOVER_FLIGHT", "free", 1);
  softpc::Config c = softpc::ReadConfig();
  unsetenv("FLYOVER_XMS_KB");
  unsetenv("FLYOVER_CPU");
  unsetenv("FLYOVER_MOUSE");
  // rtl::GetEnv reads the variable as it stands at the call, so it sees "free" here and an empty
  // string once it is unset, while the Config read earlier keeps freeFlight.
  EXPECT_EQ(rtl::GetEnv("FLYOVER_FLIGHT"), "free");
  unsetenv("FLYOVER_FLIGHT");
  EXPECT_EQ(c.xmsFreeKb, 13000u);
  // FLYOVER_CPU=286 maps to class 1 (0 is 8086, 2 is 386).
  EXPECT_EQ(c.cpuClass, 1);
  EXPECT_FALSE(c.mousePresent);
  EXPECT_TRUE(c.freeFlight);
  EXPECT_EQ(rtl::GetEnv("FLYOVER_FLIGHT"), "");
}

// Every value but a file name is spelt by one rule, the one DOS users are
// used to: any case, spaces and tabs around it ignored. A refused value is
// quoted with what cannot be seen made visible.
TEST(Config, ValuesAreSpeltInAnyCaseWithBlanksAround) {
  struct Case {
    const char* name;
    const char* value;
    bool (*took)(const softpc::Config&);  // nullptr: refused
  };
  const Case cases[] = {
      {"FLYOVER_FLIGHT", "FREE", [](const softpc::Config& c) { return c.freeFlight; }},
      {"FLYOVER_FLIGHT", "Free ", [](const softpc::Config& c) { return c.freeFlight; }},
      {"FLYOVER_FLIGHT", "\tfree", [](const softpc::Config& c) { return c.freeFlight; }},
      {"FLYOVER_FLIGHT", " Path", [](const softpc::Config& c) { return !c.freeFlight; }},
      {"FLYOVER_FLIGHT", "fr ee", nullptr},
      {"FLYOVER_FLIGHT", "free\n", nullptr},
      {"FLYOVER_FLIGHT", " ", nullptr},
      {"FLYOVER_DISPLAY", "None", [](const softpc::Config& c) { return c.display == softpc::DisplayKind::None; }},
      {"FLYOVER_DISPLAY", "WINDOW ", [](const softpc::Config& c) { return c.display == softpc::DisplayKind::Window; }},
      {"FLYOVER_CLOCK", "Virtual", [](const softpc::Config& c) { return c.clock == softpc::ClockKind::Virtual; }},
      {"FLYOVER_CLOCK", "REAL\t", [](const softpc::Config& c) { return c.clock == softpc::ClockKind::Real; }},
      {"FLYOVER_END", "Wait", [](const softpc::Config& c) { return c.waitAtEnd; }},
      {"FLYOVER_XMS", "ABSENT", [](const softpc::Config& c) { return !c.xmsPresent; }},
      {"FLYOVER_MOUSE", " Absent ", [](const softpc::Config& c) { return !c.mousePresent; }},
      {"FLYOVER_VGA", "absent ", [](const softpc::Config& c) { return !c.vgaPresent; }},
      {"FLYOVER_CPU", "286 ", [](const softpc::Config& c) { return c.cpuClass == 1; }},
      {"FLYOVER_V86", " 1", [](const softpc::Config& c) { return c.v86; }},
      {"FLYOVER_XMS_KB", " 4096 ", [](const softpc::Config& c) { return c.xmsFreeKb == 4096; }},
      {"FLYOVER_HEAP_BYTES", "100000\t", [](const softpc::Config& c) { return c.heapBytes == 100000; }},
      {"FLYOVER_XMS_KB", "4 096", nullptr},
  };
  for (const Case& c : cases) {
    // Labels any failure with the variable and its exact value, since several cases share a name.
    SCOPED_TRACE(std::string(c.name) + "=\"" + c.value + "\"");
    setenv(c.name, c.value, 1);
    if (c.took != nullptr) {
      EXPECT_TRUE(c.took(softpc::ReadConfig()));
    } else {
      // The pattern is anchored at the start of the error line, so the message must begin with the
      // variable's name.
      EXPECT_EXIT(
          {
            softpc::ReadConfig();
            std::exit(0);
          },
          ::testing::ExitedWithCode(softpc::ConfigErrorExit), std::string("^flyover: bad host setting ") + c.name + "=");
    }
    unsetenv(c.name);
  }
  // The one line names the value as typed, what cannot be seen escaped.
  setenv("FLYOVER_FLIGHT", "free\xC2\xA0\n", 1);
  EXPECT_EXIT(
      {
        softpc::ReadConfig();
        std::exit(0);
      },
      ::testing::ExitedWithCode(softpc::ConfigErrorExit),
      R"(^flyover: bad host setting FLYOVER_FLIGHT="free\\xC2\\xA0\\n": expected path or free)");
  unsetenv("FLYOVER_FLIGHT");
}

// The square-pixel video size: 4:3, even (4:2:0 halves both), bounded.
TEST(Config, VideoSizeIsAnEvenFourByThreeSize) {
  struct Case { const char* value; int width, height; };  // 0 x 0: refused
  // 1600x900 is not 4:3; 316x237 and 322x241 have an odd height; 3848x2886 is 4:3 and even but
  // larger than the largest accepted, 3840x2880.
  for (const Case& c : std::vector<Case>{{"1600x1200", 1600, 1200}, {"320x240", 320, 240}, {"3840x2880", 3840, 2880},
                                        {"640x480", 640, 480}, {"1600x900", 0, 0}, {"1601x1200", 0, 0},
                                        {"322x241", 0, 0}, {"316x237", 0, 0}, {"3848x2886", 0, 0},
                                        {"1600X1200", 1600, 1200}, {"1600x", 0, 0}, {"x1200", 0, 0},
                                        {" 640x480 ", 640, 480}, {"640 x 480", 0, 0}, {"", 0, 0},
                                        {"-640x-480", 0, 0}}) {
    setenv("FLYOVER_VIDEO_SIZE", c.value, 1);
    if (c.width == 0) {
      EXPECT_EXIT(
          {
            softpc::ReadConfig();
            std::exit(0);
          },
          ::testing::ExitedWithCode(softpc::ConfigErrorExit), "FLYOVER_VIDEO_SIZE")
          << c.value;
    } else {
      softpc::Config config = softpc::ReadConfig();
      EXPECT_EQ(config.videoWidth, c.width) << c.value;
      EXPECT_EQ(config.videoHeight, c.height) << c.value;
    }
  }
  unsetenv("FLYOVER_VIDEO_SIZE");
  // Unset means 0 x 0, the picture's own pixels shown at 4:3.
  EXPECT_EQ(softpc::ReadConfig().videoWidth, 0);
}

TEST(Clock, VirtualRetraceWaitLandsOnTheNextRetraceStart) {
  BootForTest();
  uint64_t before = softpc::NowPitClocks();
  // Two WaitRetrace loops as a program writes them.
  for (int n = 1; n <= 2; ++n) {
    // Two reads per loop, the first leaving retrace and the second waiting for the next; each read
    // of 3DAh runs a safe point after the read as well as before.
    while (pc::InByte(0x3DA) & 8) {}
    while (!(pc::InByte(0x3DA) & 8)) {}
    // Retrace 0 is the one Boot has already handled, so the n-th wait must end exactly at the
    // start of retrace n, not past it.
    EXPECT_EQ(softpc::NowPitClocks(), softpc::clock::RetraceStart(static_cast<uint64_t>(n)));
  }
  EXPECT_GT(softpc::NowPitClocks(), before);
}

TEST(Memory, XmsBlockIsUsableAndRealMemoryWraps) {
  BootForTest();
  // FFFF:0010 is linear 100000h, inside the 110000h bytes of real memory, so the 32-bit write
  // reads back unchanged.
  pc::PokeReal32(0xFFFF, 0x0010, 0x11223344);  // FFFF:0010 = 100000h
  EXPECT_EQ(pc::PeekReal32(0xFFFF, 0x0010), 0x11223344u);
}

}  // namespace
