#!/usr/bin/env bash
# Builds the server with clang's thread-safety analysis as errors, in build-tsa/: every field
# marked GUARDED_BY must be touched with its lock held, every function marked REQUIRES called
# with it held (src/world/thread_annotations.h). Only the analysis matters here, so the build has
# no optimisation, no debug information, no tests and no benchmarks.
# Env: CXX_TSA (default clang++-14, else clang++), TSA_BUILD (build folder, default build-tsa),
# JOBS (parallel compiles, default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache-env.sh
cxx="${CXX_TSA:-}"
if [ -z "$cxx" ]; then
  cxx=clang++
  command -v clang++-14 >/dev/null && cxx=clang++-14
fi
command -v "$cxx" >/dev/null || { echo "$cxx is not installed (apt-get install clang)" >&2; exit 1; }
# Boost 1.74 enables co_await under clang only with libc++'s <experimental/coroutine>; clang 14
# with libstdc++ 12 has the standard <coroutine>, which Asio uses once told the compiler can.
flags="-Wthread-safety -Werror -DBOOST_ASIO_HAS_CO_AWAIT=1"
out="${TSA_BUILD:-build-tsa}"
cmake -S . -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g0" -DCMAKE_CXX_FLAGS="$flags" \
  -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF >/dev/null
cmake --build "$out" -j"${JOBS:-2}" --target orvane
echo "thread-safety analysis: clean"
