#!/usr/bin/env bash
# Builds everything and runs every test: the unit and end-to-end tests (the
# DOS programs in DOSBox among them, built first by a test of their own),
# the browser build's tests in headless Chromium, then the reliability suite
# (sanitizers, short fuzz runs, valgrind on a flight).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
bash tests/web/run.sh
bash scripts/reliability.sh
