// Data file search and two text helpers. FindDataFile looks a name up in the
// current directory, beside the program, and in the directories where the
// platform installs data, and hands back where it was.
#pragma once

#include <cstdint>
#include <string>

namespace filesearch {

// The running program's directory, up to and including its last '/'.
extern std::string ProgramDir;
// The name buffer the loaders share: the name to look up, then the path at
// which it was found.
extern std::string DataFileName;

// Start-up: records ProgramDir from the program's full path.
void FileSearchInit();
// True when Name was found as a file (not a directory, device or the like),
// readable or not; Name then holds the path it was found at. False leaves Name unchanged.
bool FindDataFile(std::string& name);

// a..z to A..Z; every other byte unchanged.
std::string UpperCase(std::string s);
// The low `digits` hexadecimal digits of value, most significant first,
// zero-padded; at most 8 characters (more digits lose the lowest ones).
std::string HexStr(uint32_t value, uint8_t digits);

}  // namespace filesearch
