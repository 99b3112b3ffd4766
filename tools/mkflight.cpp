// mkflight: plans Flight1.Vox over a height map with the shared flight planner, for the
// build's generated landscape. The same seed and map give the same bytes.
#include <cstdio>
#include <string>

#include "flightplan.h"
#include "toolkit.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: mkflight [--seed N] --map landtop.bm --out Flight1.Vox\n"
               "Plans a flight of 2 to 4 minutes at 70 records per second over the height map:\n"
               "24-byte records of PosX, PosY, Heading, EyeHeight, TurnRate, HorizonDelta, each a\n"
               "little-endian 16.16 fixed-point value. The same seed and map give the same bytes.\n");
}

}  // namespace

int main(int argc, char** argv) {
  toolkit::Args args = toolkit::ParseArgs(argc, argv, "mkflight", Usage, {"--seed", "--out", "--map"}, {}, {"--out", "--map"});
  std::string out = args.Get("--out", ""), mapPath = args.Get("--map", "");
  toolkit::MapFile map;
  // A map that cannot be read ends the run with status 1 before any planning or writing happens.
  if (!toolkit::ReadMap(mapPath, map)) {
    std::fprintf(stderr, "mkflight: cannot read a 1024 x 1024 map from %s\n", mapPath.c_str());
    return 1;
  }
  flightplan::Options options;
  // Without --seed the planner gets seed 1, so repeated runs over the same map give the same plan.
  options.seed = uint64_t(args.GetInt("--seed", 1));
  flightplan::Plan plan = flightplan::PlanFlight(map, options);
  // The records are encoded in full before the single write; if the write fails, the tool exits
  // with status 1 and prints no summary.
  if (!toolkit::WriteFileBytes(out, toolkit::EncodeFlight(plan.records))) {
    std::fprintf(stderr, "mkflight: cannot write %s\n", out.c_str());
    return 1;
  }
  size_t frames = plan.records.size();
  // Duration is records divided by PathFramesPerSecond: at 70 per second, 8400 records print as
  // 120.0 s. Cells per record is the path length spread evenly over the records.
  std::fprintf(stderr, "mkflight: %zu records (%.1f s), %.0f cells at %.2f cells per record, sharpest turn %.2f units\n",
               frames, double(frames) / toolkit::PathFramesPerSecond, plan.lengthCells,
               plan.lengthCells / double(frames), plan.sharpestTurn);
  return 0;
}
