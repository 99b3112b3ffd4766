#!/usr/bin/env bash
# The reliability suite: every unit and end-to-end test built with
# AddressSanitizer and UndefinedBehaviorSanitizer (preset "sanitize"), a
# short run of every fuzz target (fuzz/run.sh 5), and a flight under
# valgrind's memcheck (tests/valgrind_flight.sh, on build/bin). Installs
# nothing: clang 14 and valgrind must be there. About 15 minutes from
# scratch on two cores, a few minutes when the trees are built.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for tool in clang-14 clang++-14 valgrind cmake ninja ctest; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "reliability.sh: missing ${missing[*]} (install them first, e.g. with scripts/setup.sh)" >&2
  exit 2
fi
if [ ! -x build/bin/flyover200 ]; then
  echo "reliability.sh: build/bin/flyover200 missing: build the default tree first (scripts/build.sh)" >&2
  exit 2
fi

start=$SECONDS
step() { echo "== $1 ($((SECONDS - start)) s)"; }

step "sanitizer build"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
step "sanitizer tests"
ctest --preset sanitize
# The window tests under a private X server: the X client libraries and the
# GL drivers they load keep allocations to the end, so leaks are not asked
# for here; every other sanitizer check still holds.
if ctest --test-dir build-sanitize -N -R '^(input_window_keys|softpc_window_xvfb)$' | grep -q 'Total Tests: [1-9]'; then
  ASAN_OPTIONS=allow_user_segv_handler=1:detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -R '^(input_window_keys|softpc_window_xvfb)$'
fi

step "fuzz targets, 5 s each"
bash fuzz/run.sh 5

step "valgrind flight"
bash tests/valgrind_flight.sh build/bin

step "reliability suite passed"
