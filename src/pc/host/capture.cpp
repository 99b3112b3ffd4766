// Recording of the graphics phase: every frame scanned out while a planar
// mode is set, either as numbered indexed PNGs in a directory or as a video
// made by the ffmpeg program, fed raw RGB frames through a pipe. ffmpeg is
// started without a shell; its output appears under the final name only
// when it finished well. A write that fails is reported and stops the run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pc/host/backend.h"

extern char** environ;

namespace pc::host {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Progress on a terminal only: a log file or a test gets no carriage returns.
class Progress {
 public:
  Progress() : terminal_(isatty(STDERR_FILENO) != 0) {}
  void Frame(uint64_t frames, uint32_t hz, const std::string& target) {
    if (!terminal_ || frames % 35 != 0) return;
    double seconds = hz ? static_cast<double>(frames) / hz : 0.0;
    std::fprintf(stderr, "\rflyover: recording %s: %llu frames, %.1f s", target.c_str(),
                 static_cast<unsigned long long>(frames), seconds);
    shown_ = true;
  }
  void End() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
  }

 private:
  bool terminal_;
  bool shown_ = false;
};

class PngFrames final : public Backend {
 public:
  explicit PngFrames(std::string directory) : directory_(std::move(directory)) {}

  bool Present(const ScanFrame& frame) override {
    if (!frame.planar) return true;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frames_));
    std::string error;
    if (!WritePalettePng((fs::path(directory_) / name).string(), frame.width, frame.height, frame.pixels, frame.dac,
                         error)) {
      progress_.End();
      std::fprintf(stderr, "flyover: capture failed: %s\n", error.c_str());
      return false;
    }
    ++frames_;
    progress_.Frame(frames_, frame.refreshHz, directory_);
    return true;
  }

  bool Finish() override {
    progress_.End();
    return true;
  }

 private:
  std::string directory_;
  uint64_t frames_ = 0;
  Progress progress_;
};

struct VideoFormat {
  const char* extension;
  const char* muxer;
  std::vector<std::string> codec;  // encoder arguments
  bool halfRate;                   // GIF: 35 frames per second of the 70
};

const std::vector<VideoFormat>& VideoFormats() {
  static const std::vector<VideoFormat> formats = {
      // Single pixels of the 320-wide picture stay crisp at this quality.
      // ultrafast: at 1600 x 1200 and 70 frames a second the encoder is most of
      // a recording's cost; the blocks of a scaled-up picture stay crisp anyway.
      {".mp4", "mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p",
                       "-movflags", "+faststart"}, false},
      {".mkv", "matroska", {"-c:v", "ffv1", "-level", "3"}, false},
      {".webm", "webm", {"-c:v", "libvpx-vp9", "-crf", "20", "-b:v", "0", "-deadline", "good", "-cpu-used", "4",
                         "-row-mt", "1", "-pix_fmt", "yuv420p"}, false},
      {".gif", "gif", {}, true},
  };
  return formats;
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
  Video(std::string target, const VideoFormat& format) : target_(std::move(target)), format_(format) {
    partial_ = target_ + ".part";
  }

  ~Video() override { Abandon(); }

  bool Present(const ScanFrame& frame) override {
    if (!frame.planar) return true;
    if (pid_ < 0 && !Launch(frame)) return false;
    Convert(frame);
    if (!WriteAll(rgb_.data(), rgb_.size())) {
      int err = errno;
      progress_.End();
      std::fprintf(stderr, "flyover: recording to %s failed: %s\n", target_.c_str(),
                   err == EPIPE ? "ffmpeg stopped reading (see its message above)" : std::strerror(err));
      Abandon();
      return false;
    }
    ++frames_;
    progress_.Frame(frames_, rate_, target_);
    return true;
  }

  bool Finish() override {
    progress_.End();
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
    std::fprintf(stderr, "flyover: recorded %llu frames to %s\n", static_cast<unsigned long long>(frames_),
                 target_.c_str());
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
    // Nearest-neighbour to a 4:3 picture of 1600 x 1200: 5 x 6 for 320 x 200.
    std::string scale = "scale=1600:1200:flags=neighbor";
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-y",
                                     "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", size,
                                     "-framerate", std::to_string(rate_), "-i", "pipe:0"};
    if (format_.halfRate) {
      args.insert(args.end(), {"-vf", "fps=" + std::to_string(rate_ / 2) + "," + scale +
                                           ",split[a][b];[a]palettegen=stats_mode=single[p];"
                                           "[b][p]paletteuse=new=1:dither=none"});
    } else {
      args.insert(args.end(), {"-vf", scale});
    }
    args.insert(args.end(), format_.codec.begin(), format_.codec.end());
    args.insert(args.end(), {"-f", format_.muxer, partial_});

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
  pid_t pid_ = -1;
  int pipe_ = -1;
  int width_ = 0, height_ = 0;
  uint32_t rate_ = 70;
  uint64_t frames_ = 0;
  std::vector<uint8_t> rgb_;
  Progress progress_;
};

}  // namespace

std::unique_ptr<Backend> OpenCapture(const std::string& target, std::string& error) {
  if (EndsWith(target, ".sha256")) return OpenFrameHashFile(target, error);
  for (const VideoFormat& format : VideoFormats()) {
    if (!EndsWith(target, format.extension)) continue;
    if (!FindOnPath("ffmpeg")) {
      error = "cannot record to " + target + ": the ffmpeg program is not installed (or not on PATH)";
      return nullptr;
    }
    fs::path parent = fs::path(target).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
      error = "cannot record to " + target + ": directory " + parent.string() + " does not exist";
      return nullptr;
    }
    // A failed write to the pipe must be an error result, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    return std::make_unique<Video>(target, format);
  }
  std::error_code ec;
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

}  // namespace pc::host
