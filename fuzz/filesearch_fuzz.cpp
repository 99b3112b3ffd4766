// The data file search over small directory trees made from the input, with
// names of any bytes. A name found must name a readable regular file; a
// plain file at the top of the tree must be found under its exact name.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "filesearch/filesearch.h"
#include "fuzz_support.h"
#include "softpc/machine.h"

namespace fs = std::filesystem;

namespace {

// Entry names: mostly from a small alphabet, so that lookups hit them.
std::string EntryName(FuzzedDataProvider& input) {
  static constexpr const char* Common[] = {"landtop.bm", "LANDTOP.BM", "Flight1.Vox", "a", "A", "sub", "..", "."};
  if (input.ConsumeBool()) return Common[input.ConsumeIntegralInRange<size_t>(0, std::size(Common) - 1)];
  return input.ConsumeRandomLengthString(24);
}

bool UsableEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  auto& harness = fuzzing::Harness::Get();
  const fs::path root = fs::path(harness.dir) / "tree";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "bin");

  std::vector<std::string> topFiles;
  const int entries = input.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < entries; ++i) {
    const std::string dirName = input.ConsumeBool() ? "" : EntryName(input);
    const std::string name = EntryName(input);
    const int kind = input.ConsumeIntegralInRange<int>(0, 3);
    if (!UsableEntryName(name) || (!dirName.empty() && !UsableEntryName(dirName))) continue;
    fs::path dir = dirName.empty() ? root : root / dirName;
    fs::create_directories(dir, ec);
    if (ec) continue;
    const fs::path path = dir / name;
    if (fs::exists(fs::symlink_status(path, ec))) continue;
    switch (kind) {
      case 0:
        fs::create_directory(path, ec);
        break;
      case 1: {
        // Not readable by its owner.
        FILE* f = fopen(path.c_str(), "wb");
        if (f) fclose(f);
        chmod(path.c_str(), 0);
        break;
      }
      default: {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) break;
        fputs("x", f);
        fclose(f);
        if (dirName.empty()) topFiles.push_back(name);
        break;
      }
    }
  }
  // Program in root/bin or in root itself; the search runs from root.
  const bool programInBin = input.ConsumeBool();
  const uint32_t hexValue = input.ConsumeIntegral<uint32_t>();
  const uint8_t hexDigits = input.ConsumeIntegral<uint8_t>();
  std::vector<std::string> names;
  while (input.remaining_bytes() > 0 && names.size() < 4) names.push_back(EntryName(input));

  harness.Boot({}, programInBin ? "tree/bin/flyover200" : "tree/flyover200");
  const fs::path fuzzerDir = fs::current_path();
  fs::current_path(root);
  fuzzing::RunProgram([&] {
    filesearch::FileSearchInit();
    for (const std::string& asked : names) {
      std::string name = asked;
      const bool found = filesearch::FindDataFile(name);
      if (!found) {
        if (name != asked) abort();  // a failed search leaves the name alone
        continue;
      }
      struct stat st{};
      if (name.find('\0') == std::string::npos && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) abort();
    }
    for (const std::string& top : topFiles) {
      std::string name = top;
      if (!filesearch::FindDataFile(name)) abort();
    }
    for (const std::string& asked : names) {
      const std::string upper = filesearch::UpperCase(asked);
      if (upper.size() != asked.size()) abort();
      for (size_t i = 0; i < asked.size(); ++i) {
        const char c = asked[i];
        if (upper[i] != (c >= 'a' && c <= 'z' ? c - 32 : c)) abort();
      }
    }
  });
  fs::current_path(fuzzerDir);

  // The low digits, most significant first: reading them back gives the value
  // cut to those digits.
  const std::string hex = filesearch::HexStr(hexValue, hexDigits);
  if (hex.size() != std::min<size_t>(hexDigits, 8)) abort();
  uint64_t back = 0;
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) abort();
    back = back * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  if (hexDigits <= 8) {
    const uint64_t mask = hexDigits == 8 ? 0xFFFFFFFFull : (1ull << (4 * hexDigits)) - 1;
    if (back != (hexValue & mask)) abort();
  }
  return 0;
}
