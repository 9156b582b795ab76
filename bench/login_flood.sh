#!/usr/bin/env bash
# A real login's chance under a login flood. wrk floods POST /api/login with wrong passwords
# from 3 connections (3 threads), every attempt from its own client address (X-Real-IP, trusted
# with ORVANE_TRUST_PROXY=1), so only the two hashing slots hold it back. Meanwhile 25 real
# users (one address each) log in one after another with the right password, each retrying a
# 429 after 0.25, 0.5, 1, 2, ... s as the web client does; a login counts when it succeeds
# within 10 s of its first attempt. Prints how many of the 25 did, their times, and the flood.
# Usage: bench/login_flood.sh [path/to/orvane] [flood threads]
set -euo pipefail

BIN=${1:-build/orvane}
THREADS=${2:-3}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

. "$(dirname "$0")/started_port.sh"
DIR=$(mktemp -d)
ORVANE_TRUST_PROXY=1 "$BIN" -addr "127.0.0.1:0" -data "$DIR/data" 2>"$DIR/server.log" &
PID=$!
WRK=
cleanup() {
  [ -n "$WRK" ] && kill "$WRK" 2>/dev/null || true
  kill "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  rm -rf "$DIR"
}
trap cleanup EXIT
PORT=$(startedPort "$DIR/server.log" "$PID")
URL="http://127.0.0.1:$PORT"
for _ in $(seq 100); do curl -sf "$URL/api/status" >/dev/null && break; sleep 0.1; done

curl -s -o /dev/null -H "X-Real-IP: 192.0.2.1" -d '{"login":"real_user","password":"real-pass-1"}' \
  "$URL/api/register"

cat >"$DIR/flood.lua" <<'LUA'
local threads = {}
local counter = 0
function setup(thread)
  thread:set("tid", #threads + 1)
  table.insert(threads, thread)
end
wrk.method = "POST"
wrk.body = '{"login":"real_user","password":"wrong-pass"}'
wrk.headers["Content-Type"] = "application/json"
function request()
  counter = counter + 1
  wrk.headers["X-Real-IP"] = string.format("10.%d.%d.%d", tid, math.floor(counter / 256) % 256,
                                           counter % 256)
  return wrk.format()
end
LUA
wrk -t"$THREADS" -c"$THREADS" -d600s -s "$DIR/flood.lua" "$URL/api/login" >"$DIR/wrk.txt" &
WRK=$!
sleep 1

ok=0
times=()
for i in $(seq 25); do
  start=$(date +%s%N)
  wait_s=0.25
  result=fail
  while :; do
    code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Real-IP: 198.51.100.$i" \
      -d '{"login":"real_user","password":"real-pass-1"}' "$URL/api/login")
    now=$(date +%s%N)
    elapsed=$(( (now - start) / 1000000 ))
    if [ "$code" = 200 ]; then result=ok; break; fi
    if [ "$code" != 429 ] || [ "$elapsed" -ge 10000 ]; then break; fi
    sleep "$wait_s"
    wait_s=$(awk -v w="$wait_s" 'BEGIN { w *= 2; if (w > 2) w = 2; print w }')
  done
  if [ "$result" = ok ] && [ "$elapsed" -le 10000 ]; then
    ok=$((ok + 1))
    times+=("$elapsed")
  fi
done
kill "$WRK" 2>/dev/null || true
wait "$WRK" 2>/dev/null || true
WRK=
printf 'real logins under a %s-thread flood: %d of 25 within 10 s' "$THREADS" "$ok"
if ((${#times[@]})); then
  printf '; ms to success: %s' "$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    printf "median %d, max %d", v[int((NR + 1) / 2)], v[NR] }')"
fi
echo
