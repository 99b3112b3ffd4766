#!/usr/bin/env bash
# Builds both programs for the browser into build-web/site/ (static files:
# the page, WebAssembly, script and the packed data) and serves the folder
# on 127.0.0.1. Installs what is missing first. The data files come from the
# native tools, so the native tree (build/) is built as well.
#   ./web.sh            build and serve (PORT=8080 by default)
#   ./web.sh --build    only build
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
# Only the data generators of the native tree are needed here.
cmake --preset default >/dev/null
cmake --build --preset default --target data
# Debian's emscripten runs its JavaScript tools with node; Debian keeps
# their modules (acorn) in /usr/share/nodejs (the preset says so too).
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
cmake --preset web >/dev/null
cmake --build --preset web
echo "web.sh: site built in build-web/site/"
[ "${1:-}" = "--build" ] && exit 0
exec node web/serve.mjs build-web/site "${PORT:-8080}"
