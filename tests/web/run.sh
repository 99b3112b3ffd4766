#!/usr/bin/env bash
# The browser tests: the page's server on its own (a few seconds), then
# builds the site (web.sh --build), installs the pinned puppeteer-core from
# the lock file when missing, and drives Debian's chromium headless against
# the page. About a minute once built.
set -euo pipefail
cd "$(dirname "$0")/../.."
node --test tests/web/serve_test.mjs
bash web.sh --build
if [ ! -d tests/web/node_modules/puppeteer-core ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
node tests/web/browser_test.mjs --site build-web/site --bin build/bin "$@"
