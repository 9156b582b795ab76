#!/usr/bin/env bash
# Slowloris resistance: slowhttptest holds 500 connections that send their headers a few bytes
# at a time for 30 s, while GET /api/status is timed once a second with curl. Prints the largest
# status latency (goal: under 1 s). Builds nothing; needs slowhttptest and curl.
# Usage: bench/slowloris.sh [build dir]   (env: CONNECTIONS=500 SECONDS_=30 PORT=18482)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
connections="${CONNECTIONS:-500}"
length="${SECONDS_:-30}"
port="${PORT:-18482}"

[ -x "$build/orvane" ] || { echo "missing $build/orvane" >&2; exit 1; }
command -v slowhttptest >/dev/null || { echo "slowhttptest is not installed" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ulimit -n 4096 2>/dev/null || true
"$build/orvane" -addr "127.0.0.1:$port" -data "$work/data" 2>"$work/orvane.log" &
pids+=($!)
for _ in $(seq 1 200); do
  curl -s -o /dev/null "http://127.0.0.1:$port/api/status" && break
  sleep 0.05
done

url="http://127.0.0.1:$port/api/status"
# -H slowloris, -i seconds between header fragments, -r connections opened per second.
slowhttptest -H -c "$connections" -i 2 -r 250 -t GET -u "$url" -x 24 -p 3 -l "$length" \
  >"$work/slowhttptest.log" 2>&1 &
pids+=($!)

max=0
failures=0
for _ in $(seq 1 "$length"); do
  t="$(curl -s -o /dev/null -m 5 -w '%{time_total}' "$url" || echo fail)"
  if [ "$t" = fail ]; then
    failures=$((failures + 1))
  else
    max="$(awk -v a="$max" -v b="$t" 'BEGIN { print (b > a) ? b : a }')"
  fi
  sleep 1
done
sed "s/\x1b\[[0-9;]*m//g" "$work/slowhttptest.log" | grep -E "closed|pending|connected|service available" | tail -4 || true
echo "status requests during the attack: $length, failed: $failures"
echo "max status latency: ${max}s (goal < 1s)"
