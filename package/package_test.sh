#!/usr/bin/env bash
# The Debian package end to end: build it with CPack from the built tree
# (argument: the build directory), check what it installs, unpack it into a
# scratch root and fly a short recorded flight from there, the data found
# through the install's data directory, then ask lintian (errors fail the
# test, warnings are shown).
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
debs=("$scratch"/out/skarvale_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "no skarvale_<version>_amd64.deb written"
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in usr/bin/flyover200 usr/bin/flyover400 \
            usr/share/skarvale/landtop.bm usr/share/skarvale/landgnd.bm usr/share/skarvale/landgnd.pal \
            usr/share/skarvale/roman-2.fnt usr/share/skarvale/Flight1.Vox \
            usr/share/man/man1/flyover200.1.gz usr/share/man/man1/flyover400.1.gz \
            usr/share/applications/skarvale.desktop usr/share/icons/hicolor/128x128/apps/skarvale.png \
            usr/share/doc/skarvale/copyright usr/share/doc/skarvale/changelog.gz; do
  grep -qx "\./$path" <<<"$contents" || fail "$path is not in the package"
done
if [ -x "$build/bin/skarvale-import" ]; then
  grep -qx "\./usr/bin/skarvale-import" <<<"$contents" || fail "the import tool is built but not packaged"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/skarvale/copyright | grep -q "^Files: usr/bin/skarvale-import" ||
    fail "the copyright file does not name the import tool's terms"
fi

# Unpacked anywhere, started from an empty directory: nothing beside the
# program or in the working directory, so the data can only come from
# <root>/usr/share/skarvale. Esc at retrace 140 keeps the flight short.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
mkdir "$scratch/work"
printf '140 down Esc\n' >"$scratch/esc.txt"
for program in flyover200 flyover400; do
  status=0
  (cd "$scratch/work" && env -u DISPLAY -u WAYLAND_DISPLAY FLYOVER_CAPTURE="$scratch/$program/" \
     FLYOVER_INPUT="$scratch/esc.txt" "$root/usr/bin/$program" >"$scratch/$program.out" 2>&1) || status=$?
  [ "$status" -eq 0 ] || { cat "$scratch/$program.out"; fail "$program from the package ended with $status"; }
  expected="from $(tr '[:lower:]' '[:upper:]' <<<"$root/usr/bin/../share/skarvale/FLIGHT1.VOX")..."
  tr -d '\n' <"$scratch/$program.out" | grep -qF "$expected" ||
    { cat "$scratch/$program.out"; fail "$program did not load its flight from the package's data directory"; }
  frames=$(find "$scratch/$program" -name '*.png' | wc -l)
  [ "$frames" -gt 100 ] || fail "$program recorded only $frames frames"
done

if command -v lintian >/dev/null; then
  # lintian warns against running as root; the package is only read.
  status=0
  lintian --fail-on error "$deb" >"$scratch/lintian.txt" 2>&1 || status=$?
  grep -v 'running with root privileges' "$scratch/lintian.txt" || true
  [ "$status" -eq 0 ] || fail "lintian reports errors"
else
  echo "package_test: lintian is not installed: package not checked by it"
fi
echo "package_test: $(basename "$deb") installs and flies"
