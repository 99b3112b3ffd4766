#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each for a
# while: fuzz/run.sh [seconds-per-target] (default 5). Two targets run at a
# time (FUZZ_PARALLEL to change). Each starts from its committed seeds in
# fuzz/corpus/<name>/ plus what earlier runs found (build-fuzz/corpus/), so
# the committed seeds are never written to. Any finding (crash, sanitizer
# report, failed check, leak, timeout) fails the run; the input that caused
# it is kept in build-fuzz/artifacts/ and the log in build-fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds="${1:-5}"
parallel="${FUZZ_PARALLEL:-2}"

for tool in clang++-14 clang-14 cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz/run.sh: $tool not found (the fuzz targets need clang 14 with libFuzzer)" >&2
    exit 2
  fi
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_all

out=$root/build-fuzz
mkdir -p "$out/logs" "$out/artifacts" "$out/corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-allow_user_segv_handler=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

targets=(map_loader flight_path palette font filesearch render render400 input_script image)

run_one() {
  local name=$1
  local seeds=$root/fuzz/corpus/${name%400}
  local work=$out/corpus/$name
  mkdir -p "$work"
  "$out/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/${name}-" "$work" "$seeds" >"$out/logs/$name.log" 2>&1
}

declare -A pids=()
failed=()
finish() {
  local name=$1
  if wait "${pids[$name]}"; then
    local stats
    stats=$(grep -E '^#[0-9]+.*DONE' "$out/logs/$name.log" | tail -1 || true)
    echo "fuzz $name: ok  ${stats}"
  else
    echo "fuzz $name: FINDING (see $out/logs/$name.log)" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$out/logs/$name.log" >&2 || true
    failed+=("$name")
  fi
  unset "pids[$name]"
}

running=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids[$name]=$!
  running+=("$name")
  if [ "${#running[@]}" -ge "$parallel" ]; then
    finish "${running[0]}"
    running=("${running[@]:1}")
  fi
done
for name in "${running[@]}"; do finish "$name"; done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz/run.sh: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz/run.sh: ${#targets[@]} targets, ${seconds} s each, no findings"
