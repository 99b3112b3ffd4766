// Running the DOS programs in DOSBox for the tests. A test gets a fresh
// folder that DOSBox mounts as C:, puts the program and data files into it,
// and runs a command there: without a window (SDL's dummy driver), with the
// program's output redirected to a file and its exit code recovered by a
// batch file (DOSBox 0.74 has no %ERRORLEVEL%), or in a window on a virtual X
// display, where xdotool presses keys and DOSBox's Ctrl+F5 takes screenshots.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "screen/png_decode.h"

namespace dostest {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs argv, waits for it (killing it after `timeoutSeconds`); its output
// goes to `log`. Returns the exit code, or -1 when it had to be killed.
inline int RunCommand(const std::vector<std::string>& argv, const fs::path& log, int timeoutSeconds,
                      const std::vector<std::string>& env = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct DosRun {
  bool finished = false;  // DOSBox ended by itself within the time
  int exitCode = -1;      // the program's, from the batch file
  std::string out;        // its redirected output, CR LF made LF
};

class DosBox {
 public:
  explicit DosBox(fs::path dir) : dir_(std::move(dir)) {
    fs::remove_all(dir_);
    fs::create_directories(Drive());
    fs::create_directories(Captures());
    // IF ERRORLEVEL n is true for n and above: n and not n + 1 is the code.
    // Each line appends, since the shell opens a redirection even when the
    // IF is false.
    std::string batch = "@ECHO OFF\r\n";
    for (int n = 0; n < 256; ++n) {
      batch += "IF ERRORLEVEL " + std::to_string(n) + " IF NOT ERRORLEVEL " + std::to_string(n + 1) + " ECHO " +
               std::to_string(n) + ">>C:\\RC.TXT\r\n";
    }
    WriteFile(Drive() / "RC.BAT", batch);
  }

  fs::path Drive() const { return dir_ / "c"; }
  fs::path Captures() const { return dir_ / "cap"; }

  // DOSBox's settings, then `commands` in its autoexec section.
  void WriteConfig(const std::vector<std::string>& commands, const std::string& cycles = "max") const {
    std::string conf =
        "[sdl]\noutput=surface\nusescancodes=true\n"
        "[dosbox]\nmachine=svga_s3\nmemsize=16\ncaptures=" + Captures().string() + "\n"
        "[render]\nframeskip=0\nscaler=none\naspect=false\n"
        "[cpu]\ncore=auto\ncycles=" + cycles + "\n"
        "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
        "[dos]\nxms=true\nems=false\n"
        "[autoexec]\nmount c \"" + Drive().string() + "\"\nc:\n";
    for (const std::string& c : commands) conf += c + "\n";
    conf += "exit\n";
    WriteFile(dir_ / "dosbox.conf", conf);
  }

  // Runs `command` (a program and its arguments) without a window, with
  // `set` lines (SET NAME=VALUE) before it.
  DosRun Run(const std::string& command, int timeoutSeconds = 60, const std::vector<std::string>& set = {}) const {
    fs::remove(Drive() / "OUT.TXT");
    fs::remove(Drive() / "RC.TXT");
    std::vector<std::string> commands = set;
    commands.push_back(command + " > OUT.TXT");
    commands.push_back("CALL RC.BAT");
    DosRun run;
    run.finished = RunCommands(commands, timeoutSeconds);
    for (char c : ReadFile(Drive() / "OUT.TXT")) {
      if (c != '\r') run.out.push_back(c);
    }
    const std::string rc = ReadFile(Drive() / "RC.TXT");
    if (!rc.empty()) run.exitCode = std::stoi(rc);
    return run;
  }

  // Runs `commands` as they are (redirect and CALL RC.BAT as needed)
  // without a window; true when DOSBox ended by itself.
  bool RunCommands(const std::vector<std::string>& commands, int timeoutSeconds = 60) const {
    WriteConfig(commands);
    return RunCommand({"dosbox", "-conf", (dir_ / "dosbox.conf").string(), "-noconsole"}, dir_ / "dosbox.log",
                      timeoutSeconds, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}) >= 0;
  }

  // Whether DOSBox can start here at all (a machine without it skips).
  static bool Available() { return system("command -v dosbox >/dev/null 2>&1") == 0; }

 private:
  fs::path dir_;
};

// A virtual X display for DOSBox's window: Xvfb without resets (DOSBox could
// not reconnect after the keymap tool disconnects), and a keymap without the
// SwitchScreen actions that would eat Ctrl+Alt+F-keys.
class VirtualDisplay {
 public:
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // False (with `why`) when no display could be made.
  bool Start(const fs::path& workDir, std::string& why) {
    for (int n = 91; n < 120 && pid_ <= 0; ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      name_ = ":" + std::to_string(n);
      pid_ = fork();
      if (pid_ == 0) {
        if (!freopen((workDir / "xvfb.log").c_str(), "w", stderr)) _exit(127);
        execlp("Xvfb", "Xvfb", name_.c_str(), "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int i = 0; i < 100; ++i) {
        if (Shell("xdpyinfo -display " + name_ + " >/dev/null 2>&1") == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (Shell("xdpyinfo -display " + name_ + " >/dev/null 2>&1") != 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
    if (pid_ <= 0) {
      why = "Xvfb could not start";
      return false;
    }
    const std::string keymap = (workDir / "keymap.xkb").string();
    if (Shell("xkbcomp " + name_ + " " + keymap + " 2>/dev/null && sed -i 's/action= *SwitchScreen([^)]*)/action= NoAction()/g' " +
              keymap + " && xkbcomp " + keymap + " " + name_ + " 2>/dev/null") != 0) {
      why = "the virtual display's keymap could not be set";
      return false;
    }
    return true;
  }

  const std::string& Name() const { return name_; }

  // A shell command with DISPLAY set to this display.
  int Shell(const std::string& command) const {
    return system(("DISPLAY=" + name_ + " " + command).c_str());
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// DOSBox in a window on the virtual display, driven by xdotool.
class Window {
 public:
  Window(const VirtualDisplay& display, const DosBox& dosbox) : display_(display), dosbox_(dosbox) {}
  ~Window() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts `command` (output redirected to OUT.TXT, exit code to RC.TXT)
  // at DOSBox speed `cycles`; true once its window has the focus.
  bool Start(const std::string& command, const std::string& cycles = "max", const std::vector<std::string>& set = {}) {
    std::vector<std::string> commands = set;
    commands.push_back(command + " > OUT.TXT");
    commands.push_back("CALL RC.BAT");
    dosbox_.WriteConfig(commands, cycles);
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", display_.Name().c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
      const std::string conf = (dosbox_.Drive().parent_path() / "dosbox.conf").string();
      execlp("dosbox", "dosbox", "-conf", conf.c_str(), "-noconsole", static_cast<char*>(nullptr));
      _exit(127);
    }
    return display_.Shell("timeout 10 xdotool search --sync --name DOSBox windowfocus --sync >/dev/null 2>&1") == 0;
  }

  // DOSBox reads the keyboard once a frame: a key is held long enough to
  // be seen going down and up.
  void KeyDown(const std::string& key) { display_.Shell("xdotool keydown " + key); }
  void KeyUp(const std::string& key) { display_.Shell("xdotool keyup " + key); }
  void Press(const std::string& key) {
    KeyDown(key);
    Sleep(150);
    KeyUp(key);
  }

  // Ctrl+F5, then the new PNG in the capture folder once it is complete.
  testing_screen::IndexedPng Screenshot() {
    const size_t before = Pictures().size();
    Press("ctrl+F5");
    for (int i = 0; i < 100; ++i) {
      auto pictures = Pictures();
      if (pictures.size() > before) {
        Sleep(200);
        return testing_screen::ReadIndexedPng(pictures.back().string());
      }
      Sleep(50);
    }
    return {};
  }

  // True when DOSBox ended by itself within `seconds`.
  bool WaitForEnd(int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      Sleep(50);
    }
    return false;
  }

  static void Sleep(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

 private:
  std::vector<fs::path> Pictures() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dosbox_.Captures())) {
      if (e.path().extension() == ".png") found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  const VirtualDisplay& display_;
  const DosBox& dosbox_;
  pid_t pid_ = -1;
};

}  // namespace dostest
