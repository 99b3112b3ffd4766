#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need,
# only those that are missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libstb-dev libimagequant-dev
  libsdl2-dev libpng-dev zlib1g-dev ffmpeg
  libgtest-dev libgmock-dev libbenchmark-dev
  console-setup-linux gzip
  xvfb xauth xdotool x11-apps imagemagick valgrind
  file lintian
  emscripten chromium nodejs
  g++-multilib
)
# npm drives the browser tests; a node.js from elsewhere may bring its own.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
