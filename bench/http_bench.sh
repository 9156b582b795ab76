#!/usr/bin/env bash
# Throughput of the HTTP front under wrk: a small static file once, then GET /api/status on the
# real server and a constant-answer Beast server as the yardstick, taking turns ROUNDS times;
# prints every figure and the median of the rounds' ratios. Builds nothing: run scripts/build.sh
# (with benchmarks on) first. Needs wrk.
# Usage: bench/http_bench.sh [build dir]   (env: DURATION=10s CONNECTIONS=64 THREADS=2 ROUNDS=3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
duration="${DURATION:-10s}"
connections="${CONNECTIONS:-64}"
threads="${THREADS:-2}"
rounds="${ROUNDS:-3}"
orvane_port="${ORVANE_PORT:-18480}"
constant_port="${CONSTANT_PORT:-18481}"

for bin in "$build/orvane" "$build/constant_server_bench"; do
  [ -x "$bin" ] || { echo "missing $bin (build with -DORVANE_BENCH=ON)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site/assets"
echo '<!doctype html><title>Orvane</title>' > "$work/site/index.html"
head -c 2048 /dev/zero | tr '\0' 'x' > "$work/site/assets/app.js"

"$build/orvane" -addr "127.0.0.1:$orvane_port" -data "$work/data" -site "$work/site" \
  2>"$work/orvane.log" &
pids+=($!)
"$build/constant_server_bench" "$constant_port" 2>"$work/constant.log" &
pids+=($!)

wait_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}
wait_port "$orvane_port"
wait_port "$constant_port"

last_rps=0
run() {
  local label="$1" url="$2" out p99
  out="$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$url")"
  last_rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  printf '%-24s %12s req/s   p99 %s\n' "$label" "$last_rps" "$p99"
}

echo "wrk: $connections connections, $threads threads, $duration each"
run "GET /assets/app.js" "http://127.0.0.1:$orvane_port/assets/app.js"
# The machine is shared: the two servers take turns, and each turn's ratio compares figures
# taken a moment apart, so that a neighbour's load skews one ratio, not the median.
ratios=()
for round in $(seq 1 "$rounds"); do
  run "GET /api/status #$round" "http://127.0.0.1:$orvane_port/api/status"
  status_rps="$last_rps"
  run "constant server #$round" "http://127.0.0.1:$constant_port/"
  ratios+=("$(awk -v s="$status_rps" -v c="$last_rps" 'BEGIN { printf "%.3f", s / c }')")
done
echo "status / constant per round: ${ratios[*]}"
printf '%s\n' "${ratios[@]}" | sort -n |
  awk '{ r[NR] = $1 } END { m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2;
         printf "status / constant median = %.2f (goal >= 0.80)\n", m }'
