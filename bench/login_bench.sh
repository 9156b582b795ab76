#!/usr/bin/env bash
# Logins per second under load, with the latency of game polls measured meanwhile.
# wrk drives POST /api/login over 8 connections, every attempt from its own client address
# (X-Real-IP, trusted with ORVANE_TRUST_PROXY=1 from loopback) so the per-address limit never
# applies; only the two hashing slots bound the rate. A second client polls /api/state three
# times a second and reports its latencies.
# Usage: bench/login_bench.sh [path/to/orvane] [seconds]
set -euo pipefail

BIN=${1:-build/orvane}
SECS=${2:-10}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

DIR=$(mktemp -d)
mkdir -p "$DIR/site" "$DIR/downloads"  # given folders must exist
. "$(dirname "$0")/started_port.sh"
ORVANE_TRUST_PROXY=1 "$BIN" -addr "127.0.0.1:0" -data "$DIR/data" -site "$DIR/site" \
  -downloads "$DIR/downloads" 2>"$DIR/server.log" &
PID=$!
cleanup() { kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; rm -rf "$DIR"; }
trap cleanup EXIT
PORT=$(startedPort "$DIR/server.log" "$PID")
URL="http://127.0.0.1:$PORT"

for _ in $(seq 100); do curl -sf "$URL/api/status" >/dev/null && break; sleep 0.1; done

register() {
  curl -s -H 'Content-Type: application/json' -H "X-Real-IP: 192.0.2.$2" \
    -d "{\"login\":\"$1\",\"password\":\"bench-pass-1\"}" "$URL/api/register"
}
register bench_login 1 >/dev/null
POLL_TOKEN=$(register bench_poll 2 | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')

cat >"$DIR/login.lua" <<'LUA'
local threads = {}
local counter = 0
function setup(thread)
  thread:set("tid", #threads + 1)
  table.insert(threads, thread)
end
function init(args)
  ok, busy, other = 0, 0, 0
end
wrk.method = "POST"
wrk.body = '{"login":"bench_login","password":"bench-pass-1"}'
wrk.headers["Content-Type"] = "application/json"
function request()
  counter = counter + 1
  local ip = string.format("10.%d.%d.%d", tid, math.floor(counter / 256) % 256, counter % 256)
  wrk.headers["X-Real-IP"] = ip
  return wrk.format()
end
function response(status, headers, body)
  if status == 200 then ok = ok + 1 elseif status == 429 then busy = busy + 1 else other = other + 1 end
end
function done(summary, latency, requests)
  local o, b, x = 0, 0, 0
  for _, t in ipairs(threads) do
    o = o + t:get("ok"); b = b + t:get("busy"); x = x + t:get("other")
  end
  local secs = summary.duration / 1e6
  io.write(string.format("logins: %d ok (%.1f/s), %d answered 429 busy, %d other\n",
                         o, o / secs, b, x))
end
LUA

poll() {
  local end_at=$((SECONDS + SECS))
  while [ $SECONDS -lt $end_at ]; do
    curl -s -o /dev/null -w '%{time_total} %{http_code}\n' -H "Authorization: Bearer $POLL_TOKEN" \
      -H 'Content-Type: application/json' -d '{}' "$URL/api/state"
    sleep 0.33
  done >"$DIR/poll.txt"
}
poll &
POLLER=$!
wrk -t2 -c8 -d"${SECS}s" -s "$DIR/login.lua" "$URL/api/login" | grep -E "logins:|Requests/sec"
wait "$POLLER"
sort -n "$DIR/poll.txt" | awk '{ v[NR] = $1 * 1000; if ($2 != "200") bad++ } END {
  if (NR == 0) { print "no polls"; exit }
  if (bad) printf "%d polls were not answered 200\n", bad
  p90 = int(NR * 0.9 + 0.5); if (p90 < 1) p90 = 1
  printf "poll latency during logins: n=%d median %.1f ms, p90 %.1f ms, max %.1f ms\n",
         NR, v[int((NR + 1) / 2)], v[p90], v[NR] }'
