# Sourced by the benchmark scripts that start the server on 127.0.0.1:0: the server takes a free
# port and names it in its first log line ("The Orvane <version> on 127.0.0.1:<port>, LAN=..."),
# so that no run collides with a port another program holds or a run left behind.
# startedPort LOG PID: prints the port once LOG names it; fails (with the log) if PID ends first
# or nothing comes within 30 s.
startedPort() {
  local log="$1" pid="$2" port=""
  for _ in $(seq 600); do
    port="$(sed -n 's/^.* on 127\.0\.0\.1:\([0-9]*\), LAN=.*$/\1/p' "$log" 2>/dev/null | head -1)"
    if [ -n "$port" ]; then
      echo "$port"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "the server did not start:" >&2
  cat "$log" >&2
  return 1
}
