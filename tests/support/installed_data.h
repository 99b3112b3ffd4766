// Data files installed on this machine (the Debian package, `cmake --install`)
// lie in a directory the data file search always looks in, so every run finds
// them: a test that takes a data file away cannot see it missing there. Such
// tests skip, naming the directory, instead of failing.
#pragma once

#include <strings.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "pc/rtl.h"

namespace testing_pc {

// The first fixed install directory of the search that holds one of the
// program's data files (names compared without case, as the search does);
// empty if none.
inline std::string InstalledDataDir() {
  static const char* const names[] = {"landtop.bm", "landgnd.bm", "landgnd.pal", "roman-2.fnt", "Flight1.Vox"};
  for (const std::string& dir : rtl::InstallDataDirectories("")) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      for (const char* name : names) {
        if (strcasecmp(entry.path().filename().c_str(), name) == 0) return dir;
      }
    }
  }
  return {};
}

}  // namespace testing_pc

// In a test body: skips the test when installed data would be found.
#define SKIP_IF_DATA_INSTALLED()                                                   \
  if (std::string installedDir = testing_pc::InstalledDataDir(); !installedDir.empty()) \
  GTEST_SKIP() << "data installed in " << installedDir << " is found by the search"
