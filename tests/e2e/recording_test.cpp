// Video recordings end to end: each format shows a 4:3 picture, holds every
// frame (GIF every fourth one), and decoded again matches the PNG capture
// of the same flight at the centre of each pixel's block; the progress line
// reaches a terminal only; a stopped run still leaves a playable video.
#include <spawn.h>

#include <cmath>
#include <numeric>

#include "e2e/program_runner.h"

extern char** environ;

namespace {

using namespace e2e;

// Runs a tool (ffmpeg, ffprobe) without a shell; its standard output goes
// to `out`. Returns its exit status.
int RunTool(std::vector<std::string> args, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What ffprobe says of the video stream, as key=value lines.
std::map<std::string, std::string> Probe(const fs::path& video, const fs::path& scratch) {
  std::map<std::string, std::string> info;
  if (RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
               "stream=width,height,sample_aspect_ratio,display_aspect_ratio,nb_read_frames", "-of",
               "default=noprint_wrappers=1", video.string()},
              scratch) != 0) {
    return info;
  }
  for (const std::string& line : Lines(ReadAll(scratch))) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return info;
}

// "4:3" as a number.
double AspectRatio(const std::string& ratio) {
  size_t colon = ratio.find(':');
  if (colon == std::string::npos) return 0;
  double d = std::atof(ratio.c_str() + colon + 1);
  return d > 0 ? std::atof(ratio.c_str()) / d : 0;
}

struct Format {
  const char* program;
  const char* file;
  const char* videoSize;  // FLYOVER_VIDEO_SIZE, "" for the default
  int width, height;      // of the picture in the file
  const char* sar;        // its sample aspect ratio ("" where the file has none of its own)
  int frameStep;          // recorded frames per video frame
  // Per channel, over the block centres of the sampled frames: the mean
  // absolute difference, and a difference that at most 1 % of them exceed.
  double meanTolerance;
  int outlierTolerance;
};

TEST_F(ProgramTest, VideosMatchThePngCaptureAtBlockCentres) {
  const std::vector<Format> formats = {
      {FLYOVER200_PATH, "flight.mp4", "", 640, 400, "5:6", 1, 3.0, 24},
      // WebM keeps a display size in whole pixels: 533 x 400.
      {FLYOVER200_PATH, "flight.webm", "", 640, 400, "", 1, 3.0, 24},
      {FLYOVER200_PATH, "flight.mkv", "", 320, 200, "5:6", 1, 0.0, 0},
      {FLYOVER200_PATH, "flight.gif", "", 320, 240, "", 4, 0.0, 0},
      {FLYOVER200_PATH, "square.mp4", "1600x1200", 1600, 1200, "1:1", 1, 3.0, 24},
      {FLYOVER400_PATH, "flight.mp4", "", 640, 400, "5:6", 1, 3.0, 24},
      {FLYOVER400_PATH, "flight.mkv", "", 320, 400, "5:3", 1, 0.0, 0},
  };
  StandardData(300);
  std::string lastProgram;
  std::vector<IndexedPng> pngs;
  for (const Format& f : formats) {
    SCOPED_TRACE(std::string(f.program) + " " + f.file + " " + f.videoSize);
    if (lastProgram != f.program) {
      fs::remove_all(dir / "cap");
      Outcome frames = Start(f.program, {}, {});
      ASSERT_EQ(frames.exitCode, 0) << frames.err;
      pngs.clear();
      for (const fs::path& p : frames.Frames()) pngs.push_back(ReadIndexedPng(p.string()));
      ASSERT_GT(pngs.size(), 300u);
      lastProgram = f.program;
    }
    fs::path video = dir / f.file;
    Outcome run = Start(f.program, {}, {{"FLYOVER_CAPTURE", video.string()}, {"FLYOVER_VIDEO_SIZE", f.videoSize}});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::map<std::string, std::string> info = Probe(video, dir / "probe.txt");
    EXPECT_EQ(info["width"], std::to_string(f.width));
    EXPECT_EQ(info["height"], std::to_string(f.height));
    EXPECT_NEAR(AspectRatio(info["display_aspect_ratio"]), 4.0 / 3.0, 0.001) << info["display_aspect_ratio"];
    if (*f.sar != '\0') {
      EXPECT_EQ(info["sample_aspect_ratio"], f.sar);
    }
    size_t videoFrames = (pngs.size() + f.frameStep - 1) / f.frameStep;
    EXPECT_EQ(info["nb_read_frames"], std::to_string(videoFrames));

    // Every 37th frame, decoded to RGB.
    constexpr size_t Every = 37;
    fs::path raw = dir / "frames.rgb";
    ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-i", video.string(), "-vf", "select=not(mod(n\\," +
                       std::to_string(Every) + "))", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                       "rgb24", "-"}, raw),
              0);
    std::string bytes = ReadAll(raw);
    const size_t frameBytes = static_cast<size_t>(f.width) * f.height * 3;
    const size_t sampled = (videoFrames + Every - 1) / Every;
    ASSERT_EQ(bytes.size(), sampled * frameBytes);
    std::vector<int> differences;
    double sum = 0;
    for (size_t v = 0; v < sampled; ++v) {
      const IndexedPng& png = pngs[v * Every * f.frameStep];
      for (int y = 0; y < png.height; ++y) {
        int vy = (2 * y + 1) * f.height / (2 * png.height);
        for (int x = 0; x < png.width; ++x) {
          int vx = (2 * x + 1) * f.width / (2 * png.width);
          const auto& want = png.palette[png.At(x, y)];
          const char* got = &bytes[v * frameBytes + (static_cast<size_t>(vy) * f.width + vx) * 3];
          for (int c = 0; c < 3; ++c) {
            int d = std::abs(static_cast<uint8_t>(got[c]) - want[c]);
            differences.push_back(d);
            sum += d;
          }
        }
      }
    }
    std::sort(differences.begin(), differences.end());
    double mean = sum / differences.size();
    int percentile99 = differences[differences.size() * 99 / 100];
    EXPECT_LE(mean, f.meanTolerance);
    EXPECT_LE(percentile99, f.outlierTolerance) << "mean " << mean;
    std::printf("%s %s: mean difference %.2f, 99th percentile %d, largest %d\n", f.program, f.file, mean,
                percentile99, differences.back());
    std::fflush(stdout);  // before the next run forks
    fs::remove(raw);
    fs::remove(video);
  }
}

// The shipped landscape's first seconds of flight, low over grass, where
// its detail is finest: in the mp4 every frame from 40 to 200 stays, at the
// centre of each pixel's block, within 5.0 of the PNG capture on average
// and within 24 at the 99th percentile, in its worst channel.
TEST_F(ProgramTest, Mp4KeepsTheFineDetailOfTheShippedLandscape) {
  const fs::path shipped = fs::path(FONT_PATH).parent_path();
  for (const char* file : {"landtop.bm", "landgnd.bm", "landgnd.pal", "roman-2.fnt"}) {
    if (fs::exists(shipped / file)) fs::copy_file(shipped / file, dir / file);
  }
  Write(dir / "Flight1.Vox", ReadAll(shipped / "Flight1.Vox").substr(0, 700 * 24));
  Outcome frames = Start(FLYOVER200_PATH, {}, {});
  ASSERT_EQ(frames.exitCode, 0) << frames.err;
  std::vector<fs::path> pngs = frames.Frames();
  ASSERT_GT(pngs.size(), 200u);
  fs::path video = dir / "flight.mp4";
  Outcome run = Start(FLYOVER200_PATH, {}, {{"FLYOVER_CAPTURE", video.string()}});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  constexpr int First = 40, Last = 200, Width = 640, Height = 400;
  fs::path raw = dir / "frames.rgb";
  ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-i", video.string(), "-vf", "select=between(n\\," +
                     std::to_string(First) + "\\," + std::to_string(Last) + ")", "-fps_mode", "passthrough", "-f",
                     "rawvideo", "-pix_fmt", "rgb24", "-"}, raw),
            0);
  std::string bytes = ReadAll(raw);
  const size_t frameBytes = static_cast<size_t>(Width) * Height * 3;
  ASSERT_EQ(bytes.size(), (Last - First + 1) * frameBytes);
  double worstMean = 0;
  int worstPercentile = 0;
  for (int n = First; n <= Last; ++n) {
    IndexedPng png = ReadIndexedPng(pngs[static_cast<size_t>(n)].string());
    ASSERT_EQ(png.width * 2, Width);
    std::vector<int> differences[3];
    for (int y = 0; y < png.height; ++y) {
      for (int x = 0; x < png.width; ++x) {
        const auto& want = png.palette[png.At(x, y)];
        const char* got = &bytes[(n - First) * frameBytes + (static_cast<size_t>(2 * y + 1) * Width + 2 * x + 1) * 3];
        for (int c = 0; c < 3; ++c) differences[c].push_back(std::abs(static_cast<uint8_t>(got[c]) - want[c]));
      }
    }
    for (std::vector<int>& d : differences) {
      double mean = std::accumulate(d.begin(), d.end(), 0.0) / d.size();
      std::nth_element(d.begin(), d.begin() + d.size() * 99 / 100, d.end());
      int percentile99 = d[d.size() * 99 / 100];
      EXPECT_LE(mean, 5.0) << "frame " << n;
      EXPECT_LE(percentile99, 24) << "frame " << n;
      worstMean = std::max(worstMean, mean);
      worstPercentile = std::max(worstPercentile, percentile99);
    }
  }
  std::printf("frames %d-%d: worst mean %.2f, worst 99th percentile %d\n", First, Last, worstMean, worstPercentile);
}

// On a terminal the progress line comes back in place (carriage returns)
// with where the flight stands; a pipe or file gets only the closing line.
TEST_F(ProgramTest, ProgressLineOnATerminalOnly) {
  StandardData(500);  // 7 s of flight: past the few quiet seconds
  terminalColumns = 250;  // room for the line's long wording
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    stderrOnTerminal = terminal;
    Outcome run = Start(FLYOVER200_PATH, {}, {{"FLYOVER_CAPTURE", (dir / "flight.mp4").string()}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    size_t closing = run.err.find("flyover: recorded ");
    ASSERT_NE(closing, std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" frames to " + (dir / "flight.mp4").string() + " ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" MB) in "), std::string::npos) << run.err;
    if (terminal) {
      size_t progress = run.err.find("\rflyover: recording " + (dir / "flight.mp4").string() + ": ");
      ASSERT_NE(progress, std::string::npos) << run.err;
      EXPECT_LT(progress, closing);
      std::string line = run.err.substr(progress, run.err.find('\r', progress + 1) - progress);
      EXPECT_NE(line.find(" s of 7.1 s of flight, "), std::string::npos) << line;
      EXPECT_NE(line.find(" frames, "), std::string::npos) << line;
      EXPECT_NE(line.find("x real time, "), std::string::npos) << line;
      EXPECT_NE(line.find(" s left"), std::string::npos) << line;
    } else {
      EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("flyover: recording "), std::string::npos) << run.err;
    }
    fs::remove(dir / "flight.mp4");
  }
}

// Each update of the progress line is shorter than the terminal is wide
// (80 columns where the terminal does not say), so it is rewritten in
// place instead of wrapping onto a new line each time.
TEST_F(ProgramTest, ProgressLineFitsTheTerminalsWidth) {
  StandardData(500);
  stderrOnTerminal = true;
  for (unsigned short columns : {0, 40, 80, 132}) {
    SCOPED_TRACE(columns);
    terminalColumns = columns;
    Outcome run = Start(FLYOVER200_PATH, {}, {{"FLYOVER_CAPTURE", (dir / "flight.mp4").string()}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t width = columns == 0 ? 80 : columns;
    size_t updates = 0;
    for (size_t at = run.err.find('\r'); at != std::string::npos; at = run.err.find('\r', at + 1)) {
      size_t end = run.err.find("\033[K", at);
      if (end == std::string::npos || end == at + 1 || run.err.find('\r', at + 1) < end) continue;
      std::string update = run.err.substr(at + 1, end - at - 1);
      ++updates;
      EXPECT_LT(update.size(), width) << update;
      EXPECT_NE(update.find(" s left"), std::string::npos) << update;
    }
    EXPECT_GT(updates, 0u) << run.err;
    fs::remove(dir / "flight.mp4");
  }
}

// Closing the terminal (SIGHUP) stops a recording as SIGINT and SIGTERM
// do: the exit procedures run and the recording is completed under its
// own name, with nothing half-written left beside it.
TEST_F(ProgramTest, StopSignalsCompleteTheRecording) {
  StandardData(3000);
  struct Case {
    int signal;
    const char* name;
    const char* target;
  };
  for (Case c : {Case{SIGHUP, "SIGHUP", "hup.mp4"}, Case{SIGHUP, "SIGHUP", "hup.sha256"},
                 Case{SIGHUP, "SIGHUP", "frames/"}, Case{SIGINT, "SIGINT", "int.sha256"}}) {
    SCOPED_TRACE(c.target);
    stopSignal = c.signal;
    fs::path target = dir / c.target;
    Outcome run = Start(FLYOVER200_PATH, {}, {{"FLYOVER_CAPTURE", target.string()}, {"FLYOVER_CLOCK", "real"}}, "",
                        2500);
    EXPECT_EQ(run.exitCode, 128 + c.signal) << run.err;
    EXPECT_NE(run.err.find(std::string("flyover: stopped by ") + c.name), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("flyover: recorded "), std::string::npos) << run.err;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
    if (fs::is_directory(target)) {
      size_t frames = 0;
      for (const auto& entry : fs::directory_iterator(target)) frames += ReadIndexedPng(entry.path().string()).ok;
      EXPECT_GT(frames, 0u);
    } else if (target.extension() == ".sha256") {
      EXPECT_GT(Lines(ReadAll(target)).size(), 0u);
    } else {
      EXPECT_GT(std::atoi(Probe(target, dir / "probe.txt")["nb_read_frames"].c_str()), 0) << run.err;
    }
  }
}

// SIGTERM mid-flight: the encoder is told the input ended, so the video is
// complete up to the stop and plays.
TEST_F(ProgramTest, StoppedRecordingIsStillAPlayableVideo) {
  StandardData(3000);
  for (const char* file : {"flight.mp4", "flight.webm"}) {
    SCOPED_TRACE(file);
    Outcome run = Start(FLYOVER200_PATH, {}, {{"FLYOVER_CAPTURE", (dir / file).string()}, {"FLYOVER_CLOCK", "real"}},
                        "", 2500);
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
    EXPECT_FALSE(fs::exists(dir / (std::string(file) + ".part")));
    std::map<std::string, std::string> info = Probe(dir / file, dir / "probe.txt");
    EXPECT_GT(std::atoi(info["nb_read_frames"].c_str()), 0) << run.err;
    EXPECT_NEAR(AspectRatio(info["display_aspect_ratio"]), 4.0 / 3.0, 0.001) << info["display_aspect_ratio"];
  }
}

}  // namespace
