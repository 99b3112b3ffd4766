// skarvale-import run as a user runs it, on small PNGs the tests write with libpng: the four
// files it writes and what they hold (sizes, colours, reserved palette entries, scaled
// heights with flat water, seams), both programs flying over the result, and bad input
// refused with one line, a non-zero exit and the output directory left as it was.
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stb_image_write.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "fileset.h"
#include "flightplan.h"
#include "toolkit.h"

namespace {

namespace fs = std::filesystem;
using Rgb = std::array<uint8_t, 3>;

// Colours of the four quadrants: top left, top right, bottom left, bottom right.
constexpr std::array<Rgb, 4> Quadrants = {Rgb{200, 40, 40}, Rgb{40, 160, 60}, Rgb{50, 70, 200}, Rgb{230, 210, 90}};

int QuadrantAt(int x, int y, int w, int h) { return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0); }

// Writes a PNG through libpng's simplified interface; `format` is one of its PNG_FORMAT_*
// values, `sample` gives channel c of pixel (x, y) (16-bit formats take the full range).
bool WritePng(const fs::path& path, int w, int h, uint32_t format, const std::function<int(int, int, int)>& sample,
              const std::vector<Rgb>& colourMap = {}) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(w);
  image.height = uint32_t(h);
  image.format = format;
  int channels = int(PNG_IMAGE_SAMPLE_CHANNELS(format));
  bool wide = (format & PNG_FORMAT_FLAG_LINEAR) != 0;
  std::vector<uint8_t> map;
  if (format & PNG_FORMAT_FLAG_COLORMAP) {
    image.colormap_entries = uint32_t(colourMap.size());
    for (const Rgb& c : colourMap) map.insert(map.end(), c.begin(), c.end());
    channels = 1;
  }
  std::vector<uint8_t> bytes(size_t(w) * size_t(h) * size_t(channels) * (wide ? 2 : 1));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        size_t at = (size_t(y) * size_t(w) + size_t(x)) * size_t(channels) + size_t(c);
        if (wide) reinterpret_cast<uint16_t*>(bytes.data())[at] = uint16_t(sample(x, y, c));
        else bytes[at] = uint8_t(sample(x, y, c));
      }
  return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, map.empty() ? nullptr : map.data()) != 0;
}

struct ImportRun {
  int exitCode = -1;
  std::string out, err;
};

struct ImportOptions {
  fs::path cwd;                                  // the tool's current directory, when set
  std::optional<std::pair<uid_t, gid_t>> user;   // run as this user and group (under root)
  std::function<void(const fs::path& errPath)> whileRunning;  // called once it has started
  fs::path program = IMPORT_PATH;                // the tool to run
};

// Runs the tool with its output and errors in files, without a shell.
ImportRun Import(const fs::path& workDir, std::vector<std::string> args, const ImportOptions& options = {}) {
  args.insert(args.begin(), options.program.string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string outPath = (workDir / "import.out").string(), errPath = (workDir / "import.err").string();
  ImportRun run;
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (options.user && (setgroups(0, nullptr) != 0 || setgid(options.user->second) != 0 || setuid(options.user->first) != 0))
      _exit(126);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execv(options.program.c_str(), argv.data());
    _exit(127);
  }
  if (pid > 0) {
    if (options.whileRunning) options.whileRunning(errPath);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.out = e2e::ReadAll(outPath);
  run.err = e2e::ReadAll(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

struct Landscape {
  toolkit::MapFile heights, colours;
  std::vector<uint8_t> palette;
  std::vector<toolkit::FlightRecord> flight;
  Rgb Colour(int x, int y) const {
    size_t i = colours.At(x, y);
    return {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  }
  double Luminance(size_t i) const { return 0.299 * palette[3 * i] + 0.587 * palette[3 * i + 1] + 0.114 * palette[3 * i + 2]; }
};

Landscape Load(const fs::path& dir) {
  Landscape l;
  EXPECT_TRUE(toolkit::ReadMap((dir / "landtop.bm").string(), l.heights));
  EXPECT_TRUE(toolkit::ReadMap((dir / "landgnd.bm").string(), l.colours));
  EXPECT_TRUE(toolkit::ReadFileBytes((dir / "landgnd.pal").string(), l.palette));
  EXPECT_TRUE(toolkit::ReadFlight((dir / "Flight1.Vox").string(), l.flight));
  return l;
}

int Distance(const Rgb& a, const Rgb& b) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a[size_t(c)]) - int(b[size_t(c)])));
  return d;
}

// Every file in a directory with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = e.is_regular_file() ? e2e::ReadAll(e.path()) : "<dir>";
  return files;
}

using ImportTest = e2e::ProgramTest;

// Heights: a flat strip of water on the left (the input's lowest value), then a ramp to the
// input's highest value on the right.
int WaterThenRamp(int x, int w, int top) { return x < w / 2 ? 0 : (x - w / 2) * top / (w - 1 - w / 2); }

TEST_F(ImportTest, WritesTheLandscapeFromImagesOfEveryKind) {
  struct Case {
    const char* name;
    int w, h;
    uint32_t heightFormat, colourFormat;
    bool shaded;  // each quadrant darkens toward its left edge: hundreds of colours
  };
  for (const Case& c : {Case{"8-bit grey, RGB, square", 64, 64, PNG_FORMAT_GRAY, PNG_FORMAT_RGB, false},
                        Case{"16-bit grey, palette, 2:1", 200, 100, PNG_FORMAT_LINEAR_Y, PNG_FORMAT_RGB_COLORMAP, false},
                        Case{"8-bit RGB heights, shaded RGBA, larger than the map", 2100, 1400, PNG_FORMAT_RGB,
                             PNG_FORMAT_RGBA, true}}) {
    SCOPED_TRACE(c.name);
    bool wide = (c.heightFormat & PNG_FORMAT_FLAG_LINEAR) != 0;
    int top = wide ? 65535 : 255;
    ASSERT_TRUE(WritePng(dir / "height.png", c.w, c.h, c.heightFormat, [&](int x, int, int) { return WaterThenRamp(x, c.w, top); }));
    bool mapped = (c.colourFormat & PNG_FORMAT_FLAG_COLORMAP) != 0;
    ASSERT_TRUE(WritePng(dir / "colour.png", c.w, c.h, c.colourFormat,
                         [&](int x, int y, int ch) {
                           int q = QuadrantAt(x, y, c.w, c.h);
                           if (mapped) return q;
                           if (ch == 3) return 255;
                           double light = c.shaded ? 0.5 + 0.5 * (x % (c.w / 2)) / (c.w / 2 - 1.0) : 1.0;
                           return int(std::lround(Quadrants[size_t(q)][size_t(ch)] * light));
                         },
                         {Quadrants.begin(), Quadrants.end()}));
    fs::path out = dir / "land";
    ImportRun run = Import(dir, {"--colour", (dir / "colour.png").string(), "--height", (dir / "height.png").string(), "--out", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("flyover"), std::string::npos) << run.out;

    EXPECT_EQ(fs::file_size(out / "landtop.bm"), 1048580u);
    EXPECT_EQ(fs::file_size(out / "landgnd.bm"), 1048580u);
    EXPECT_EQ(fs::file_size(out / "landgnd.pal"), 768u);
    EXPECT_EQ(Snapshot(out).size(), 4u) << "temporary files left behind";
    Landscape land = Load(out);
    ASSERT_EQ(land.palette.size(), 768u);

    // Each quadrant shows its colour and its shading, within the quantiser's error, at a
    // quarter, half and three quarters of its width; no cell uses a reserved entry.
    for (int q = 0; q < 4; ++q)
      for (int at : {128, 256, 384}) {
        int x = (q % 2) * 512 + at, y = (q / 2) * 512 + 256;
        double light = c.shaded ? 0.5 + 0.5 * (at + 0.5) / 512 : 1.0;
        Rgb expected;
        for (size_t ch = 0; ch < 3; ++ch) expected[ch] = uint8_t(std::lround(Quadrants[size_t(q)][ch] * light));
        EXPECT_LE(Distance(land.Colour(x, y), expected), c.shaded ? 6 : 2) << "quadrant " << q << " at " << at;
      }
    std::set<int> used(land.colours.cells.begin(), land.colours.cells.end());
    for (int reserved : {0, 1, 100}) EXPECT_EQ(used.count(reserved), 0u) << "entry " << reserved;
    if (c.shaded) {
      EXPECT_GT(used.size(), 150u);
    }
    EXPECT_EQ(Rgb({land.palette[3], land.palette[4], land.palette[5]}), Rgb({110, 160, 222}));
      EXPECT_GT(std::abs(land.Luminance(100) - land.Luminance(1)), 50);

    // Water is one flat level at 0; the ramp rises to 255 without stepping back.
    for (int y : {0, 500, 1023}) {
      for (int x = 0; x < 500; ++x) ASSERT_EQ(land.heights.At(x, y), 0) << x << "," << y;
      for (int x = 1; x < 1024; ++x) ASSERT_GE(land.heights.At(x, y), land.heights.At(x - 1, y)) << x << "," << y;
      EXPECT_EQ(land.heights.At(1023, y), 255);
    }

    EXPECT_GE(land.flight.size(), size_t(120 * toolkit::PathFramesPerSecond));
    EXPECT_LE(land.flight.size(), size_t(240 * toolkit::PathFramesPerSecond));
    EXPECT_GE(flightplan::ClosestApproach(land.heights, land.flight).closest, 3.0);
  }
}

// The programs started in the output directory fly over the imported colours and end normally.
TEST_F(ImportTest, BothProgramsFlyOverTheImport) {
  ASSERT_TRUE(WritePng(dir / "height.png", 128, 128, PNG_FORMAT_GRAY, [](int x, int y, int) { return (x * y) % 97; }));
  ASSERT_TRUE(WritePng(dir / "colour.png", 128, 128, PNG_FORMAT_RGB,
                       [](int x, int y, int c) { return Quadrants[size_t(QuadrantAt(x, y, 128, 128))][size_t(c)]; }));
  ImportRun run = Import(dir, {"--colour", (dir / "colour.png").string(), "--height", (dir / "height.png").string(), "--out",
                         dir.string(), "--seconds", "20"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  fs::copy_file(FONT_PATH, dir / "roman-2.fnt");
  Landscape land = Load(dir);
  for (const char* program : {FLYOVER200_PATH, FLYOVER400_PATH}) {
    SCOPED_TRACE(program);
    fs::remove_all(dir / "cap");
    e2e::Outcome flight = Start(program, {}, {}, "150 down Esc\n");
    EXPECT_EQ(flight.exitCode, 0) << flight.out << flight.err;
    std::vector<fs::path> frames = flight.Frames();
    ASSERT_GT(frames.size(), 100u);
    // A frame from the middle of the flight: its bottom row is landscape, and the colours it
    // shows there are the quadrant colours, as the DAC holds them (6 bits per component).
    e2e::IndexedPng frame = e2e::ReadIndexedPng(frames[100].string());
    ASSERT_TRUE(frame.ok);
    for (int x = 0; x < frame.width; ++x) {
      int index = frame.At(x, frame.height - 1);
      ASSERT_NE(index, 1) << "sky at the bottom, column " << x;
      Rgb shown = frame.palette[size_t(index)];
      int best = 0;
      for (int q = 1; q < 4; ++q)
        if (Distance(shown, Quadrants[size_t(q)]) < Distance(shown, Quadrants[size_t(best)])) best = q;
      EXPECT_LE(Distance(shown, Quadrants[size_t(best)]), 8) << "column " << x;
    }
  }
}

TEST_F(ImportTest, HeightScaleOptions) {
  ASSERT_TRUE(WritePng(dir / "height.png", 64, 64, PNG_FORMAT_LINEAR_Y, [](int x, int, int) { return WaterThenRamp(x, 64, 40000); }));
  ASSERT_TRUE(WritePng(dir / "colour.png", 64, 64, PNG_FORMAT_GRAY, [](int x, int, int) { return x * 4; }));
  struct Case {
    std::vector<std::string> options;
    int highest;
  };
  for (const Case& c : {Case{{}, 255}, Case{{"--exaggerate", "0.5"}, 128}, Case{{"--height-range", "0:80000"}, 128},
                        Case{{"--height-range", "20000:40000", "--exaggerate", "2"}, 255}}) {
    std::vector<std::string> args = {"--colour", (dir / "colour.png").string(), "--height", (dir / "height.png").string(),
                                     "--out", (dir / "land").string(), "--seconds", "20"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(c.options));
    ImportRun run = Import(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Landscape land = Load(dir / "land");
    EXPECT_EQ(land.heights.At(1023, 9), c.highest);
    EXPECT_EQ(land.heights.At(100, 9), 0);
  }
}

// A ramp from west to east meets itself as a cliff where the map repeats: said when it is
// there, gone with --seam blend, a mirror image with --seam mirror.
TEST_F(ImportTest, SeamsAreReportedAndHidden) {
  ASSERT_TRUE(WritePng(dir / "height.png", 64, 64, PNG_FORMAT_GRAY, [](int x, int y, int) { return x * 4 + y / 8; }));
  ASSERT_TRUE(WritePng(dir / "colour.png", 64, 64, PNG_FORMAT_RGB, [](int x, int, int c) { return c == 0 ? x * 4 : 90; }));
  auto wrapStep = [](const toolkit::MapFile& m) {
    int worst = 0;
    for (int y = 0; y < 1024; ++y) worst = std::max(worst, std::abs(int(m.At(0, y)) - int(m.At(1023, y))));
    return worst;
  };
  for (const char* seam : {"none", "blend", "mirror"}) {
    SCOPED_TRACE(seam);
    ImportRun run = Import(dir, {"--colour", (dir / "colour.png").string(), "--height", (dir / "height.png").string(), "--out",
                           (dir / "land").string(), "--seconds", "20", "--seam", seam});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Landscape land = Load(dir / "land");
    bool none = std::string(seam) == "none";
    EXPECT_EQ(run.out.find("seam there") != std::string::npos, none) << run.out;
    if (none) EXPECT_GT(wrapStep(land.heights), 200);
    else EXPECT_LE(wrapStep(land.heights), 3);
    if (std::string(seam) == "mirror") {
      for (int x = 0; x < 512; ++x) ASSERT_EQ(land.heights.At(x, 300), land.heights.At(1023 - x, 300)) << x;
    }
  }
}

// --crop keeps the centred square: of a 2:1 image whose outer quarters are red and blue,
// only the green middle is left. A sky of one's own is entry 1, and the text colour keeps
// its distance from it.
TEST_F(ImportTest, CropAndSkyColour) {
  ASSERT_TRUE(WritePng(dir / "height.png", 200, 100, PNG_FORMAT_GRAY, [](int x, int, int) { return x; }));
  ASSERT_TRUE(WritePng(dir / "colour.png", 200, 100, PNG_FORMAT_RGB, [](int x, int, int c) {
    Rgb colour = x < 50 ? Rgb{220, 0, 0} : x >= 150 ? Rgb{0, 0, 220} : Rgb{0, 200, 0};
    return colour[size_t(c)];
  }));
  ImportRun run = Import(dir, {"--colour", (dir / "colour.png").string(), "--height", (dir / "height.png").string(), "--out",
                         (dir / "land").string(), "--seconds", "20", "--crop", "--sky", "240,240,235"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Landscape land = Load(dir / "land");
  EXPECT_EQ(Rgb({land.palette[3], land.palette[4], land.palette[5]}), Rgb({240, 240, 235}));
  EXPECT_GT(std::abs(land.Luminance(100) - land.Luminance(1)), 50);
  for (int x : {0, 511, 1023}) EXPECT_LE(Distance(land.Colour(x, 512), Rgb{0, 200, 0}), 2) << x;
  EXPECT_EQ(land.heights.At(0, 0), 0);
  EXPECT_EQ(land.heights.At(1023, 0), 255);
}

TEST_F(ImportTest, BadInputIsRefusedAndNothingIsWritten) {
  ASSERT_TRUE(WritePng(dir / "good.png", 64, 64, PNG_FORMAT_RGB, [](int x, int y, int c) { return (x + y + c) * 2; }));
  ASSERT_TRUE(WritePng(dir / "wide.png", 64, 32, PNG_FORMAT_GRAY, [](int x, int, int) { return x; }));
  std::string good = e2e::ReadAll(dir / "good.png");
  e2e::Write(dir / "damaged.png", good.substr(0, good.size() / 2));
  e2e::Write(dir / "empty.png", "");
  e2e::Write(dir / "text.png", "not an image at all\n");
  // A BMP header of 4 x 0 pixels, which the decoder passes.
  e2e::Write(dir / "flat.bmp", "BM" + e2e::Le32(54) + e2e::Le32(0) + e2e::Le32(54) + e2e::Le32(40) + e2e::Le32(4) +
                                   e2e::Le32(0) + std::string("\x01\x00\x18\x00", 4) + std::string(24, '\0'));
  fs::create_directories(dir / "folder.png");
  e2e::Write(dir / "file-not-dir", "a file");

  struct Case {
    const char* name;
    std::string colour, height, out;
    int exitCode;
    const char* says;
  };
  const std::string land = (dir / "land").string(), fresh = (dir / "fresh").string();
  const std::string g = (dir / "good.png").string();
  for (const Case& c : {
           Case{"missing colour", (dir / "missing.png").string(), g, land, 1, "No such file"},
           Case{"missing height, new directory", g, (dir / "missing.png").string(), fresh, 1, "No such file"},
           Case{"cut short", g, (dir / "damaged.png").string(), land, 1, "truncated"},
           Case{"empty", (dir / "empty.png").string(), g, land, 1, "is empty"},
           Case{"not an image", g, (dir / "text.png").string(), fresh, 1, "cannot decode"},
           Case{"no pixels", (dir / "flat.bmp").string(), g, fresh, 1, "without pixels"},
           Case{"directory", (dir / "folder.png").string(), g, land, 1, "directory"},
           Case{"different aspect", g, (dir / "wide.png").string(), land, 1, "aspect"},
           Case{"output is a file", g, g, (dir / "file-not-dir").string(), 1, "not a directory"},
       }) {
    SCOPED_TRACE(c.name);
    // An earlier import in the output directory, which must survive.
    fs::create_directories(land);
    e2e::Write(dir / "land" / "landtop.bm", "an earlier landscape");
    e2e::Write(dir / "land" / "notes.txt", "mine");
    std::map<std::string, std::string> before = Snapshot(land);
    ImportRun run = Import(dir, {"--colour", c.colour, "--height", c.height, "--out", c.out});
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(Snapshot(land), before);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(e2e::ReadAll(dir / "file-not-dir"), "a file");
  }
  // Options out of range are usage errors.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--seam", "wrap"}, {"--exaggerate", "lots"},
                                       {"--sky", "1,2"}, {"--clearance", "1"}}) {
    std::vector<std::string> args = {"--colour", g, "--height", g, "--out", fresh};
    args.insert(args.end(), bad.begin(), bad.end());
    ImportRun run = Import(dir, args);
    EXPECT_EQ(run.exitCode, 2) << bad[0];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(fresh));
  }
}

// A Netpbm map as terrain tools write it: a comment in the header, 16-bit samples big-endian.
std::string Pnm(int w, int h, int channels, int maxValue, const std::function<int(int, int, int)>& sample) {
  std::string s = std::string(channels == 3 ? "P6" : "P5") + "\n# from the test\n" + std::to_string(w) + " " +
                  std::to_string(h) + "\n" + std::to_string(maxValue) + "\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        int v = sample(x, y, c);
        if (maxValue > 255) s += char(v >> 8);
        s += char(v & 0xFF);
      }
  return s;
}

// Heights and colours from PGM and PPM at every depth: the ramp rises evenly from flat water
// (a byte-swapped 16-bit sample would make it noise), a largest value other than 255 or 65535
// is the file's own scale, and the quadrant colours come through.
TEST_F(ImportTest, ReadsNetpbmMapsOfEveryDepth) {
  struct Case {
    const char* name;
    int channels, maxValue;
  };
  for (const Case& c : {Case{"PGM 16 bit", 1, 65535}, Case{"PGM 16 bit, largest value 1000", 1, 1000},
                        Case{"PGM 8 bit", 1, 255}, Case{"PPM 16 bit", 3, 65535}, Case{"PPM 8 bit, largest value 100", 3, 100}}) {
    SCOPED_TRACE(c.name);
    e2e::Write(dir / "height.pnm", Pnm(64, 64, c.channels, c.maxValue, [&](int x, int, int) { return WaterThenRamp(x, 64, c.maxValue); }));
    e2e::Write(dir / "colour.pnm", Pnm(64, 64, 3, c.maxValue, [&](int x, int y, int ch) {
                 return int(std::lround(Quadrants[size_t(QuadrantAt(x, y, 64, 64))][size_t(ch)] * c.maxValue / 255.0));
               }));
    ImportRun run = Import(dir, {"--colour", (dir / "colour.pnm").string(), "--height", (dir / "height.pnm").string(), "--out",
                           (dir / "land").string(), "--seconds", "10"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("heights 0.." + std::to_string(c.maxValue) + " of the input"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.maxValue > 255 ? "16-bit" : "8-bit"), std::string::npos) << run.out;
    Landscape land = Load(dir / "land");
    for (int y : {0, 700}) {
      for (int x = 0; x < 500; ++x) ASSERT_EQ(land.heights.At(x, y), 0) << x << "," << y;
      for (int x = 1; x < 1024; ++x) ASSERT_GE(land.heights.At(x, y), land.heights.At(x - 1, y)) << x << "," << y;
      EXPECT_EQ(land.heights.At(1023, y), 255);
    }
    // A 100-step scale cannot hold the colours exactly: 255/100 is its resolution.
    int tolerance = c.maxValue < 255 ? 3 : 2;
    for (int q = 0; q < 4; ++q)
      EXPECT_LE(Distance(land.Colour((q % 2) * 512 + 256, (q / 2) * 512 + 256), Quadrants[size_t(q)]), tolerance) << q;
  }
}

// A file cut short is refused whatever its kind, also where the decoder would carry on with
// zeros and make a part-black map (BMP, TGA, JPEG); the whole file of each kind is read.
TEST_F(ImportTest, TruncatedImagesAreRefused) {
  constexpr int W = 64, H = 48;
  std::vector<uint8_t> rgb(size_t(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) rgb[(size_t(y) * W + size_t(x)) * 3 + size_t(c)] = uint8_t((x * 4 + y * (c + 1) * 3 + (x * y) % 7) & 0xFF);
  struct Kind {
    const char* name;
    std::function<bool(const std::string&)> write;
  };
  auto tga = [&](int rle) {
    return [&, rle](const std::string& p) {
      stbi_write_tga_with_rle = rle;
      return stbi_write_tga(p.c_str(), W, H, 3, rgb.data()) != 0;
    };
  };
  auto pnm = [&](int channels, int maxValue) {
    return [&, channels, maxValue](const std::string& p) {
      e2e::Write(p, Pnm(W, H, channels, maxValue, [&](int x, int y, int c) { return rgb[(size_t(y) * W + size_t(x)) * 3 + size_t(c)] * maxValue / 255; }));
      return true;
    };
  };
  const std::vector<Kind> kinds = {
      {"PNG", [&](const std::string& p) { return stbi_write_png(p.c_str(), W, H, 3, rgb.data(), W * 3) != 0; }},
      {"BMP", [&](const std::string& p) { return stbi_write_bmp(p.c_str(), W, H, 3, rgb.data()) != 0; }},
      {"TGA", tga(0)},
      {"TGA, run-length coded", tga(1)},
      {"JPEG", [&](const std::string& p) { return stbi_write_jpg(p.c_str(), W, H, 3, rgb.data(), 90) != 0; }},
      {"PGM 16 bit", pnm(1, 65535)},
      {"PPM 8 bit", pnm(3, 255)},
  };
  const std::string land = (dir / "land").string();
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::string whole = (dir / "whole").string(), cut = (dir / "cut").string();
    ASSERT_TRUE(kind.write(whole));
    ImportRun run = Import(dir, {"--colour", whole, "--height", whole, "--out", land, "--seconds", "10"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, std::string> before = Snapshot(land);
    std::string bytes = e2e::ReadAll(whole);
    for (size_t keep : {bytes.size() / 2, bytes.size() * 7 / 8, bytes.size() - 1}) {
      SCOPED_TRACE(keep);
      e2e::Write(cut, bytes.substr(0, keep));
      for (bool asHeights : {true, false}) {
        run = Import(dir, {"--colour", asHeights ? whole : cut, "--height", asHeights ? cut : whole, "--out", land});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("truncated"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(asHeights ? "height image" : "colour image"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      }
    }
    EXPECT_EQ(Snapshot(land), before);
  }
}

// Writes a 1-bit grey PNG of zeros: a few kilobytes that decode to w * h bytes or more.
bool WriteBlankPng(const fs::path& path, int w, int h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(w + 7) / 8, 0);
  for (int y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// An image beyond the limits is refused from its header, before it is decoded (a small PNG can
// hold gigabytes of pixels); one at the limit of a side is read.
TEST_F(ImportTest, ImagesBeyondTheSizeLimitAreRefusedFromTheirHeader) {
  std::string bmp = "BM" + e2e::Le32(54) + e2e::Le32(0) + e2e::Le32(54) + e2e::Le32(40) + e2e::Le32(20000) +
                    e2e::Le32(20000) + std::string("\x01\x00\x18\x00", 4) + std::string(24, '\0');
  e2e::Write(dir / "huge.bmp", bmp);
  e2e::Write(dir / "huge.pgm", "P5\n20000 20000\n65535\n");
  ASSERT_TRUE(WriteBlankPng(dir / "wide.png", 16385, 4));
  ASSERT_TRUE(WriteBlankPng(dir / "many.png", 8200, 8200));
  const std::string land = (dir / "land").string();
  for (const char* name : {"huge.bmp", "huge.pgm", "wide.png", "many.png"}) {
    SCOPED_TRACE(name);
    std::string image = (dir / name).string();
    ImportRun run = Import(dir, {"--colour", image, "--height", image, "--out", land});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("larger than this tool reads (16384 pixels a side and 64 megapixels)"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(land));
  }
  ASSERT_TRUE(WriteBlankPng(dir / "edge.png", 16384, 4));
  std::string edge = (dir / "edge.png").string();
  ImportRun run = Import(dir, {"--colour", edge, "--height", edge, "--out", land, "--seconds", "10"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("16384 x 4"), std::string::npos) << run.out;
}

std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command printed at the end works when pasted into a shell, whatever the directory's name.
TEST_F(ImportTest, PrintedCommandWorksWhenPasted) {
  ASSERT_TRUE(WritePng(dir / "height.png", 32, 32, PNG_FORMAT_GRAY, [](int x, int y, int) { return x * 5 + y; }));
  for (const std::string name : {"-land", "-", "it's mine", "-a b/c"}) {
    SCOPED_TRACE(name);
    ImportOptions options;
    options.cwd = dir;
    ImportRun run = Import(dir, {"--colour", (dir / "height.png").string(), "--height", (dir / "height.png").string(), "--out",
                           name, "--seconds", "10"}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    size_t at = run.out.find("\n  cd ");
    ASSERT_NE(at, std::string::npos) << run.out;
    std::string line = run.out.substr(at + 3, run.out.find('\n', at + 1) - at - 3);
    std::string cd = line.substr(0, line.find(" && "));
    // The pasted command, with pwd for the program.
    std::string command = "cd " + ShellQuoted(dir.string()) + " && " + cd + " && pwd";
    FILE* shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    char where[4096] = {};
    size_t n = std::fread(where, 1, sizeof where - 1, shell);
    EXPECT_EQ(pclose(shell), 0) << cd;
    EXPECT_EQ(std::string(where, n), (dir / name).string() + "\n") << cd;
  }
}

// Every file in `dir` as the size and a hash of its content (a directory as "<dir>"), and its
// owner: short enough to show when it differs.
std::map<std::string, std::string> OwnedSnapshot(const fs::path& dir) {
  std::map<std::string, std::string> files = Snapshot(dir);
  for (auto& [name, content] : files) {
    struct stat st{};
    lstat((dir / name).c_str(), &st);
    content = std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(content)) +
              ", uid " + std::to_string(st.st_uid);
  }
  return files;
}

// Where one of the four cannot be replaced, none is: a directory by that name, or (as in a
// shared sticky directory) a flight that belongs to another user. The earlier landscape stays
// whole, with its own flight over its own heights.
TEST_F(ImportTest, AllFourFilesChangeOrNone) {
  ASSERT_TRUE(WritePng(dir / "ramp.png", 64, 64, PNG_FORMAT_GRAY, [](int x, int, int) { return x * 4; }));
  ASSERT_TRUE(WritePng(dir / "hills.png", 64, 64, PNG_FORMAT_GRAY, [](int x, int y, int) { return (x * y) % 200; }));
  const passwd* nobody = getpwnam("nobody");
  struct Case {
    const char* name;
    bool asAnotherUser;
    std::function<void(const fs::path&)> block;
  };
  for (const Case& c : {Case{"a directory named landgnd.pal", false,
                             [](const fs::path& land) {
                               fs::remove(land / "landgnd.pal");
                               fs::create_directories(land / "landgnd.pal" / "inside");
                             }},
                        Case{"Flight1.Vox of another user in a sticky directory", true, [](const fs::path& land) {
                               ASSERT_EQ(chown((land / "Flight1.Vox").c_str(), 0, 0), 0);
                             }}}) {
    SCOPED_TRACE(c.name);
    ImportOptions options;
    fs::path land = dir / "land";
    fs::remove_all(land);
    fs::create_directories(land);
    if (c.asAnotherUser) {
      if (geteuid() != 0 || nobody == nullptr) {
        std::printf("skipped: %s needs root and the user nobody\n", c.name);
        continue;
      }
      options.user = std::make_pair(nobody->pw_uid, nobody->pw_gid);
      // A copy of the tool beside the images: the build tree may lie under
      // a directory that only its owner can enter.
      options.program = dir / "skarvale-import";
      fs::copy_file(IMPORT_PATH, options.program, fs::copy_options::overwrite_existing);
      fs::permissions(options.program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
      fs::permissions(dir, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
      fs::permissions(land, fs::perms::all | fs::perms::sticky_bit);
      for (const char* image : {"ramp.png", "hills.png"}) fs::permissions(dir / image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    const std::string ramp = (dir / "ramp.png").string(), hills = (dir / "hills.png").string();
    ImportRun run = Import(dir, {"--colour", ramp, "--height", ramp, "--out", land.string(), "--seconds", "10"}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    c.block(land);
    std::map<std::string, std::string> before = OwnedSnapshot(land);
    run = Import(dir, {"--colour", hills, "--height", hills, "--out", land.string(), "--seconds", "10"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.asAnotherUser ? "Flight1.Vox belongs to another user" : "landgnd.pal is a directory"), std::string::npos)
        << run.err;
    EXPECT_EQ(OwnedSnapshot(land), before);
  }
}

// Writes `names` in `at` as temporary files holding "new <name>", as the import would before
// putting them in place.
std::vector<std::string> NewTemps(const fs::path& at, const std::vector<std::string>& names) {
  std::vector<std::string> temps;
  for (const std::string& n : names) {
    temps.push_back((at / ("." + n + ".new")).string());
    e2e::Write(temps.back(), "new " + n);
  }
  return temps;
}

// A rename that fails after others have succeeded (here a directory that appeared under the
// last name after the checks) puts back what was replaced and removes what was new.
TEST_F(ImportTest, FailedRenameIsRolledBack) {
  const std::vector<std::string> names = {"landtop.bm", "landgnd.bm", "landgnd.pal", "Flight1.Vox"};
  e2e::Write(dir / "landtop.bm", "old heights");
  e2e::Write(dir / "landgnd.pal", "old palette");
  fs::create_directories(dir / "Flight1.Vox" / "inside");
  std::map<std::string, std::string> before = Snapshot(dir);
  std::string why = fileset::PutInPlace(dir, NewTemps(dir, names), names);
  EXPECT_NE(why.find("cannot put " + (dir / "Flight1.Vox").string() + " in place"), std::string::npos) << why;
  EXPECT_NE(why.find("is as it was"), std::string::npos) << why;
  EXPECT_EQ(Snapshot(dir), before);

  // And without the obstacle, all four are new and nothing else is left.
  fs::remove_all(dir / "Flight1.Vox");
  EXPECT_EQ(fileset::PutInPlace(dir, NewTemps(dir, names), names), "");
  std::map<std::string, std::string> after = Snapshot(dir);
  EXPECT_EQ(after.size(), 4u);
  for (const std::string& n : names) EXPECT_EQ(after[n], "new " + n);
}

// A second import into a directory waits while another one holds it, and writes afterwards.
TEST_F(ImportTest, SecondImportWaitsForTheFirst) {
  ASSERT_TRUE(WritePng(dir / "ramp.png", 64, 64, PNG_FORMAT_GRAY, [](int x, int, int) { return x * 4; }));
  fs::path land = dir / "land";
  fs::create_directories(land);
  int held = open(land.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::string ramp = (dir / "ramp.png").string();
  ImportOptions options;
  bool waited = false;
  options.whileRunning = [&](const fs::path& errPath) {
    for (int k = 0; k < 600 && !waited; ++k) {
      waited = e2e::ReadAll(errPath).find("waiting for another import into " + land.string()) != std::string::npos;
      if (!waited) usleep(100000);
    }
    EXPECT_TRUE(Snapshot(land).empty()) << "written while the other import held the directory";
    close(held);
  };
  ImportRun run = Import(dir, {"--colour", ramp, "--height", ramp, "--out", land.string(), "--seconds", "10"}, options);
  EXPECT_TRUE(waited) << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Snapshot(land).size(), 4u);
}

// --help names the three options scripts rely on, the size limit and the licence the binary
// comes under.
TEST_F(ImportTest, HelpNamesTheOptionsAndTheLicence) {
  ImportRun run = Import(dir, {"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* text : {"--colour IMAGE --height IMAGE --out DIR", "up to 16384 pixels a side and 64 megapixels",
                           "libimagequant", "GNU General Public License"})
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

}  // namespace
