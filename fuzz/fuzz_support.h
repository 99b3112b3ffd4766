// Shared by the fuzz targets: a machine booted headless on virtual time
// whose program stops come back as a ProgramStopped exception, a private
// scratch directory for the files an input becomes, and the clean-up of the
// files a stopped program left open (a real stop ends the process instead).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "softpc/machine.h"

namespace fuzzing {

[[noreturn]] inline void ThrowStop(int exitCode) { throw softpc::ProgramStopped{exitCode}; }

inline std::set<int> OpenDescriptors() {
  std::set<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') fds.insert(atoi(entry->d_name));
    }
    closedir(dir);
  }
  return fds;
}

// Process-wide state made once: the scratch directory (removed at exit), the
// descriptors that belong to the fuzzer, and the console mirror sent away
// from the terminal (the fuzzer reports on standard error).
struct Harness {
  std::string dir;
  std::set<int> baseFds;

  static Harness& Get() {
    static Harness harness;
    return harness;
  }

  // Boots a fresh machine whose program runs from the scratch directory.
  void Boot(softpc::Config config = {}, const std::string& program = "flyover200") {
    config.display = softpc::DisplayKind::None;
    config.clock = softpc::ClockKind::Virtual;
    softpc::SetStopHook(ThrowStop);
    softpc::SetProgramFile(dir + "/" + program);
    softpc::Boot(config, {dir + "/" + program});
  }

  // A program stopped in the middle of reading: close the files it left
  // open, which are all in the scratch directory (the sanitizers' own pipes
  // opened meanwhile stay).
  void CloseLeftovers() {
    for (int fd : OpenDescriptors()) {
      if (baseFds.count(fd)) continue;
      char target[4096];
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::string_view(target).starts_with(dir + "/")) close(fd);
    }
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  void WriteFile(const std::string& name, const uint8_t* data, size_t size) const {
    FILE* f = fopen(Path(name).c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
  }

  void RemoveFile(const std::string& name) const { unlink(Path(name).c_str()); }

 private:
  Harness() {
    char pattern[] = "/tmp/skarvale-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    dir = std::filesystem::canonical(pattern).string();
    // The working directory stays the fuzzer's: it reads its corpus through
    // relative paths. Data files are found beside the program instead.
    if (!getenv("SKARVALE_FUZZ_CONSOLE")) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      close(null);
    }
    baseFds = OpenDescriptors();
  }
  ~Harness() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Runs `body`; a program stop is a normal outcome for any input. Returns the
// exit code, or -1 when the body returned.
template <typename F>
int RunProgram(F&& body) {
  try {
    body();
  } catch (const softpc::ProgramStopped& stopped) {
    Harness::Get().CloseLeftovers();
    return stopped.exitCode;
  }
  return -1;
}

}  // namespace fuzzing
