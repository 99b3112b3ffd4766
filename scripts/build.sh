#!/usr/bin/env bash
# Configures and builds the default (optimised) tree in build/ (preset
# "default").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
