#!/usr/bin/env bash
# Cost of a frame-loop pass in free flight against path playback at the same
# camera: the path held at its first record (Down held from the start) and a
# free flight at rest there draw the same frames, so what differs is only the
# work of the pass around the renderer. A third run flies (Up, a turn, a
# climb) for the cost of moving, over other ground.
#
# In virtual time with no screen, each mode is run twice, ended by Esc at
# retrace EARLY and at LATE; in virtual time a synced pass lasts one retrace,
# so  per pass = (median time late - median time early) / (LATE - EARLY),
# in CPU time (perf's task-clock, or user + system time without perf), which
# a busy machine inflates less than the wall time. Runs are interleaved so
# that the machine's load weighs on every mode alike.
#
# Usage: bench/free_flight_cost.sh
#   BIN=build/bin  RUNS=5  PROGRAMS="flyover200 flyover400"  EARLY=300  LATE=3300
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(cd "${BIN:-build/bin}" && pwd)
RUNS=${RUNS:-5}
PROGRAMS=${PROGRAMS:-"flyover200 flyover400"}
EARLY=${EARLY:-300}
LATE=${LATE:-3300}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FLYOVER_CLOCK=virtual FLYOVER_DISPLAY=none

# Keys for one mode ending at retrace $2; Esc is held over three passes so
# that one of them shows page 0.
script() {
  case $1 in
    path) echo "1 down Down" ;;
    rest) ;;
    flying) printf '150 down Up\n400 down Left\n500 up Left\n600 down PageUp\n640 up PageUp\n' ;;
  esac
  printf '%d down Esc\n%d up Esc\n' "$2" $(($2 + 4))
}
flight() { [[ $1 == path ]] && echo path || echo free; }

# CPU microseconds of one run of program $1 in flight mode $2 with script $3.
cpu_us() {
  if command -v perf > /dev/null; then
    FLYOVER_FLIGHT=$2 FLYOVER_INPUT=$3 perf stat -x, -e task-clock -o "$work/stat" "$BIN/$1" > /dev/null
    awk -F, '/task-clock/ {printf "%d\n", $1 * 1000}' "$work/stat"
  else
    FLYOVER_FLIGHT=$2 FLYOVER_INPUT=$3 /usr/bin/time -f '%U %S' -o "$work/stat" "$BIN/$1" > /dev/null
    awk '{printf "%d\n", ($1 + $2) * 1e6}' "$work/stat"
  fi
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }

for prog in $PROGRAMS; do
  for mode in path rest flying; do
    for end in "$EARLY" "$LATE"; do script "$mode" "$end" > "$work/$mode-$end.txt"; : > "$work/$mode-$end.us"; done
  done
  for ((i = 0; i < RUNS; ++i)); do
    for mode in path rest flying; do
      for end in "$EARLY" "$LATE"; do
        cpu_us "$prog" "$(flight "$mode")" "$work/$mode-$end.txt" >> "$work/$mode-$end.us"
      done
    done
  done
  line="$prog:"
  for mode in path rest flying; do
    e=$(median < "$work/$mode-$EARLY.us")
    l=$(median < "$work/$mode-$LATE.us")
    line+=$(awk -v m="$mode" -v e="$e" -v l="$l" -v n=$((LATE - EARLY)) 'BEGIN { printf " %s %.1f us", m, (l - e) / n }')
  done
  echo "$line per pass (medians of $RUNS; path = playback held at the first record, rest = free flight there)"
done
