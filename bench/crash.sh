#!/usr/bin/env bash
# The kill -9 durability test with 20 rounds (CI runs 5): the server is killed at random moments
# while accepted changes stream in and restarted on the same data folder each round.
# Builds nothing. Usage: bench/crash.sh [build dir] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
[ -x "$build/crash_process_test" ] || { echo "missing $build/crash_process_test" >&2; exit 1; }
ORVANE_CRASH_ROUNDS="${2:-20}" "$build/crash_process_test"
