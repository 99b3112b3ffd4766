#!/usr/bin/env bash
# Makes a colour image and a 16-bit height image of an invented island country with
# ImageMagick, then imports them with skarvale-import into DIR (default island/): a landscape
# to fly over for anyone without images of their own, and the README's screenshot.
#   usage: scripts/demo-island.sh [DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-island}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Heights: smoothed plasma, its lowest 30 % one flat sea level.
convert -size 800x800 -seed 11 plasma:fractal -blur 0x10 -colorspace gray -auto-level \
  -sigmoidal-contrast 4x45% -fx 'u<0.3?0.3:u' -depth 16 height.png
# Colours: sea, beach, grass and forest, rock, snow by height, lit from the north-west.
convert -size 1x82 gradient:'#1a4f8a'-'#3f8fc0' \( -size 1x12 gradient:'#e0d29a'-'#c8b878' \) \
  \( -size 1x70 gradient:'#6a9f3a'-'#2f5f25' \) \( -size 1x54 gradient:'#6a5e50'-'#a89d92' \) \
  \( -size 1x38 gradient:'#dfe6ee'-'#ffffff' \) -append -resize '1x256!' ramp.png
convert height.png -depth 8 -resize 1600x1600 ramp.png -clut base.png
convert height.png -depth 8 -resize 1600x1600 -shade 300x40 -auto-level -level 20%,100% shade.png
convert base.png shade.png -compose multiply -composite -modulate 125 colour.png

"$root/build/bin/skarvale-import" --colour colour.png --height height.png --out "$out" --seam mirror
