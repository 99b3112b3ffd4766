// Running flyover200 / flyover400 end to end: each test copies a program
// into a fresh directory with data files of its own (so nothing beside the
// build is found), runs it with a PNG capture and scripted input, and gets
// back the exit code, standard output and error, and the recorded frames.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <functional>
#include <sstream>

#include "screen/png_decode.h"
#include "support/installed_data.h"

namespace e2e {

namespace fs = std::filesystem;
using testing_screen::IndexedPng;
using testing_screen::ReadIndexedPng;

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

// A path over the small test map: a slow straight flight, banking a little.
inline std::string FlightPath(int frames) {
  std::string s;
  for (int i = 0; i < frames; ++i) {
    s += Le32((100 << 16) + i * 8000);  // PosX
    s += Le32(300 << 16);                // PosY
    s += Le32(0);                        // Heading: along increasing x
    s += Le32(120 << 16);                // EyeHeight
    s += Le32(i % 2 == 0 ? 0 : 65536);   // TurnRate
    s += Le32(60 << 16);                 // HorizonDelta
  }
  return s;
}

inline std::string Map(uint16_t width, uint16_t height, int rows, uint8_t (*cell)(int x, int y)) {
  std::string s;
  s += static_cast<char>(width & 0xFF);
  s += static_cast<char>(width >> 8);
  s += static_cast<char>(height & 0xFF);
  s += static_cast<char>(height >> 8);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) s += static_cast<char>(cell(x, y));
  }
  return s;
}

struct Outcome {
  int exitCode = -1;
  long maxRssKb = 0;  // peak resident memory of the run
  std::string out, err;
  fs::path dir;
  std::vector<fs::path> Frames() const {
    std::vector<fs::path> frames;
    if (!fs::exists(dir / "cap")) return frames;
    for (auto& e : fs::directory_iterator(dir / "cap")) {
      if (e.path().extension() == ".png") frames.push_back(e.path());
    }
    std::sort(frames.begin(), frames.end());
    return frames;
  }
};

// Exit code of a child that could not give up root (no setuid allowed).
constexpr int CannotDropPrivileges = 125;

struct ProgramTest : ::testing::Test {
  fs::path dir;
  // When set, the program runs as this user and group (and the test
  // directory is handed to them): file permissions then apply under root.
  std::optional<std::pair<uid_t, gid_t>> runAs;
  // When set, the program is started as this command instead of a copy in
  // the test directory: a path, or a bare name looked up along PATH; it is
  // also the program's argv[0]. `workDir` is its current directory.
  std::string command;
  fs::path workDir;
  // Standard error on a pseudo-terminal instead of a file (Outcome::err gets
  // what the terminal received); signalAfterMs and whileRunning are not
  // available then.
  bool stderrOnTerminal = false;
  // The terminal's size in columns (0: the size is not set, as on a fresh
  // pseudo-terminal).
  unsigned short terminalColumns = 0;
  // What Start sends after signalAfterMs.
  int stopSignal = SIGTERM;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("skarvale-e2e-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
    runAs.reset();
    command.clear();
    workDir.clear();
  }

  // Makes later runs those of a user without privileges: the user running
  // the tests, or "nobody" under root. False (with `why`) where impossible.
  bool RunUnprivileged(std::string& why) {
    if (geteuid() != 0) return true;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
      why = "running as root and there is no user \"nobody\" to drop to";
      return false;
    }
    runAs = std::make_pair(nobody->pw_uid, nobody->pw_gid);
    std::error_code ignored;
    if (chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      why = "cannot hand the test directory to \"nobody\"";
      return false;
    }
    for (auto& e : fs::recursive_directory_iterator(dir, ignored)) {
      if (lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
    }
    return true;
  }

  // The standard data set: a 256 x 256 landscape with valleys, its colours,
  // the generated font, and a path of `frames` records.
  void StandardData(int frames) {
    Write(dir / "landtop.bm", Map(1024, 1024, 1024, [](int x, int y) { return uint8_t(((x * 3) ^ (y * 5)) % 90); }));
    // Colours 101..250: nothing in the landscape has the text colour 100.
    Write(dir / "landgnd.bm", Map(1024, 1024, 1024, [](int x, int y) { return uint8_t(101 + (x / 8 + y / 8) % 150); }));
    fs::copy_file(FONT_PATH, dir / "roman-2.fnt");
    Write(dir / "Flight1.Vox", FlightPath(frames));
  }

  // Starts the program and waits for its end; with `signalAfterMs` > 0 it is
  // sent `stopSignal` then; `whileRunning`, when given, is called with its pid.
  Outcome Start(const char* program, std::vector<std::string> args, std::map<std::string, std::string> env,
            const std::string& input = "", int signalAfterMs = 0,
            const std::function<void(pid_t)>& whileRunning = {}) {
    fs::path exe = dir / fs::path(program).filename();
    if (command.empty() && !fs::exists(exe)) fs::copy_file(program, exe);
    std::string exeName = command.empty() ? exe.string() : command;
    fs::path cwd = workDir.empty() ? dir : workDir;
    if (!input.empty()) {
      Write(dir / "input.txt", input);
      env["FLYOVER_INPUT"] = (dir / "input.txt").string();
    }
    if (!env.count("FLYOVER_CAPTURE")) env["FLYOVER_CAPTURE"] = (dir / "cap").string() + "/";
    Outcome run;
    run.dir = dir;
    int terminal = -1;
    if (stderrOnTerminal) {
      terminal = posix_openpt(O_RDWR | O_NOCTTY);
      if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
      }
      struct winsize size{};
      size.ws_row = 24;
      size.ws_col = terminalColumns;
      if (terminalColumns != 0 && ioctl(terminal, TIOCSWINSZ, &size) != 0) {
        ADD_FAILURE() << "cannot set the pseudo-terminal's size";
        return run;
      }
    }
    pid_t pid = fork();
    if (pid == 0) {
      if (runAs && (setgroups(0, nullptr) != 0 || setgid(runAs->second) != 0 || setuid(runAs->first) != 0)) {
        _exit(CannotDropPrivileges);
      }
      if (chdir(cwd.c_str()) != 0) _exit(127);
      for (const char* v : {"FLYOVER_DISPLAY", "FLYOVER_CAPTURE", "FLYOVER_CLOCK", "FLYOVER_INPUT", "FLYOVER_XMS_KB",
                            "FLYOVER_XMS", "FLYOVER_MOUSE", "FLYOVER_HEAP_BYTES", "FLYOVER_CPU", "FLYOVER_V86",
                            "FLYOVER_VGA", "FLYOVER_VIDEO_SIZE", "FLYOVER_FLIGHT", "DISPLAY", "WAYLAND_DISPLAY"}) {
        unsetenv(v);
      }
      // An empty value leaves the variable unset (no capture, say).
      for (auto& [k, v] : env) {
        if (v.empty()) {
          unsetenv(k.c_str());
        } else {
          setenv(k.c_str(), v.c_str(), 1);
        }
      }
      if (!freopen((dir / "stdout.txt").c_str(), "w", stdout) || !freopen((dir / "stderr.txt").c_str(), "w", stderr)) _exit(127);
      if (terminal >= 0) {
        int secondary = open(ptsname(terminal), O_RDWR | O_NOCTTY);
        if (secondary < 0 || dup2(secondary, STDERR_FILENO) < 0) _exit(127);
        close(secondary);
        close(terminal);
      }
      std::vector<char*> argv;
      argv.push_back(exeName.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(exeName.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    std::string fromTerminal;
    if (terminal >= 0) {
      // Until the program's side closes (EIO): the program then has ended.
      char buffer[4096];
      ssize_t n;
      while ((n = read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) fromTerminal.append(buffer, static_cast<size_t>(n));
      }
      close(terminal);
    }
    if (signalAfterMs > 0) {
      usleep(static_cast<useconds_t>(signalAfterMs) * 1000);
      kill(pid, stopSignal);
    }
    if (whileRunning) whileRunning(pid);
    struct rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.maxRssKb = usage.ru_maxrss;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadAll(dir / "stdout.txt");
    run.err = stderrOnTerminal ? fromTerminal : ReadAll(dir / "stderr.txt");
    return run;
  }
};

// The last 89 frames belong to the closing sequence: its first retrace still
// shows the loop's last page, then page 1 alone, 30 flash steps and the
// first 56 drop steps (a change made after a retrace shows at the next one,
// and the 57th drop step is followed at once by text mode).
constexpr int ClosingFrames = 89;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

}  // namespace e2e
