#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server with its defaults.
# Extra arguments are passed to the server, e.g. scripts/run.sh -addr :8080
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
site=()
[ -f site/index.html ] && site=(-site site)
exec build/orvane "${site[@]}" "$@"
