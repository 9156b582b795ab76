#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server with its defaults.
# Extra arguments are passed to the server, e.g. scripts/run.sh -addr :8080
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# The site as the build makes it from site/ (bundled, minified, with gzip forms).
site=()
[ -f build/site/index.html ] && site=(-site build/site)
exec build/orvane "${site[@]}" "$@"
