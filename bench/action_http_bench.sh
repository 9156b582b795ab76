#!/usr/bin/env bash
# Accepted actions per second over HTTP (each one saves the whole world file) against worlds of
# 50 and 2000 players, beside plain write()+fsync of a file of the same size. Builds nothing:
# build with -DORVANE_BENCH=ON first.
# Usage: bench/action_http_bench.sh [build dir]   (env: SECONDS_PER_RUN=20)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
seconds="${SECONDS_PER_RUN:-20}"
for bin in "$build/orvane" "$build/action_http_bench"; do
  [ -x "$bin" ] || { echo "missing $bin (build with -DORVANE_BENCH=ON)" >&2; exit 1; }
done
for players in 49 1999; do
  "$build/action_http_bench" "$build/orvane" "$players" "$seconds"
done
