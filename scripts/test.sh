#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the server's unit and process tests,
# clang's thread-safety analysis of the world lock (scripts/test-thread-safety.sh), then the
# Debian package (built, installed, started, purged; see scripts/test-package.sh), then
# the browser client's tests against the built server. In CI (CI=true), or with
# ORVANE_FULL_TESTS=1, it also runs the unit tests again under AddressSanitizer and UBSan and
# fuzzes each fuzz target for 20 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
scripts/test-thread-safety.sh
scripts/test-package.sh build
scripts/test-site.sh build
if [ "${CI:-}" = true ] || [ "${ORVANE_FULL_TESTS:-}" = 1 ]; then
  scripts/test-asan.sh
  scripts/fuzz.sh 20
fi
