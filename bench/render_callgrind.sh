#!/usr/bin/env bash
# Instructions and simulated first-level data cache read misses per frame of
# RenderTerrain, from callgrind over the renderer benchmarks: stable on a
# busy machine where timings are not. Only RenderTerrain and what it calls
# is counted (one rescan of the map's block maxima included, spread over
# the frames). One lap of the benchmark's cameras is rendered; frames are
# counted by the plane mask writes, one per drawn column.
#
# Usage: bench/render_callgrind.sh   BIN=build/bin  PROFILES="200 400"  DETAILS="1 2 4"
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(cd "${BIN:-build/bin}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for p in ${PROFILES:-200 400}; do
  for d in ${DETAILS:-1 2 4}; do
    RENDER_BENCH_LAP=1 valgrind --tool=callgrind --cache-sim=yes --toggle-collect='render::RenderTerrain(*' \
      --callgrind-out-file="$work/out" "$BIN/render${p}_bench" \
      --benchmark_filter="BM_RenderTerrain/$d(/|\$)" > /dev/null 2>&1
    callgrind_annotate --tree=caller --show-percs=no "$work/out" 2> /dev/null > "$work/tree"
    masks=$(grep -m1 -oE 'pc::OutWord\(unsigned short, unsigned short\) \([0-9,]+x\)' "$work/tree" |
      grep -oE '[0-9,]+x' | tr -d ',x')
    awk -v p="$p" -v d="$d" -v masks="$masks" '
      /PROGRAM TOTALS/ { gsub(",", ""); ir = $1; d1 = $5 }
      END { frames = int(masks / (320 / d) + 0.5)
            printf "320 x %s detail %s: %d frames, %.0f instructions, %.0f D1 read misses per frame\n",
                   p, d, frames, ir / frames, d1 / frames }' "$work/tree"
  done
done
