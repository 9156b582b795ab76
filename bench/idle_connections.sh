#!/usr/bin/env bash
# Status latency with many idle keep-alive connections under a low descriptor limit: the server
# runs under `prlimit --nofile=LIMIT`, a client opens IDLE connections that each ask for the
# status once and then stay open, and 20 fresh status probes (5 s time-out each) are timed.
# Prints the probes' median and worst time, how many failed, and the server's descriptors.
# Usage: bench/idle_connections.sh [path/to/orvane] [idle connections, 400] [limit, 256]
set -euo pipefail

BIN=${1:-build/orvane}
IDLE=${2:-400}
LIMIT=${3:-256}
command -v prlimit >/dev/null || { echo "prlimit is not installed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 1; }

. "$(dirname "$0")/started_port.sh"
DIR=$(mktemp -d)
prlimit --nofile="$LIMIT:$LIMIT" "$BIN" -addr "127.0.0.1:0" -data "$DIR/data" \
  2>"$DIR/server.log" &
PID=$!
HOLDER=
cleanup() {
  [ -n "$HOLDER" ] && kill "$HOLDER" 2>/dev/null || true
  kill "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  rm -rf "$DIR"
}
trap cleanup EXIT
PORT=$(startedPort "$DIR/server.log" "$PID")
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$PORT/api/status" >/dev/null && break; sleep 0.1; done

python3 - "$PORT" "$IDLE" "$DIR/ready" <<'PY' &
import select, socket, sys, time
port, n, ready = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
held = []
for i in range(n):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2)
        s.sendall(b"GET /api/status HTTP/1.1\r\nHost: t\r\n\r\n")
        held.append(s)
    except OSError:
        pass
# Take the answers that come within 3 s; the connections then stay open, idle.
end = time.time() + 3
pending = list(held)
while pending and time.time() < end:
    r, _, _ = select.select(pending, [], [], 0.2)
    for s in r:
        try:
            s.recv(4096)
        except OSError:
            pass
        pending.remove(s)
open(ready, "w").close()
time.sleep(600)
PY
HOLDER=$!
while [ ! -e "$DIR/ready" ]; do sleep 0.1; done

fails=0
: >"$DIR/times"
for _ in $(seq 20); do
  if t=$(curl -s -o /dev/null -m 5 -w '%{time_total}' "http://127.0.0.1:$PORT/api/status"); then
    echo "$t" >>"$DIR/times"
  else
    fails=$((fails + 1))
  fi
done
fds=$(ls "/proc/$PID/fd" | wc -l)
sort -n "$DIR/times" | awk -v f="$fails" -v n="$IDLE" -v l="$LIMIT" -v d="$fds" '
  { v[NR] = $1 * 1000 }
  END {
    printf "%d idle connections, descriptor limit %d: %d of 20 status probes failed", n, l, f
    if (NR) printf "; answered ones: median %.1f ms, max %.1f ms", v[int((NR + 1) / 2)], v[NR]
    printf "; server descriptors %d\n", d
  }'
