// Data file search along: the name as given, the program's directory, the
// current directory, then the directories where the platform installs data
// (the PC's to say: rtl::InstallDataDirectories). Existence is asked of DOS
// (get attributes), which also matches names case-insensitively as a DOS
// file system does.
#include "filesearch/filesearch.h"

#include "pc/pc.h"
#include "pc/rtl.h"

#include <vector>

namespace filesearch {

std::string ProgramDir;
std::string DataFileName;

namespace {

// DOS get-attributes: an existing entry that is neither a directory nor a
// volume label (which is how DOS shows what it could not open as a file).
bool IsDataFile(const std::string& path) {
  pc::Registers r;
  r.ax = 0x4300;
  pc::PlaceString(r, path.data(), path.size(), '\0');
  pc::Int(0x21, r);
  return !r.carry && (r.cx & 0x18) == 0;
}

}  // namespace

void FileSearchInit() {
  std::string path = rtl::ParamStr(0);
  size_t slash = path.rfind('/');
  ProgramDir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool FindDataFile(std::string& name) {
  // Paths are not cut: on this system a cut path would name another file.
  std::vector<std::string> entries;
  entries.push_back(ProgramDir);
  entries.push_back(".");
  for (std::string& dir : rtl::InstallDataDirectories(ProgramDir)) entries.push_back(std::move(dir));

  std::string found;
  if (IsDataFile(name)) {
    found = name;
  } else {
    for (const std::string& entry : entries) {
      std::string candidate = entry.empty() ? "/" : entry;
      if (candidate.back() != '/') candidate.push_back('/');
      candidate += name;
      if (IsDataFile(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  if (found.empty()) return false;
  name = found;
  return true;
}

std::string UpperCase(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

std::string HexStr(uint32_t value, uint8_t digits) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < digits; ++i) {
    text.insert(text.begin(), Hex[value & 15]);
    if (text.size() > 8) text.resize(8);
    value >>= 4;
  }
  return text;
}

}  // namespace filesearch
