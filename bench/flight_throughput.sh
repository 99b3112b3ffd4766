#!/usr/bin/env bash
# Cost of one frame-loop pass of flyover200 and flyover400 over a flight path
# (default: the shipped Flight1.Vox), in virtual time with no screen, so the
# wall time of a run is the program's own work and nothing else.
#
# The program is not instrumented. A run is timed twice: over the whole path
# and over a path of only its first record, which pays the same fixed costs
# (start-up, text fade, fade-in, closing transition, exit). In virtual time a
# synced pass lasts exactly one retrace and the capture back end writes one
# PNG per retrace of the graphics phase, so the number of extra passes is the
# difference of the two runs' PNG counts (counted once: virtual time makes it
# the same on every run). Then
#   per pass       = (median wall full - median wall one) / (PNGs full - PNGs one)
#   per path frame = (median wall full - median wall one) / (records - 1)
#
# Usage: bench/flight_throughput.sh [path.vox]
#   BIN=build/bin  RUNS=5  PROGRAMS="flyover200 flyover400"  XMS_KB=<FLYOVER_XMS_KB>
# Prints one line per program; run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(cd "${BIN:-build/bin}" && pwd)
RUNS=${RUNS:-5}
PROGRAMS=${PROGRAMS:-"flyover200 flyover400"}
PATHFILE=$(realpath "${1:-$BIN/Flight1.Vox}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 24 "$PATHFILE" > "$work/one.vox"
records=$(( $(stat -c %s "$PATHFILE") / 24 ))
export FLYOVER_CLOCK=virtual
[[ -n "${XMS_KB:-}" ]] && export FLYOVER_XMS_KB=$XMS_KB

# Wall time of one run in microseconds, and its CPU time (task-clock, so a
# busy machine inflates it less) when perf is at hand, else the wall time again.
run_us() {
  local t0 t1 cpu
  t0=$(date +%s%N)
  if command -v perf > /dev/null; then
    FLYOVER_DISPLAY=none perf stat -x, -e task-clock -o "$work/stat" "$BIN/$1" "$2" > /dev/null
  else
    FLYOVER_DISPLAY=none "$BIN/$1" "$2" > /dev/null
  fi
  t1=$(date +%s%N)
  cpu=$(awk -F, '/task-clock/ {printf "%d", $1 * 1000}' "$work/stat" 2>/dev/null || true)
  echo "$(( (t1 - t0) / 1000 )) ${cpu:-$(( (t1 - t0) / 1000 ))}"
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }

png_frames() {
  local dir="$work/cap"
  rm -rf "$dir"; mkdir "$dir"
  (cd "$dir" && FLYOVER_CAPTURE="$dir/" "$BIN/$1" "$2" > /dev/null)
  find "$dir" -name '*.png' | wc -l
}

for prog in $PROGRAMS; do
  framesFull=$(png_frames "$prog" "$PATHFILE")
  framesOne=$(png_frames "$prog" "$work/one.vox")
  rm -f "$work/full" "$work/one"
  for ((i = 0; i < RUNS; ++i)); do
    run_us "$prog" "$PATHFILE" >> "$work/full"
    run_us "$prog" "$work/one.vox" >> "$work/one"
  done
  passes=$(( framesFull - framesOne ))
  for col in 1 2; do
    mFull=$(cut -d' ' -f$col "$work/full" | median)
    mOne=$(cut -d' ' -f$col "$work/one" | median)
    awk -v p="$prog" -v what="$([[ $col == 1 ]] && echo wall || echo cpu)" -v f="$mFull" -v o="$mOne" \
        -v n="$passes" -v r="$records" -v runs="$RUNS" \
      'BEGIN { printf "%s %s: run %.3f s, fixed %.3f s (medians of %d), %d passes, %d records: %.1f us per pass, %.1f us per path frame\n",
               p, what, f / 1e6, o / 1e6, runs, n, r, (f - o) / n, (f - o) / (r - 1) }'
  done
done
