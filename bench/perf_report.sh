#!/usr/bin/env bash
# Reproduces the figures of docs/performance.md: pass cost, recording speed,
# CPU in a window under Xvfb, start-up, peak memory, growth with path length,
# the renderer alone (callgrind counts and CPU time).
# Installs nothing; a part whose tool (perf, strace, xvfb-run, ffmpeg) is
# missing is skipped with a message. Run on an otherwise idle machine.
#   BIN=build/bin  RUNS=5  SKIP_MP4=1 (skips the videos)  SKIP_LONG=1 (skips the 60-minute path)
set -uo pipefail
cd "$(dirname "$0")/.."
BIN=$(cd "${BIN:-build/bin}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
F=$BIN/Flight1.Vox
have() { command -v "$1" > /dev/null; }
cpu_s() { awk -F, '/task-clock/ {printf "%.3f", $1 / 1e3}' "$1"; }

echo "== 1. frame-loop pass (virtual time, no screen)"
BIN=$BIN RUNS=${RUNS:-5} bench/flight_throughput.sh "$F"

echo "== 2. recording the flight"
mkdir "$work/png"
/usr/bin/time -f "png frames: wall %e s, cpu %U+%S s, max rss %M KB" \
  env FLYOVER_CAPTURE="$work/png/" "$BIN/flyover200" "$F" > /dev/null
echo "  $(ls "$work/png" | wc -l) PNGs, $(du -sm "$work/png" | cut -f1) MB"; rm -rf "$work/png"
if [[ -n "${SKIP_MP4:-}" ]] || ! have ffmpeg; then
  echo "videos: skipped (SKIP_MP4 set or no ffmpeg)"
else
  BIN=$BIN bench/recording.sh "$work/videos"
fi

echo "== 3. CPU flying in a window (Xvfb, 60 s)"
if have xvfb-run; then
  printf '4200 down Esc\n4210 up Esc\n' > "$work/esc.txt"
  (cd "$BIN" && FLYOVER_INPUT="$work/esc.txt" xvfb-run -a -s "-screen 0 1280x1024x24" \
    /usr/bin/time -f "window: wall %e s, cpu %U+%S s = %P of one core" ./flyover200 > /dev/null)
else
  echo "skipped: xvfb-run is not installed"
fi

echo "== 4. start-up to the first graphics frame (virtual time: the text fade costs no wall time)"
if have strace; then
  head -c 24 "$F" > "$work/one.vox"
  for i in 1 2 3; do
    mkdir -p "$work/cap$i"
    (cd "$BIN" && FLYOVER_CAPTURE="$work/cap$i/" strace -f --seccomp-bpf -ttt -e trace=execve,openat \
      -o "$work/st$i" ./flyover200 "$work/one.vox" > /dev/null)
    awk '/execve\(/ && !t0 {t0=$2} /ENOENT/ {next} /one.vox/ {p=$2} /landtop/ {a=$2} /landgnd.bm/ {b=$2}
         /landgnd.pal/ {c=$2} /roman/ {d=$2} /frame-000000/ && !f {f=$2}
         END {printf "start->path %.1f, path %.2f, height map %.2f, colour map %.2f, palette %.2f, font+tables+text phase %.1f, total %.1f ms\n",
              (p-t0)*1e3, (a-p)*1e3, (b-a)*1e3, (c-b)*1e3, (d-c)*1e3, (f-d)*1e3, (f-t0)*1e3}' "$work/st$i"
  done
else
  echo "skipped: strace is not installed"
fi

echo "== 5. peak resident memory"
for xms in 15360 65535; do
  mkdir "$work/m"
  FLYOVER_XMS_KB=$xms FLYOVER_CAPTURE="$work/m/" /usr/bin/time -f "png capture, FLYOVER_XMS_KB=$xms: max rss %M KB" \
    "$BIN/flyover200" "$F" > /dev/null
  rm -rf "$work/m"
done

echo "== 6. growth with the path length (repeated shipped flight)"
lens="1 10 60"; [[ -n "${SKIP_LONG:-}" ]] && lens="1 10"
for min in $lens; do
  recs=$((min * 4200))
  for ((i = 0; i <= recs / 9450; ++i)); do cat "$F"; done | head -c $((recs * 24)) > "$work/p$min.vox"
  if have perf; then
    FLYOVER_XMS_KB=65535 FLYOVER_CLOCK=virtual FLYOVER_DISPLAY=none perf stat -x, -e task-clock -o "$work/g" \
      "$BIN/flyover200" "$work/p$min.vox" > /dev/null
    echo "$min min ($recs records): cpu $(cpu_s "$work/g") s, $(awk -v s="$(cpu_s "$work/g")" -v r=$recs \
      'BEGIN {printf "%.1f", (s - 0.03) * 1e6 / r}') us per pass"
  fi
  if have strace; then
    FLYOVER_XMS_KB=65535 FLYOVER_CLOCK=virtual FLYOVER_DISPLAY=none strace -f --seccomp-bpf -ttt -e trace=openat \
      -o "$work/t" "$BIN/flyover200" "$work/p$min.vox" > /dev/null
    awk -v m=$min '/ENOENT/ {next} /p[0-9]+\.vox/ {a=$2} /landtop/ {b=$2} END {printf "  path load %.2f ms\n", (b-a)*1e3}' "$work/t"
  fi
done

echo "== 7. renderer: instructions and cache misses per frame (callgrind), CPU time per frame"
if have valgrind; then
  BIN=$BIN bench/render_callgrind.sh
else
  echo "skipped: valgrind is not installed"
fi
for p in 200 400; do
  "$BIN/render${p}_bench" --benchmark_filter='BM_RenderTerrain/[124]$' 2>/dev/null | grep BM_
done
