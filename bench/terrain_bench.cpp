// Loading two full 1024 x 1024 map files into the terrain store, report
// lines and countdown included (the console mirror goes to /dev/null).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "filesearch/filesearch.h"
#include "support/testmachine.h"
#include "terrain/terrain.h"
#include "xms/xms.h"

namespace {

void LoadTwoMaps(benchmark::State& state) {
  std::string dir = testing_pc::TempDir();
  std::string map(4 + 1024 * 1024, '\0');
  map[1] = 4;  // width 1024
  map[3] = 4;  // height 1024
  for (size_t i = 4; i < map.size(); ++i) map[i] = static_cast<char>(i * 2654435761u >> 24);
  testing_pc::WriteFile(dir + "/landtop.bm", map);
  testing_pc::WriteFile(dir + "/landgnd.bm", map);
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // Output buffered before the redirect still goes to the real standard output.
  std::fflush(stdout);
  int savedStdout = dup(STDOUT_FILENO);
  int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, STDOUT_FILENO);

  testing_pc::BootForTest({}, {dir + "/flyover200"});
  filesearch::FileSearchInit();
  xms::XmsInit();
  XmsHandle handle = 0;
  xms::XmsAlloc(2048, handle);
  // 2048 KB holds the 1024 x 1024 store at two bytes per cell.
  terrain::TerrainBase = xms::XmsLock(handle);
  for (auto _ : state) {
    // Every iteration loads both map files in full.
    if (!terrain::LoadTerrainMaps()) state.SkipWithError("maps not found");
  }
  std::fflush(stdout);
  // Flushes, then puts standard output and the working directory back, so later benchmarks print
  // normally.
  dup2(savedStdout, STDOUT_FILENO);
  close(savedStdout);
  close(devNull);
  std::filesystem::current_path(old);
}
BENCHMARK(LoadTwoMaps)->Unit(benchmark::kMillisecond);

}  // namespace
