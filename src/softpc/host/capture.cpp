// Recording of the graphics phase: every frame scanned out while a planar
// mode is set, either as numbered indexed PNGs in a directory or as a video
// made by the ffmpeg program, fed raw RGB frames through a pipe. ffmpeg is
// started without a shell; its output appears under the final name only
// when it finished well. A write that fails is reported and stops the run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>

#include "softpc/host/backend.h"

extern char** environ;

namespace softpc::host {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// What a recording tells the user. On a terminal, once more than a few
// seconds of picture are recorded, one line updated in place: the flight
// time recorded of the path's length, frames, speed against real time and
// the time left. A pipe or a log gets none of that, only the closing line.
class Progress {
 public:
  explicit Progress(std::string target)
      : target_(std::move(target)), terminal_(isatty(STDERR_FILENO) != 0), start_(Clock::now()) {}

  // After each recorded frame; `hz` frames make a second of picture.
  void Frame(uint64_t frames, uint32_t hz) {
    if (!terminal_ || hz == 0 || frames < QuietSeconds * hz) return;
    Clock::time_point now = Clock::now();
    if (shown_ && now - lastShown_ < std::chrono::milliseconds(250)) return;
    lastShown_ = now;
    shown_ = true;
    double wall = Seconds(now);
    ProgressState state;
    state.frames = frames;
    state.speed = wall > 0 ? static_cast<double>(frames) / hz / wall : 0.0;
    FlightPosition flight = CurrentFlightPosition();
    if (flight.lengthSeconds > 0) {
      state.flight = true;
      state.playedSeconds = flight.playedSeconds;
      state.lengthSeconds = flight.lengthSeconds;
      // The path may be played faster or backwards: the time left follows
      // the path's own progress, not the frame count.
      if (flight.playedSeconds > 0 && wall > 0) {
        state.leftSeconds = std::max(0.0, (flight.lengthSeconds - flight.playedSeconds) * wall / flight.playedSeconds);
      }
    }
    std::string line = ProgressLine(target_, state, TerminalColumns(STDERR_FILENO));
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
  }

  // The closing line of a recording that was written, on a terminal or not.
  void Done(uint64_t frames, const std::string& written, uint64_t bytes) {
    Clear();
    std::fprintf(stderr, "flyover: recorded %llu frames to %s (%.1f MB) in %.1f s\n",
                 static_cast<unsigned long long>(frames), written.c_str(), static_cast<double>(bytes) / 1e6,
                 Seconds(Clock::now()));
  }

  // Takes the progress line away before another message.
  void Clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t QuietSeconds = 3;

  double Seconds(Clock::time_point t) const { return std::chrono::duration<double>(t - start_).count(); }

  std::string target_;
  bool terminal_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point lastShown_;
};

}  // namespace

int TerminalColumns(int fd) {
  struct winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string ProgressLine(const std::string& target, const ProgressState& state, int columns) {
  // The last column is left free: some terminals wrap as soon as it is
  // written, and every update would then start a new line.
  const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 1;
  // A file name can hold anything; a control character must not move the
  // cursor.
  auto printable = [](std::string name) {
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return name;
  };
  const std::string full = printable(target);
  std::string base = printable(fs::path(target).filename().string());
  if (base.empty()) base = printable(fs::path(target).parent_path().filename().string());
  if (base.empty()) base = full;

  char text[96];
  auto format = [&](const char* pattern, auto... values) {
    std::snprintf(text, sizeof text, pattern, values...);
    return std::string(text);
  };
  const std::string frames = format("%llu frames", static_cast<unsigned long long>(state.frames));
  const bool left = state.leftSeconds >= 0;
  // The long wording with the whole path, then the file name alone, then
  // terse numbers, then without the frame count and the speed: where the
  // flight stands and the time left go last.
  struct Wording {
    bool fullName, compact, withFrames, withSpeed;
  };
  for (Wording w : {Wording{true, false, true, true}, Wording{false, false, true, true},
                    Wording{false, true, true, true}, Wording{false, true, false, true},
                    Wording{false, true, false, false}}) {
    std::string line = w.compact ? "recording " : "flyover: recording ";
    line += (w.fullName ? full : base) + ": ";
    std::vector<std::string> parts;
    if (state.flight) {
      parts.push_back(w.compact ? format("%.1f/%.1f s", state.playedSeconds, state.lengthSeconds)
                                : format("%.1f s of %.1f s of flight", state.playedSeconds, state.lengthSeconds));
    }
    if (w.withFrames) parts.push_back(frames);
    if (w.withSpeed) parts.push_back(format(w.compact ? "%.1fx" : "%.1fx real time", state.speed));
    if (left) parts.push_back(format("%.0f s left", state.leftSeconds));
    for (size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
    if (line.size() <= room) return line;
  }
  // Narrower still: the numbers alone, the file name before them while it
  // fits whole.
  std::vector<std::string> numbers;
  if (state.flight) numbers.push_back(format("%.1f/%.1f s", state.playedSeconds, state.lengthSeconds));
  if (left) numbers.push_back(format("%.0f s left", state.leftSeconds));
  if (numbers.empty()) numbers.push_back(frames);
  std::string both = numbers.size() > 1 ? numbers[0] + ", " + numbers[1] : numbers[0];
  for (const std::string& line : {base + ": " + both, both}) {
    if (line.size() <= room) return line;
  }
  return numbers[0].substr(0, room);
}

namespace {

// "frame-" and at least six digits, then ".png" (or ".png.part", a frame
// whose run was killed while writing it).
bool IsFrameFileName(const std::string& name) {
  const std::string prefix = "frame-";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t digits = 0;
  while (prefix.size() + digits < name.size() && std::isdigit(static_cast<unsigned char>(name[prefix.size() + digits]))) {
    ++digits;
  }
  std::string rest = name.substr(prefix.size() + digits);
  return digits >= 6 && (rest == ".png" || rest == ".png.part");
}

uint64_t FileBytes(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class PngFrames final : public Backend {
 public:
  explicit PngFrames(std::string directory) : directory_(std::move(directory)), progress_(directory_) {}

  bool Present(const ScanFrame& frame) override {
    if (!frame.planar) return true;
    if (frames_ == 0 && !RemoveEarlierFrames()) return false;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frames_));
    std::string error;
    std::string path = (fs::path(directory_) / name).string();
    if (!WritePalettePng(path, frame.width, frame.height, frame.pixels, frame.dac, error)) {
      progress_.Clear();
      std::fprintf(stderr, "flyover: capture failed: %s\n", error.c_str());
      return false;
    }
    ++frames_;
    bytes_ += FileBytes(path);
    progress_.Frame(frames_, frame.refreshHz);
    return true;
  }

  bool Finish() override {
    if (frames_ > 0) progress_.Done(frames_, directory_, bytes_);
    return true;
  }

 private:
  // A frame directory holds one recording: the frames of an earlier one
  // would stand beyond this one's last frame as if they belonged to it.
  // They go when this recording has its first frame, so a run that never
  // reaches the graphics leaves them be. Only our own file names are
  // touched; anything else in the directory stays.
  bool RemoveEarlierFrames() {
    std::error_code ec;
    std::vector<fs::path> earlier;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
      if (IsFrameFileName(it->path().filename().string())) earlier.push_back(it->path());
    }
    for (const fs::path& path : earlier) {
      if (!ec) fs::remove(path, ec);
    }
    if (ec) {
      std::fprintf(stderr, "flyover: capture failed: cannot remove the frames of an earlier recording from %s: %s\n",
                   directory_.c_str(), ec.message().c_str());
      return false;
    }
    return true;
  }

  std::string directory_;
  uint64_t frames_ = 0;
  uint64_t bytes_ = 0;
  Progress progress_;
};

// How the picture of a frame is laid out in a video.
enum class Layout {
  // Each pixel a block of 2 columns by 2 rows (1 row for 400 lines and
  // more): under 4:2:0 every pixel of a 200-line frame keeps its own chroma,
  // edges stay sharp, and the aspect ratio in the file makes it 4:3.
  Blocks,
  // One video pixel per pixel, 4:3 by the aspect ratio in the file.
  Native,
  // Square pixels of a 4:3 picture as wide as the frame (GIF has no aspect
  // ratio that players honour); rows are repeated unevenly.
  Square,
};

struct VideoFormat {
  const char* extension;
  const char* muxer;
  Layout layout;
  std::string pixelFormat;          // the scaler's output: its options and format filter
  std::string tail;                 // filters after the aspect ratio is set
  std::vector<std::string> codec;   // encoder arguments
  std::vector<std::string> tallCodec;  // for frames of 400 lines and more, where they differ
};

// Each chosen by measuring the shipped flight (bench/recording.sh); the
// figures are in docs/performance.md.
const std::vector<VideoFormat>& VideoFormats() {
  // 4:2:0, as browsers play it, converted by the scaler itself: at 2 x 2
  // blocks its chroma plane has one sample per frame pixel, taken as is.
  const std::string yuv = ":out_color_matrix=bt601:out_range=tv,format=yuv420p";
  auto h264 = [](const char* params, const char* crf) -> std::vector<std::string> {
    return {"-c:v", "libx264", "-preset", "veryfast", "-x264-params", params, "-crf", crf,
            "-colorspace", "smpte170m", "-color_range", "tv", "-movflags", "+faststart"};
  };
  static const std::vector<VideoFormat> formats = {
      // veryfast with the cheapest motion search and no partitions of the
      // macroblocks: nearly veryfast's size at about superfast's cost.
      // Tuned for fidelity to the pixels rather than for the eye (no
      // psychovisual optimisation, no adaptive quantisation), so that the
      // light and dark greens of the grass keep their contrast: every
      // sampled frame of the shipped flight within 3.7 on average and 24 at
      // the 99th percentile of its pixels (worst channel, block centres), in
      // 45 MB; the sky stays unbanded.
      // At 400 lines two lines share each chroma sample, which no quality
      // within the size makes up for: those keep the settings tuned for the
      // eye that fit in it.
      {".mp4", "mp4", Layout::Blocks, yuv, "", h264("subme=1:me=dia:partitions=none:psy=0:aq-mode=0", "19.5"),
       h264("subme=1:me=dia:partitions=none", "22")},
      // Lossless RGB at the frame's own size: the exact colours, to edit or
      // to keep; larger than the others.
      {".mkv", "matroska", Layout::Native, "", "",
       {"-c:v", "libx264rgb", "-preset", "superfast", "-qp", "0"}, {}},
      // VP9's good-quality modes take many times the flight's length here;
      // the real-time mode at its fastest speed keeps up.
      {".webm", "webm", Layout::Blocks, yuv, "",
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-crf", "40", "-b:v", "0",
        "-colorspace", "smpte170m", "-color_range", "tv"}, {}},
      // A quarter of the frames (17.5 a second of the 70), each with its own
      // palette: a frame has at most 256 colours, so the palette holds them
      // exactly. Every second frame took twice the time for twice the size.
      {".gif", "gif", Layout::Square, "",
       ",split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];[b][p]paletteuse=new=1:dither=none",
       {}, {}},
  };
  return formats;
}

// The video's picture size and sample aspect ratio for frames of
// `width` x `height`.
struct Picture {
  int width = 0, height = 0;
  uint32_t sarX = 1, sarY = 1;
};

Picture PictureFor(Layout layout, int width, int height, const Config& config) {
  Picture p;
  if (config.videoWidth != 0) {
    p.width = config.videoWidth;
    p.height = config.videoHeight;
  } else if (layout == Layout::Blocks) {
    p.width = 2 * width;
    p.height = height < 400 ? 2 * height : height;
  } else if (layout == Layout::Native) {
    p.width = width;
    p.height = height;
  } else {
    p.width = width;
    p.height = (width * 3 / 4 + 1) & ~1;
  }
  // The pixel shape on a 4:3 screen is the inverse of its pixels per unit.
  PixelsPerUnit(p.width, p.height, p.sarY, p.sarX);
  return p;
}

bool FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

class Video final : public Backend {
 public:
  Video(std::string target, const VideoFormat& format, const Config& config)
      : target_(std::move(target)), format_(format), config_(config), progress_(target_) {
    partial_ = target_ + ".part";
  }

  ~Video() override { Abandon(); }

  bool Present(const ScanFrame& frame) override {
    if (!frame.planar) return true;
    if (pid_ < 0 && !Launch(frame)) {
      failed_ = true;
      return false;
    }
    Convert(frame);
    if (!WriteAll(rgb_.data(), rgb_.size())) {
      int err = errno;
      progress_.Clear();
      std::fprintf(stderr, "flyover: recording to %s failed: %s\n", target_.c_str(),
                   err == EPIPE ? "ffmpeg stopped reading (see its message above)" : std::strerror(err));
      Abandon();
      failed_ = true;
      return false;
    }
    ++frames_;
    progress_.Frame(frames_, rate_);
    return true;
  }

  bool Finish() override {
    progress_.Clear();
    // The failure has been reported where it happened.
    if (failed_) return false;
    if (pid_ < 0) {
      // Nothing in graphics was shown: no empty video is left behind.
      std::fprintf(stderr, "flyover: nothing to record: %s was not written\n", target_.c_str());
      return true;
    }
    ::close(pipe_);
    pipe_ = -1;
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    pid_ = -1;
    if (waited < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "flyover: ffmpeg could not complete %s (%s %d)\n", target_.c_str(),
                   WIFSIGNALED(status) ? "signal" : "exit status",
                   WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
      ::unlink(partial_.c_str());
      return false;
    }
    if (std::rename(partial_.c_str(), target_.c_str()) != 0) {
      std::fprintf(stderr, "flyover: cannot rename %s to %s: %s\n", partial_.c_str(), target_.c_str(),
                   std::strerror(errno));
      ::unlink(partial_.c_str());
      return false;
    }
    progress_.Done(frames_, target_, FileBytes(target_));
    return true;
  }

 private:
  // Starts ffmpeg for frames of this size and rate; later frames are scaled
  // to it if the mode changes (the video has one size).
  bool Launch(const ScanFrame& frame) {
    width_ = frame.width;
    height_ = frame.height;
    rate_ = frame.refreshHz;
    std::string size = std::to_string(width_) + "x" + std::to_string(height_);
    Picture picture = PictureFor(format_.layout, width_, height_, config_);
    std::string filter = "scale=" + std::to_string(picture.width) + ":" + std::to_string(picture.height) +
                         ":flags=neighbor" + format_.pixelFormat + ",setsar=" + std::to_string(picture.sarX) + "/" +
                         std::to_string(picture.sarY) + format_.tail;
    // Frames 0, 4, 8, ... keeping their times (an fps filter would round
    // to its own choice of frame).
    if (format_.layout == Layout::Square) filter = "select=not(mod(n\\,4))," + filter;
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-y",
                                     "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", size,
                                     "-framerate", std::to_string(rate_), "-i", "pipe:0", "-vf", filter};
    const std::vector<std::string>& codec =
        height_ >= 400 && !format_.tallCodec.empty() ? format_.tallCodec : format_.codec;
    args.insert(args.end(), codec.begin(), codec.end());
    // Through the file protocol, by its absolute path: a name that begins
    // with '-' or holds a ':' is then neither an option nor a protocol.
    // The muxer is named, since ".part" says nothing of the format.
    std::error_code ec;
    fs::path output = fs::absolute(partial_, ec);
    if (ec) output = partial_;
    args.insert(args.end(), {"-f", format_.muxer, "file:" + output.string()});

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      std::fprintf(stderr, "flyover: cannot record to %s: %s\n", target_.c_str(), std::strerror(errno));
      return false;
    }
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // Standard output is the program's console; ffmpeg keeps off it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // ffmpeg gets a process group of its own: Ctrl+C at the terminal (or a
    // signal to our group) stops the program, which then finishes the video
    // cleanly, instead of killing the encoder under it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "ffmpeg", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      std::fprintf(stderr, "flyover: cannot start ffmpeg to record %s: %s\n", target_.c_str(), std::strerror(rc));
      return false;
    }
    pid_ = pid;
    pipe_ = fds[1];
    rgb_.resize(static_cast<size_t>(width_) * height_ * 3);
    return true;
  }

  void Convert(const ScanFrame& frame) {
    if (frame.width == width_ && frame.height == height_) {
      IndexedToRgb24(frame.pixels, rgb_.size() / 3, frame.dac, rgb_.data());
      return;
    }
    uint8_t colours[256][3];
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) colours[i][c] = DacTo8Bit(frame.dac[i * 3 + c]);
    }
    uint8_t* out = rgb_.data();
    for (int y = 0; y < height_; ++y) {
      int sy = frame.height == height_ ? y : y * frame.height / height_;
      const uint8_t* row = frame.pixels + static_cast<size_t>(sy) * frame.width;
      for (int x = 0; x < width_; ++x) {
        int sx = frame.width == width_ ? x : x * frame.width / width_;
        std::memcpy(out, colours[row[sx]], 3);
        out += 3;
      }
    }
  }

  bool WriteAll(const uint8_t* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(pipe_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Stops ffmpeg and removes what it wrote: a failed recording leaves no
  // half video behind.
  void Abandon() {
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
    if (pid_ >= 0) {
      ::kill(pid_, SIGTERM);
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      ::unlink(partial_.c_str());
    }
  }

  std::string target_;
  std::string partial_;
  VideoFormat format_;
  Config config_;
  pid_t pid_ = -1;
  int pipe_ = -1;
  int width_ = 0, height_ = 0;
  uint32_t rate_ = 70;
  uint64_t frames_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> rgb_;
  Progress progress_;
};

}  // namespace

std::unique_ptr<Backend> OpenCapture(const std::string& target, std::string& error) {
  bool video = std::any_of(VideoFormats().begin(), VideoFormats().end(),
                           [&](const VideoFormat& f) { return EndsWith(target, f.extension); });
  std::error_code ec;
  if ((video || EndsWith(target, ".sha256")) && fs::is_directory(target, ec)) {
    // Found now, not at the rename after the whole flight.
    error = "cannot record to " + target + ": it is a directory (end a directory for PNG frames with '/')";
    return nullptr;
  }
  if (EndsWith(target, ".sha256")) return OpenFrameHashFile(target, error);
  for (const VideoFormat& format : VideoFormats()) {
    if (!EndsWith(target, format.extension)) continue;
    if (!FindOnPath("ffmpeg")) {
      error = "cannot record to " + target + ": the ffmpeg program is not installed (or not on PATH)";
      return nullptr;
    }
    fs::path parent = fs::path(target).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
      error = "cannot record to " + target + ": directory " + parent.string() + " does not exist";
      return nullptr;
    }
    // A failed write to the pipe must be an error result, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    return std::make_unique<Video>(target, format, ActiveConfig());
  }
  if (EndsWith(target, "/")) {
    fs::create_directories(target, ec);
    if (ec) {
      error = "cannot create the capture directory " + target + ": " + ec.message();
      return nullptr;
    }
  } else if (!fs::is_directory(target, ec)) {
    error = "capture target " + target +
            " is neither an existing directory nor a .mp4, .mkv, .webm, .gif or .sha256 file (end a new directory with '/')";
    return nullptr;
  }
  if (::access(target.c_str(), W_OK) != 0) {
    error = "cannot write into the capture directory " + target + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PngFrames>(target);
}

}  // namespace softpc::host
