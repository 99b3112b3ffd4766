// skarvale-import run as a user runs it, on small PNGs the tests write with libpng: the four
// files it writes and what they hold (sizes, colours, reserved palette entries, scaled
// heights with flat water, seams), both programs flying over the result, and bad input
// refused with one line, a non-zero exit and the output directory left as it was.
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "flightplan.h"
#include "toolkit.h"

extern char** environ;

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

// Runs the tool with its output and errors in files, without a shell.
ImportRun Import(const fs::path& workDir, std::vector<std::string> args) {
  args.insert(args.begin(), IMPORT_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string outPath = (workDir / "import.out").string(), errPath = (workDir / "import.err").string();
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ImportRun run;
  if (posix_spawn(&pid, IMPORT_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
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
           Case{"damaged", g, (dir / "damaged.png").string(), land, 1, "cannot decode"},
           Case{"empty", (dir / "empty.png").string(), g, land, 1, "is empty"},
           Case{"not an image", g, (dir / "text.png").string(), fresh, 1, "cannot decode"},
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

// --help names the three options scripts rely on and the licence the binary comes under.
TEST_F(ImportTest, HelpNamesTheOptionsAndTheLicence) {
  ImportRun run = Import(dir, {"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* text : {"--colour IMAGE --height IMAGE --out DIR", "libimagequant", "GNU General Public License"})
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

}  // namespace
