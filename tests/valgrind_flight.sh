#!/usr/bin/env bash
# Flies flyover200 along a short path under valgrind's memcheck, recording
# every frame to PNGs, and fails on any memory error or definite leak.
# Usage: tests/valgrind_flight.sh [bin-dir] (default build/bin; the program
# and its data files must be there). The path is the first RECORDS (200)
# records of the generated flight, which keeps the run to a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/bin}"
records="${RECORDS:-200}"

if ! command -v valgrind >/dev/null; then
  echo "valgrind_flight.sh: valgrind not found" >&2
  exit 2
fi
for f in flyover200 Flight1.Vox landtop.bm landgnd.bm roman-2.fnt; do
  if [ ! -e "$bin/$f" ]; then
    echo "valgrind_flight.sh: $bin/$f missing (build the default tree first)" >&2
    exit 2
  fi
done

work=$(mktemp -d /tmp/skarvale-valgrind-XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c $((records * 24)) "$bin/Flight1.Vox" >"$work/short.vox"
mkdir "$work/frames"

status=0
FLYOVER_CAPTURE="$work/frames/" FLYOVER_DISPLAY=none \
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
  --show-leak-kinds=definite --track-origins=yes --log-file="$work/valgrind.log" \
  "$bin/flyover200" "$work/short.vox" >"$work/stdout.txt" 2>"$work/stderr.txt" || status=$?

frames=$(find "$work/frames" -name '*.png' | wc -l)
summary=$(grep -E 'ERROR SUMMARY|definitely lost' "$work/valgrind.log" | sed 's/^==[0-9]*== //' | tr '\n' ' ')
if [ "$status" -ne 0 ] || [ "$frames" -eq 0 ]; then
  echo "valgrind flight: FAILED (exit $status, $frames frames)" >&2
  cat "$work/valgrind.log" >&2
  tail -20 "$work/stdout.txt" "$work/stderr.txt" >&2
  exit 1
fi
echo "valgrind flight: ok, $frames frames; $summary"
