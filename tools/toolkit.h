// Small pieces shared by the data generators, the preview and the data test: the map file
// and flight record layouts, whole-file reads and writes, and the seeded random source.
// It knows nothing about how a landscape or a flight is made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace toolkit {

constexpr int MapSize = 1024;  // cells per side; the landscape repeats with this period
constexpr int MapMask = MapSize - 1;
constexpr int PathFramesPerSecond = 70;
constexpr int32_t Fixed16One = 65536;

// A map file: uint16 LE width, uint16 LE height, then width*height bytes row by row.
struct MapFile {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> cells;
  uint8_t At(int x, int y) const { return cells[size_t(y & MapMask) * MapSize + size_t(x & MapMask)]; }
};

// One path frame as stored: six little-endian Fixed16 values.
struct FlightRecord {
  int32_t posX = 0;
  int32_t posY = 0;
  int32_t heading = 0;
  int32_t eyeHeight = 0;
  int32_t turnRate = 0;
  int32_t horizonDelta = 0;
};
constexpr size_t FlightRecordBytes = 24;

// Reads a whole file; false when it cannot be opened or read.
inline bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Writes a whole file; false on any failure.
inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

inline std::vector<uint8_t> EncodeMap(int width, int height, const std::vector<uint8_t>& cells) {
  std::vector<uint8_t> out(4 + cells.size());
  out[0] = uint8_t(width);
  out[1] = uint8_t(width >> 8);
  out[2] = uint8_t(height);
  out[3] = uint8_t(height >> 8);
  std::copy(cells.begin(), cells.end(), out.begin() + 4);
  return out;
}

// Reads a map file; false when the file is missing, short, or not 1024 x 1024.
inline bool ReadMap(const std::string& path, MapFile& map) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes) || bytes.size() < 4) return false;
  map.width = bytes[0] | (bytes[1] << 8);
  map.height = bytes[2] | (bytes[3] << 8);
  if (map.width != MapSize || map.height != MapSize) return false;
  if (bytes.size() != 4 + size_t(MapSize) * MapSize) return false;
  map.cells.assign(bytes.begin() + 4, bytes.end());
  return true;
}

inline void PutLE32(std::vector<uint8_t>& out, int32_t v) {
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(u >> (8 * i)));
}

inline int32_t GetLE32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

inline std::vector<uint8_t> EncodeFlight(const std::vector<FlightRecord>& records) {
  std::vector<uint8_t> out;
  out.reserve(records.size() * FlightRecordBytes);
  for (const FlightRecord& r : records) {
    for (int32_t v : {r.posX, r.posY, r.heading, r.eyeHeight, r.turnRate, r.horizonDelta}) PutLE32(out, v);
  }
  return out;
}

// Reads the whole records of a flight path file; bytes after the last whole record are ignored.
inline bool ReadFlight(const std::string& path, std::vector<FlightRecord>& records) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) return false;
  records.clear();
  for (size_t at = 0; at + FlightRecordBytes <= bytes.size(); at += FlightRecordBytes) {
    const uint8_t* p = bytes.data() + at;
    records.push_back({GetLE32(p), GetLE32(p + 4), GetLE32(p + 8), GetLE32(p + 12), GetLE32(p + 16), GetLE32(p + 20)});
  }
  return true;
}

// splitmix64: a fixed, documented generator, so the same seed gives the same bytes with
// every standard library (std::uniform_*_distribution is not portable across them).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

 private:
  uint64_t state_;
};

// Stateless hash of integers, for lattice noise that must not depend on evaluation order.
inline uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint64_t h = (uint64_t(a) * 0x9E3779B1u) ^ (uint64_t(b) * 0x85EBCA77u) ^ (uint64_t(c) * 0xC2B2AE3Du);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return uint32_t(h);
}

// Command line of the form --name value / --flag. Unknown names are the caller's to reject.
struct Args {
  std::vector<std::string> items;
  Args(int argc, char** argv) : items(argv + 1, argv + argc) {}
  bool Has(const char* name) const {
    for (const std::string& s : items)
      if (s == name) return true;
    return false;
  }
  std::string Get(const char* name, const std::string& fallback) const {
    for (size_t i = 0; i + 1 < items.size(); ++i)
      if (items[i] == name) return items[i + 1];
    return fallback;
  }
  long long GetInt(const char* name, long long fallback) const {
    std::string v = Get(name, "");
    return v.empty() ? fallback : std::strtoll(v.c_str(), nullptr, 0);
  }
  // Returns the first item that is neither a known name nor the value of a known valued name.
  std::string Unknown(std::initializer_list<const char*> valued, std::initializer_list<const char*> flags) const {
    for (size_t i = 0; i < items.size(); ++i) {
      bool isValued = false, isFlag = false;
      for (const char* v : valued) isValued = isValued || items[i] == v;
      for (const char* f : flags) isFlag = isFlag || items[i] == f;
      if (isValued && i + 1 < items.size()) ++i;
      else if (!isFlag) return items[i];
    }
    return {};
  }
};

// The common start of every tool: --help prints the usage and exits 0; an
// unknown argument or a missing required one prints the usage to stderr and
// exits 2.
inline Args ParseArgs(int argc, char** argv, const char* tool, void (*usage)(FILE*),
                      std::initializer_list<const char*> valued, std::initializer_list<const char*> flags,
                      std::initializer_list<const char*> required) {
  Args args(argc, argv);
  if (args.Has("--help")) {
    usage(stdout);
    std::exit(0);
  }
  std::string unknown = args.Unknown(valued, flags);
  bool missing = false;
  for (const char* name : required) missing = missing || args.Get(name, "").empty();
  if (!unknown.empty() || missing) {
    if (!unknown.empty()) std::fprintf(stderr, "%s: unknown argument %s\n", tool, unknown.c_str());
    usage(stderr);
    std::exit(2);
  }
  return args;
}

}  // namespace toolkit
