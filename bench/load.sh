#!/usr/bin/env bash
# Many simulated players against the real server: starts the orvane binary on a free loopback
# port with a temporary data folder and ORVANE_TRUST_PROXY=1 (each simulated player sends its own
# X-Real-IP, as clients behind a reverse proxy do), runs load_bench, stops the server.
# Builds nothing: run scripts/build.sh first (benchmarks on).
# Usage: bench/load.sh [build dir] [load_bench arguments...]
#   e.g. bench/load.sh build --players 200 --seconds 60
# Environment: ACCOUNTS=N starts from a world of N accounts with full camps that load_bench
# writes first; ORVANE_BIN=path runs another server binary (an older build, to compare), and
# LOAD_BENCH=path another load generator. The data folder is made with mktemp, so TMPDIR=/dev/shm
# keeps the saves off the disk (to tell the disk's share of the latencies from the rest).
# The data folder (for --burst's yardstick) is passed to load_bench as --data, and the server's
# pid as --server-pid (its CPU time per request).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/started_port.sh"
build="${1:-$root/build}"
[ $# -gt 0 ] && shift
for f in orvane load_bench; do
  [ -x "$build/$f" ] || { echo "missing $build/$f (build with benchmarks on)" >&2; exit 1; }
done
generator="${LOAD_BENCH:-$build/load_bench}"

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

server="${ORVANE_BIN:-$build/orvane}"
mkdir -p "$work/data"
chmod 700 "$work/data"
if [ -n "${ACCOUNTS:-}" ]; then
  players=200
  prev=""
  for a in "$@"; do
    [ "$prev" = "--players" ] && players="$a"
    prev="$a"
  done
  "$generator" --fill "$work/data/world.json" --accounts "$ACCOUNTS" --players "$players"
fi

ORVANE_TRUST_PROXY=1 "$server" -addr "127.0.0.1:0" -data "$work/data" \
  2>"$work/server.log" &
pid=$!
port="$(startedPort "$work/server.log" "$pid")"

status=0
"$generator" --port "$port" --data "$work/data" --server-pid "$pid" "$@" || status=$?
kill -INT "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""
if grep -v "The Orvane" "$work/server.log" | grep -q .; then
  echo "server log:" >&2
  grep -v "The Orvane" "$work/server.log" >&2
fi
exit "$status"
