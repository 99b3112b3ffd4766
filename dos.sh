#!/usr/bin/env bash
# Builds the two programs for DOS and flies one in DOSBox.
#   ./dos.sh            build, then start FLYOV200.EXE in DOSBox (in a window
#                       when a display is reachable; else headless, printing
#                       its report); PROGRAM=flyover400 ./dos.sh for the other
#   ./dos.sh --build    only build: build-dos/dist/ (FLYOV200.EXE,
#                       FLYOV400.EXE, the data files, README.TXT) and
#                       build-dos/skarvale-dos.zip
# Installs what is missing first. The data files come from the native tools,
# so the native tree (build/) is configured as well.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target data
# The programs, the data files under their DOS names, README.TXT and the zip.
cmake --preset dos >/dev/null
cmake --build --preset dos
dist=build-dos/dist
echo "dos.sh: $dist/ and build-dos/skarvale-dos.zip"
[ "${1:-}" = "--build" ] && exit 0

case "${PROGRAM:-flyover200}" in
  flyover200) exe=FLYOV200.EXE ;;
  flyover400) exe=FLYOV400.EXE ;;
  *) echo "dos.sh: PROGRAM must be flyover200 or flyover400" >&2; exit 2 ;;
esac
run=build-dos/run
mkdir -p "$run"
conf=$run/dosbox.conf
sed -e "s|@DIST@|$PWD/$dist|" -e "s|@CAPTURES@|$PWD/$run|" src/dospc/dosbox.conf > "$conf"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  printf '%s\n' "$exe" exit >> "$conf"
  exec dosbox -conf "$conf" -noconsole
fi
# No display: DOSBox runs without a window and the report is printed.
echo "dos.sh: no display; flying $exe in DOSBox without a window (its report follows)"
printf '%s\n' "$exe > OUT.TXT" exit >> "$conf"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$conf" -noconsole >/dev/null 2>&1 || true
tr -d '\r' < "$dist/OUT.TXT"
rm -f "$dist/OUT.TXT"
