// The DOS PC's side of the run-time library: the program's end, its
// arguments, the environment, the processor class and the data directories
// (none). Arguments come from the command tail in the PSP, the program's
// path from the end of its environment block, as the language's run-time
// took them.
#include <cstring>
#include <string>
#include <vector>

#include "dospc/dospc.h"
#include "pc/rtl.h"
#include "pc/rtl/shared.h"

namespace rtl {

namespace {

std::vector<std::string> arguments;
std::string programPath;

const uint8_t* Environment() {
  const uint16_t segment = pc::PeekReal16(dospc_psp_segment, 0x2C);
  return dospc::LinearPointer(pc::RealAddress(segment, 0));
}

}  // namespace

void shared::EndProgram(uint8_t code) { dospc::EndProcess(code); }

int ParamCount() { return static_cast<int>(arguments.size()); }

std::string ParamStr(int index) {
  if (index == 0) return programPath;
  if (index < 0 || index > static_cast<int>(arguments.size())) return {};
  return arguments[static_cast<size_t>(index - 1)];
}

std::string GetEnv(std::string_view name) {
  const char* value = nullptr;
  std::size_t length = 0;
  if (!dospc::FindEnvironment(std::string(name).c_str(), value, length)) return {};
  return std::string(value, length);
}

// The stub has already refused anything older than an 80386.
uint8_t Test8086() { return 2; }

// A DOS program keeps its data beside itself: nothing is installed elsewhere.
std::vector<std::string> InstallDataDirectories(const std::string&) { return {}; }

}  // namespace rtl

namespace dospc {

void StartHeaps();

void StartRuntime() {
  StartHeaps();
  // The command tail: a length byte at 80h, the characters from 81h.
  const uint8_t* tail = LinearPointer(pc::RealAddress(dospc_psp_segment, 0x80));
  std::string word;
  for (int i = 0; i < tail[0] && i < 127; ++i) {
    const char c = static_cast<char>(tail[1 + i]);
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!word.empty()) rtl::arguments.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) rtl::arguments.push_back(word);

  // After the variables (each ending in NUL, the list in another NUL) come
  // a word count and the program's full path. The system finds its data
  // beside the program by the last '/' of that path, which DOS accepts as
  // well as '\'.
  const uint8_t* env = rtl::Environment();
  size_t i = 0;
  while (i < 32768 && !(env[i] == 0 && env[i + 1] == 0)) ++i;
  const char* path = reinterpret_cast<const char*>(env + i + 4);
  if (i < 32768 && env[i + 2] >= 1) {
    for (size_t k = 0; path[k] != '\0' && k < 128; ++k) rtl::programPath.push_back(path[k] == '\\' ? '/' : path[k]);
  }
}

bool FindEnvironment(const char* name, const char*& value, std::size_t& length) {
  const auto* env = reinterpret_cast<const char*>(rtl::Environment());
  const size_t nameLength = std::strlen(name);
  size_t i = 0;
  while (i < 32768 && env[i] != '\0') {
    const size_t entry = std::strlen(env + i);
    if (entry > nameLength && std::memcmp(env + i, name, nameLength) == 0 && env[i + nameLength] == '=') {
      value = env + i + nameLength + 1;
      length = entry - nameLength - 1;
      return true;
    }
    i += entry + 1;
  }
  return false;
}

}  // namespace dospc
