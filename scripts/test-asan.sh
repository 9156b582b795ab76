#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan in build-asan/ and runs every test there.
# Any memory error, leak or undefined behaviour ends the offending test program with a failure.
#   scripts/test-asan.sh [ctest arguments...]    e.g. scripts/test-asan.sh -R crash_process
# Env: JOBS (parallel builds and tests, default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache-env.sh
jobs="${JOBS:-$(nproc)}"
# -O1 and line tables only: enough for the sanitizers' stack traces, and much quicker to build.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DORVANE_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build-asan --output-on-failure -j"$jobs" "$@"
