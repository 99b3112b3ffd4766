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
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target data
cmake --preset dos >/dev/null
cmake --build --preset dos

dist=build-dos/dist
# The data files under their DOS names; DOS finds names in any case.
cp build/bin/landtop.bm "$dist/LANDTOP.BM"
cp build/bin/landgnd.bm "$dist/LANDGND.BM"
cp build/bin/landgnd.pal "$dist/LANDGND.PAL"
cp build/bin/roman-2.fnt "$dist/ROMAN-2.FNT"
cp build/bin/Flight1.Vox "$dist/FLIGHT1.VOX"
sed 's/$/\r/' src/dospc/README.TXT > "$dist/README.TXT"
for exe in "$dist"/FLYOV200.EXE "$dist"/FLYOV400.EXE; do
  size=$(stat -c %s "$exe")
  [ "$size" -lt 204800 ] || { echo "dos.sh: $exe is $size bytes, over 200 KB" >&2; exit 1; }
done
rm -f build-dos/skarvale-dos.zip
(cd build-dos && rm -rf SKARVALE && cp -r dist SKARVALE && zip -q -X -r skarvale-dos.zip SKARVALE && rm -rf SKARVALE)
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
