#!/usr/bin/env bash
# Polls against the real server: a world of 2000 accounts of which 200 log in and stand within
# sight of each other (camps full of units), then two wrk runs at the same time, one polling
# "POST /api/state" round-robin over the 200 sessions and one sending "POST /api/logout" with an
# unknown token (the cheapest answer that still takes the server lock). Prints both rates and
# their ratio. Then, alternated ROUNDS times, polls alone against the constant-answer server
# (constant_server_bench) sending a body of the poll's size: the ratio of their rates, and the
# server's CPU time per poll (user and system time from /proc/<pid>/stat over the answers of the
# run). ONLINE players (200 or up to 2000) are logged in and polled; the world always holds 2000
# accounts. Builds nothing: run scripts/build.sh first. Needs wrk, curl and python3.
# Usage: bench/poll_http_bench.sh [build dir]
#   (env: DURATION=2s CONNECTIONS=64 THREADS=1 ONLINE=200 ROUNDS=3 ORVANE_BIN=other server
#    OWN_NETWORK=cubic: run in a network namespace of its own with that congestion control;
#    CLIENT_CPUS=2: wrk on those CPUs, apart from the servers', which keep the script's own)
set -euo pipefail

# With bbr (the host's choice here) the kernel paces loopback connections by a rate and round
# trip measured under the run's own CPU contention, and both servers' rates then flip between
# levels for minutes at a time (see the constant server's runs below). OWN_NETWORK runs the
# whole bench in a private network namespace (unshare; root, or user namespaces allowed) whose
# loopback uses the named congestion control, leaving the host's settings alone.
if [ -n "${OWN_NETWORK:-}" ] && [ -z "${ORVANE_BENCH_NETNS:-}" ]; then
  exec unshare -rn env ORVANE_BENCH_NETNS=1 bash -c \
    'ip link set lo up && sysctl -qw net.ipv4.tcp_congestion_control="$OWN_NETWORK" && exec "$@"' \
    bash "$0" "$@"
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
duration="${DURATION:-2s}"
connections="${CONNECTIONS:-64}"
threads="${THREADS:-1}"
port="${ORVANE_PORT:-18490}"
online="${ONLINE:-200}"
rounds="${ROUNDS:-3}"
server="${ORVANE_BIN:-$build/orvane}"
# The load generator shares the servers' CPUs unless told otherwise: on a machine of two cores
# its share of them bounds the server's rate (its I/O and locked threads and wrk's take turns),
# and hardly the constant server's (one thread beside wrk's).
client=()
[ -n "${CLIENT_CPUS:-}" ] && client=(taskset -c "$CLIENT_CPUS")

[ -x "$server" ] || { echo "missing $server" >&2; exit 1; }
[ -x "$build/constant_server_bench" ] || { echo "missing $build/constant_server_bench" >&2; exit 1; }
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/data" "$work/site"
echo '<!doctype html><title>Orvane</title>' > "$work/site/index.html"

# The world file, written directly: one shared password hash, 200 camps on a tight spiral on dry
# ground, 1800 more spread over the map.
python3 - "$work/data/world.json" "$online" <<'PY'
import hashlib, json, math, os, sys
seed = 424242
online = int(sys.argv[2])
def river_at(k, x):
    c = 0.017 * math.fmod(seed, 997) + 1.9 * k
    return 30 + 112 * k + 9 * math.sin(0.026 * x + c) + 4 * math.sin(0.062 * x - c)
def river_gap(x, z):
    k = math.floor((z - 30) / 112 + 0.5)
    return abs(z - river_at(k, x))
centre = next((x + 0.5, z + 0.5) for x in range(300, 2200, 13) for z in range(300, 2200, 7)
              if river_gap(x + 0.5, z + 0.5) > 40)
salt = os.urandom(16)
key = hashlib.pbkdf2_hmac("sha256", b"benchpass1", salt, 180000, 32)
password = salt.hex() + ":" + key.hex()
roles = ["worker", "worker", "worker", "guard", "soldier", "worker"]
jobs = ["gather", "mine", "forage", "patrol", "escort", "cook"]
names = ["Мира", "Лес", "Рута", "Яр", "Нора", "Тео", "Зоя", "Бран", "Эда", "Рен", "Тара", "Дан"]
players = {}
for n in range(2000):
    login = "player%04d" % n
    if n < online:
        a, r = n * 2.399, 3 + math.sqrt(n) * 2.2
        camp = (centre[0] + r * math.cos(a), centre[1] + r * math.sin(a))
        at = (centre[0] + 0.8 * r * math.cos(a + 0.5), centre[1] + 0.8 * r * math.sin(a + 0.5))
    else:
        camp = (50.5 + (n % 45) * 53.0, 50.5 + (n // 45) * 53.0)
        at = camp
    units = []
    for i in range(12):
        ang, rad = i * 2.399, 1.25 + (i % 3) * 0.41
        units.append({"name": names[i], "job": jobs[i % 6], "next": 0, "role": roles[i % 6],
                      "task": "rest", "hp": 100, "x": camp[0] + math.cos(ang) * rad,
                      "z": camp[1] + math.sin(ang) * rad, "goal": {"x": 0, "z": 0},
                      "work_key": "", "cargo": "", "amount": 0})
    players[login] = {
        "login": login, "display": login, "password": password, "admin": False,
        "banned": False, "blocked": False, "pvp": False, "hp": 100, "level": 3,
        "x": at[0], "z": at[1], "camp": {"x": camp[0], "z": camp[1]},
        "stock": {"coins": 30, "food": 80, "stone": 40, "wood": 60},
        "buildings": [{"kind": "fire", "x": camp[0] + 2, "z": camp[1]},
                      {"kind": "store", "x": camp[0] - 3, "z": camp[1]},
                      {"kind": "cook", "x": camp[0], "z": camp[1] + 3},
                      {"kind": "tower", "x": camp[0] + 3, "z": camp[1] + 3}],
        "units": units, "messages": [], "relations": {}, "lastRaid": 0, "lastSeen": 0,
        "cave": {"x": 0, "z": 0}, "next_defense": 4000000000, "last_rest": 0}
world = {"seed": seed, "multiplayer": True, "players": players, "harvested": {}, "felled": {},
         "offers": {}, "audit": []}
with open(sys.argv[1], "w") as f:
    json.dump(world, f, ensure_ascii=False, separators=(",", ":"))
    f.write("\n")
PY

ORVANE_TRUST_PROXY=1 "$server" -addr "127.0.0.1:$port" -data "$work/data" \
  -site "$work/site" 2>"$work/orvane.log" &
pids+=($!)
for _ in $(seq 1 400); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done

# Log the crowd in, two at a time (the server hashes at most two passwords at once), each from
# its own address.
login() {
  local n="$1" login answer
  login="$(printf 'player%04d' "$n")"
  for _ in 1 2 3 4 5; do
    answer="$(curl -s -X POST "http://127.0.0.1:$port/api/login" \
      -H "X-Real-IP: 10.1.$((n / 250)).$((n % 250 + 1))" \
      -d "{\"login\":\"$login\",\"password\":\"benchpass1\"}")"
    token="$(sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p' <<<"$answer")"
    [ -n "$token" ] && { echo "$token"; return; }
    sleep 0.2  # both hashing slots were busy
  done
  echo "login of $login failed: $answer" >&2
}
for n in $(seq 0 2 $((online - 1))); do
  login "$n" > "$work/t.$n" &
  login "$((n + 1))" > "$work/t.$((n + 1))"
  wait $!
done
cat "$work"/t.* > "$work/tokens"
echo "logged in $(wc -l < "$work/tokens") players"
# The first player is never polled by wrk: its allowance of the per-login request limit is kept
# for reading the answer's size after a run that used up everyone else's.
tail -n +2 "$work/tokens" > "$work/polled"

cat > "$work/poll.lua" <<LUA
local tokens = {}
for line in io.lines("$work/polled") do tokens[#tokens + 1] = line end
local i = math.random(#tokens)
wrk.method = "POST"
wrk.body = "{}"
request = function()
  i = i % #tokens + 1
  return wrk.format(nil, "/api/state", { ["Authorization"] = "Bearer " .. tokens[i],
                                         ["Content-Type"] = "application/json" })
end
LUA
cat > "$work/logout.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Authorization"] = "Bearer 000000000000000000000000000000000000000000000000"
LUA

# Each login may make 220 requests a minute: a poll run starts only once the minute of the one
# before has passed, so that a round measures polls answered, not the limit's cheap refusals.
# Within one run a login still may make only 220 polls: with ONLINE=200 (199 of them polled) a
# run of 2 s caps the count at about 21900 polls/s and one of 1 s at 43800; the refusals printed
# show when a run met that cap.
last_run=0
await_fresh_minute() {
  local wait=$((last_run + 61 - $(date +%s)))
  if [ "$wait" -gt 0 ]; then
    echo "  (waiting ${wait}s for the per-login request limit's minute to pass)"
    sleep "$wait"
  fi
  last_run="$(date +%s)"
}

half=$((connections / 2))
await_fresh_minute
"${client[@]}" wrk -t"$threads" -c"$half" -d"$duration" -s "$work/poll.lua" \
  "http://127.0.0.1:$port" > "$work/poll.out" &
wrk_poll=$!
"${client[@]}" wrk -t"$threads" -c"$half" -d"$duration" -s "$work/logout.lua" \
  "http://127.0.0.1:$port/api/logout" > "$work/logout.out"
wait "$wrk_poll"

# Successful polls only: refusals (the per-login request limit) are counted apart.
rate() {
  awk '/requests in/ {n = $1; t = $4; sub(/s,?$/, "", t)}
       /Non-2xx/ {bad = $NF}
       END {printf "%.1f %d %d", (n - bad) / t, n, bad}' "$1"
}
read -r poll_rps poll_n poll_bad <<<"$(rate "$work/poll.out")"
read -r logout_rps _ _ <<<"$(rate "$work/logout.out")"
# The answer's size once every player has polled (and so is online and listed), read by the
# player kept out of the runs; anything but a 200 would measure a refusal's size.
curl -s -o "$work/answer" -w '%{http_code}' -X POST "http://127.0.0.1:$port/api/state" \
  -H "Authorization: Bearer $(head -1 "$work/tokens")" -d '{}' > "$work/answer.status"
if [ "$(cat "$work/answer.status")" != 200 ]; then
  echo "the size poll was answered $(cat "$work/answer.status"): $(cat "$work/answer")" >&2
  exit 1
fi
size="$(wc -c < "$work/answer")"
echo "wrk: $connections connections ($half each), $duration, answer $size bytes"
printf 'POST /api/state   %10s polls/s   (%s requests, %s refused)\n' "$poll_rps" "$poll_n" "$poll_bad"
printf 'POST /api/logout  %10s req/s\n' "$logout_rps"
awk -v p="$poll_rps" -v l="$logout_rps" 'BEGIN { printf "polls / logouts = %.2f (goal >= 0.5)\n", p / l }'

# The poll against its limit: polls alone, and the constant server with a body of the same
# size around it. The server's CPU time is read around each poll run.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# As many I/O threads as the server takes on these CPUs (0: the same rule).
"$build/constant_server_bench" "$((port + 1))" 0 "$size" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 400); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$((port + 1))") 2>/dev/null; then break; fi
  sleep 0.05
done
server_pid="${pids[0]}"
hz="$(getconf CLK_TCK)"
echo "polls alone against the constant server ($size-byte body), $connections connections, $rounds rounds:"
# With bbr, the kernel paces each connection by its measured rate and round trip, and on loopback
# the constant server's rate then flips between two levels (about 20-30 k and 60-80 k requests a
# second here, for minutes at a time, with the same binary); cubic does not pace. The ratio is
# read against the level the constant server ran at in the same round.
cc="$(cat /proc/sys/net/ipv4/tcp_congestion_control 2>/dev/null || echo unknown)"
echo "  TCP congestion control: $cc"
ratios=()
# The constant server runs just before and just after each poll run, and the poll is set against
# the mean of the two: on a shared machine its rate drifts from one minute to the next, and the
# two runs bracket the poll's. Both servers' CPU time per answer is printed.
constant_pid="${pids[1]}"
constant_run() {
  local t0 t1
  t0="$(cpu_ticks "$constant_pid")"
  "${client[@]}" wrk -t"$threads" -c"$connections" -d"$duration" "http://127.0.0.1:$((port + 1))/" > "$1"
  t1="$(cpu_ticks "$constant_pid")"
  echo "$((t1 - t0))"
}
for r in $(seq 1 "$rounds"); do
  await_fresh_minute
  const_ticks_1="$(constant_run "$work/constant1.out")"
  before="$(cpu_ticks "$server_pid")"
  "${client[@]}" wrk -t"$threads" -c"$connections" -d"$duration" -s "$work/poll.lua" \
    "http://127.0.0.1:$port" > "$work/alone.out"
  after="$(cpu_ticks "$server_pid")"
  const_ticks_2="$(constant_run "$work/constant2.out")"
  read -r ok_rps all_n bad_n <<<"$(rate "$work/alone.out")"
  read -r const_rps_1 const_n_1 _ <<<"$(rate "$work/constant1.out")"
  read -r const_rps_2 const_n_2 _ <<<"$(rate "$work/constant2.out")"
  const_rps="$(awk -v a="$const_rps_1" -v b="$const_rps_2" 'BEGIN { printf "%.1f", (a + b) / 2 }')"
  all_rps="$(awk '/Requests\/sec/ {print $2}' "$work/alone.out")"
  ratio="$(awk -v p="$ok_rps" -v c="$const_rps" 'BEGIN { printf "%.2f", p / c }')"
  ratios+=("$ratio")
  awk -v r="$r" -v ok="$ok_rps" -v all="$all_rps" -v bad="$bad_n" -v c="$const_rps" \
      -v c1="$const_rps_1" -v c2="$const_rps_2" -v t="$((after - before))" -v hz="$hz" \
      -v n="$all_n" -v ratio="$ratio" -v ct="$((const_ticks_1 + const_ticks_2))" \
      -v cn="$((const_n_1 + const_n_2))" 'BEGIN {
    printf "  round %d: %9.1f polls/s (%s answers/s, %s refused), constant %9.1f req/s " \
           "(%.1f before, %.1f after), ratio %s\n", r, ok, all, bad, c, c1, c2, ratio
    printf "           CPU per answer: server %.1f us, constant server %.1f us\n",
           1e6 * t / hz / n, 1e6 * ct / hz / cn }'
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "median polls / constant = %s (goal >= 0.5)\n", v[int((NR + 1) / 2)] }'
