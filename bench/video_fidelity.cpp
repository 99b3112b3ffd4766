// How close a lossy recording stays to the program's own pixels: sampled
// frames of the video, decoded by ffmpeg (started without a shell), against
// the PNG capture of the same flight at the centre of each source pixel's
// block; per frame the mean absolute difference and the 99th percentile of
// the worst channel. Every frame from 40 to 200 (low over grass, the finest
// detail) and every 50th of the whole flight. Used by bench/recording.sh.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "screen/png_decode.h"

// Passed to posix_spawnp so ffprobe and ffmpeg inherit this process's environment.
extern char** environ;

namespace {

constexpr int DenseFirst = 40, DenseLast = 200, DenseStep = 1, Every = 50;

// Must match the ffmpeg select filter built below: decoded frames arrive in order and are paired
// with PNG numbers by this test. 40 and 250 are sampled; 201 is not.
bool Sampled(int n) { return (n >= DenseFirst && n <= DenseLast && n % DenseStep == 0) || n % Every == 0; }

// Starts `args` with its standard output on a pipe; -1 on failure.
int Spawn(std::vector<std::string> args, pid_t& pid) {
  int fds[2];
  // The pipe is close-on-exec so the child holds no read end; dup2 onto standard output clears
  // that flag for the child's copy. The parent closes its write end, so a reader sees end of file
  // once the child exits.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  return fds[0];
}

// Retries short reads; end of file or an error part-way counts as no frame.
bool ReadFull(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// True only when the child exited normally with status 0.
bool Finished(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct FrameResult {
  int frame = 0;
  double mean = 0;  // worst channel
  int p99 = 0;      // worst channel
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s VIDEO PNGDIR [MEAN_LIMIT P99_LIMIT]\n", argv[0]);
    return 2;
  }
  const std::string video = argv[1], pngDir = argv[2];
  const double meanLimit = argc == 5 ? std::atof(argv[3]) : 5.0;
  const int p99Limit = argc == 5 ? std::atoi(argv[4]) : 24;

  pid_t probe = -1;
  int fd = Spawn({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                  "csv=p=0:s=x", video},
                 probe);
  // Zeroed, with one byte kept back, so sscanf always sees a terminated string after a single
  // read.
  char sizeText[64] = {};
  ssize_t got = fd >= 0 ? read(fd, sizeText, sizeof sizeText - 1) : -1;
  if (fd >= 0) close(fd);
  int width = 0, height = 0;
  if (got <= 0 || !Finished(probe) || std::sscanf(sizeText, "%dx%d", &width, &height) != 2 || width <= 0) {
    std::fprintf(stderr, "video_fidelity: cannot read the picture size of %s\n", video.c_str());
    return 1;
  }

  // Commas are escaped for the filter graph; a frame is kept when between(n, 40, 200) or n mod 50
  // is 0. Passthrough stops ffmpeg from adding or dropping frames to reach a constant rate.
  const std::string select = "select=between(n\\," + std::to_string(DenseFirst) + "\\," + std::to_string(DenseLast) +
                             ")*not(mod(n\\," + std::to_string(DenseStep) + "))+not(mod(n\\," +
                             std::to_string(Every) + "))";
  pid_t decoder = -1;
  fd = Spawn({"ffmpeg", "-v", "error", "-i", video, "-vf", select, "-fps_mode", "passthrough", "-f", "rawvideo",
              "-pix_fmt", "rgb24", "-"},
             decoder);
  if (fd < 0) {
    std::fprintf(stderr, "video_fidelity: cannot start ffmpeg\n");
    return 1;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  std::vector<FrameResult> results;
  char name[64];
  for (int n = 0;; ++n) {
    if (!Sampled(n)) continue;
    std::snprintf(name, sizeof name, "/frame-%06d.png", n);
    testing_screen::IndexedPng png = testing_screen::ReadIndexedPng(pngDir + name);
    // Stops at the first sampled number whose PNG cannot be read.
    if (!png.ok) break;  // the end of the flight
    if (!ReadFull(fd, rgb.data(), rgb.size())) {
      std::fprintf(stderr, "video_fidelity: the video ends before frame %d of the capture\n", n);
      return 1;
    }
    std::array<std::array<uint64_t, 256>, 3> histogram{};
    for (int y = 0; y < png.height; ++y) {
      // Maps the centre of each source pixel into the video. From 200 rows to 480: row 0 goes to
      // 1, row 199 to 477.
      int vy = (2 * y + 1) * height / (2 * png.height);
      for (int x = 0; x < png.width; ++x) {
        int vx = (2 * x + 1) * width / (2 * png.width);
        const auto& want = png.palette[png.At(x, y)];
        const uint8_t* have = &rgb[(static_cast<size_t>(vy) * width + vx) * 3];
        for (int c = 0; c < 3; ++c) ++histogram[c][static_cast<size_t>(std::abs(have[c] - want[c]))];
      }
    }
    FrameResult r;
    r.frame = n;
    const uint64_t samples = static_cast<uint64_t>(png.width) * png.height;
    for (const auto& h : histogram) {
      uint64_t sum = 0, seen = 0;
      int p99 = -1;
      for (int d = 0; d < 256; ++d) {
        sum += h[d] * static_cast<uint64_t>(d);
        seen += h[d];
        // The value at index 99 % of the sorted samples.
        if (p99 < 0 && seen > samples * 99 / 100) p99 = d;
      }
      r.mean = std::max(r.mean, static_cast<double>(sum) / static_cast<double>(samples));
      r.p99 = std::max(r.p99, p99);
    }
    results.push_back(r);
  }
  close(fd);
  // Frames after the last PNG are not wanted, so the decoder is stopped and reaped.
  kill(decoder, SIGTERM);
  waitpid(decoder, nullptr, 0);
  if (results.empty()) {
    std::fprintf(stderr, "video_fidelity: no frames in %s\n", pngDir.c_str());
    return 1;
  }

  auto byMean = std::max_element(results.begin(), results.end(),
                                 [](const FrameResult& a, const FrameResult& b) { return a.mean < b.mean; });
  auto byP99 = std::max_element(results.begin(), results.end(),
                                [](const FrameResult& a, const FrameResult& b) { return a.p99 < b.p99; });
  // These stay at their starting values when no sampled frame falls in 40..200.
  double denseMin = 1e9, denseMax = 0;
  int denseP99Min = 256, denseP99Max = 0, over = 0;
  for (const FrameResult& r : results) {
    // A frame counts once if it exceeds either limit.
    if (r.mean > meanLimit || r.p99 > p99Limit) ++over;
    if (r.frame < DenseFirst || r.frame > DenseLast) continue;
    denseMin = std::min(denseMin, r.mean);
    denseMax = std::max(denseMax, r.mean);
    denseP99Min = std::min(denseP99Min, r.p99);
    denseP99Max = std::max(denseP99Max, r.p99);
  }
  std::printf("%zu frames sampled; frames %d-%d: mean %.2f-%.2f, 99th percentile %d-%d; worst mean %.2f (frame %d), "
              "worst 99th percentile %d (frame %d); %d frames beyond %.1f / %d\n",
              results.size(), DenseFirst, DenseLast, denseMin, denseMax, denseP99Min, denseP99Max, byMean->mean,
              byMean->frame, byP99->p99, byP99->frame, over, meanLimit, p99Limit);
  // Frames over the limits are reported only; the exit status stays 0.
  return 0;
}
