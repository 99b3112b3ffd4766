// DOS services (INT 21h) the system uses: "$" text output, program end,
// interrupt vectors, file attributes and the time of day, and the running
// program's full path. File reading itself is the run-time library's
// (rtl/files.cpp).
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "softpc/devices.h"
#include "pc/rtl.h"
#include "softpc/rtl/internal.h"

namespace softpc {
namespace {

std::string programFileForTests;

std::string ReadString(uint16_t segment, uint16_t offset, char terminator) {
  std::string s;
  for (uint32_t i = 0; i < 0xFFFF; ++i) {
    char c = static_cast<char>(PeekReal8(segment, static_cast<uint16_t>(offset + i)));
    if (c == terminator) break;
    s.push_back(c);
  }
  return s;
}

void GetAttributes(Registers& r) {
  std::string path = ResolveDosPath(ReadString(r.ds, r.dx, '\0'));
  struct stat st{};
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    r.carry = true;
    r.ax = (errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) ? 3 : 2;
    return;
  }
  r.carry = false;
  uint16_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= 0x10;
  if (access(path.c_str(), W_OK) != 0) attributes |= 0x01;  // read-only
  // Devices, sockets and pipes are nothing DOS could have as a file: show
  // them as volume labels so a search passes over. A file we may not read is
  // still a file: finding it and then failing to open it is DOS's behaviour.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attributes |= 0x08;
  r.cx = attributes;
}

void TimeOfDay(Registers& r) {
  int hour = 12, minute = 0, second = 0, hundredths = 0;
  if (!clock::IsVirtual()) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
    hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  }
  r.cx = static_cast<uint16_t>((hour << 8) | minute);
  r.dx = static_cast<uint16_t>((second << 8) | hundredths);
}

}  // namespace

void SetProgramFile(const std::string& path) { programFileForTests = path; }

std::string ProgramFile(const std::string& startedAs) {
  if (!programFileForTests.empty()) return programFileForTests;
  // The kernel's link names the file that runs, whichever link, relative
  // path or PATH entry it was started through.
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<size_t>(n));
  // Without /proc: a name with a slash was resolved from the current
  // directory, which the program has not left; a bare name gives nothing.
  if (startedAs.find('/') == std::string::npos) return {};
  char* real = realpath(startedAs.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string resolved(real);
  std::free(real);
  return resolved;
}

std::string ResolveDosPath(const std::string& path) {
  struct stat st{};
  if (path.empty() || stat(path.c_str(), &st) == 0) return path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) return path;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return path;
  std::string match;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, leaf.c_str()) == 0) {
      match = e->d_name;
      break;
    }
  }
  closedir(d);
  if (match.empty()) return path;
  return slash == std::string::npos ? match : path.substr(0, slash + 1) + match;
}

void DosInt21(Registers& r) {
  switch (r.ah()) {
    case 0x09:
      rtl::internal::DosWrite(ReadString(r.ds, r.dx, '$'));
      break;
    case 0x25:
      PokeReal32(0, static_cast<uint16_t>(r.al() * 4), MakeFarPtr(r.ds, r.dx));
      break;
    case 0x2C:
      TimeOfDay(r);
      break;
    case 0x35: {
      FarPtr v = PeekReal32(0, static_cast<uint16_t>(r.al() * 4));
      r.es = SegmentOf(v);
      r.bx = OffsetOf(v);
      break;
    }
    case 0x43:
      if (r.al() == 0x00) {
        GetAttributes(r);
      } else {
        r.carry = true;
        r.ax = 5;
      }
      break;
    case 0x4C:
      Terminate(r.al());
    default:
      r.carry = true;
      r.ax = 1;  // invalid function
      break;
  }
}

}  // namespace softpc
