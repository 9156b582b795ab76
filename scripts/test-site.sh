#!/usr/bin/env bash
# Tests of the browser client: type check, terrain parity with the server, unit tests, and the
# end-to-end run in headless Chromium against the real server serving the built site.
# Usage: scripts/test-site.sh [BUILD_DIR]   (default build/; it must hold orvane, terrain_table_test
# and the built site, site/)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
build="$(cd "$build" && pwd)"
for f in orvane terrain_table_test; do
  [ -x "$build/$f" ] || { echo "missing $build/$f: build the server and its tests first" >&2; exit 1; }
done
[ -f "$build/site/index.html" ] || { echo "missing $build/site: build the site first" >&2; exit 1; }

# Debian packages the site tests need, asked for by the commands they bring, so that a Node.js
# installed some other way (with its own npm) is used as it is.
missing=()
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[ -x /usr/bin/chromium ] || missing+=(chromium)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
# The lock file pins typescript, playwright-core, axe-core and @types/node; no browser is downloaded.
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/typescript ] || [ ! -d node_modules/axe-core ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi

echo "== tsc"
npx tsc -p tsconfig.json

echo "== terrain table"
table="$(mktemp)"
trap 'rm -f "$table"' EXIT
ORVANE_TERRAIN_TABLE="$table" "$build/terrain_table_test" --gtest_brief=1

echo "== node tests"
ORVANE_TERRAIN_TABLE="$table" ORVANE_BINARY="$build/orvane" ORVANE_SITE="$build/site" node --test --test-concurrency=1 tests/site/
