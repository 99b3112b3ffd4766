#!/usr/bin/env bash
# Builds everything and flies flyover200 over the generated landscape: in a
# window when a display is reachable, else recorded to flyover200.mp4.
# Arguments are passed to the program (e.g. a flight path file or /VGA).
# PROGRAM=flyover400 ./run.sh flies the 320 x 400 build.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build.sh
exec "build/bin/${PROGRAM:-flyover200}" "$@"
