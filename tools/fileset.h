// A set of files that changes together: the import tool's four data files go into a directory
// all at once or not at all. Checks every target first, writes under temporary names, then
// puts each in place and, if a later one fails, puts back what the earlier ones replaced.
// Imports into one directory are kept apart by a lock on the directory itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fileset {

struct File {
  std::string name;  // a plain file name inside the directory
  std::vector<uint8_t> bytes;
};

// Why `name` in `dir` cannot be replaced (a directory by that name, or a file of another user
// in a sticky directory), or why nothing can be written there; empty when all can be.
std::string CheckTargets(const std::filesystem::path& dir, const std::vector<std::string>& names);

// Renames each temps[k] to dir/names[k]. When one fails, what the earlier renames replaced is
// put back (a target that did not exist is removed again) and the reason is returned; empty
// on success. The temporary files are gone either way.
std::string PutInPlace(const std::filesystem::path& dir, const std::vector<std::string>& temps,
                       const std::vector<std::string>& names);

// Makes `dir` if needed and replaces the files in it, all or none. Another writer holding the
// directory's lock is waited for; `onWait` is called once before waiting. Returns the reason
// for a failure, empty on success.
std::string Replace(const std::filesystem::path& dir, const std::vector<File>& files,
                    const std::function<void()>& onWait);

}  // namespace fileset
