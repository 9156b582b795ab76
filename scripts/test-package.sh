#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it as an administrator would meet it:
# its contents (changelog and copyright included), dependencies and conffiles; both systemd units
# with `systemd-analyze verify` and an exposure of at most 2.0 in `systemd-analyze security
# --offline=true`; then, as root, a real `dpkg -i`, the installed binary started with the unit's
# own command line on a temporary state folder, its status and site checked, a SIGTERM stop,
# -create-admin and -restore run as root on that folder (its files must stay the service user's),
# the server started again as that user beside a refused second process, and `dpkg --purge`.
#   scripts/test-package.sh [BUILD_DIR]   (default build/, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
work="$(mktemp -d)"
installed=""
server=""
cleanup() {
  [ -n "$server" ] && kill -KILL "$server" 2>/dev/null || true
  [ -n "$installed" ] && dpkg --purge orvane >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

echo "== package"
version="$(sed -n 's/.*kVersion = "\([0-9.]*\)".*/\1/p' src/world/rules.h)"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$build/package/orvane_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb (cpack made: $(ls "$build/package"))"
echo "$(basename "$deb"): $(du -h "$deb" | cut -f1)"

dpkg-deb --contents "$deb" >"$work/contents"
for path in ./usr/bin/orvane ./usr/share/orvane/site/index.html ./usr/share/orvane/site/admin.html \
            ./usr/share/orvane/site/index.html.gz ./usr/share/orvane/site/assets/start.js \
            ./usr/share/orvane/site/assets/game.js ./usr/share/orvane/site/assets/game.js.gz \
            ./usr/share/orvane/downloads/README.txt \
            ./usr/lib/systemd/system/orvane.service "./usr/lib/systemd/system/orvane@.service" \
            ./etc/default/orvane ./usr/share/doc/orvane/README.md \
            ./usr/share/doc/orvane/changelog.gz ./usr/share/doc/orvane/copyright; do
  grep -q " $path\$" "$work/contents" || { cat "$work/contents" >&2; fail "$path is not in the package"; }
done
# The site ships as built: its bundles, not the source modules they were made from.
! grep -q " ./usr/share/orvane/site/assets/session.js\$" "$work/contents" ||
  fail "the package holds the site's source modules instead of the built site"
depends="$(dpkg-deb --field "$deb" Depends)"
echo "Depends: $depends"
for lib in libc6 libstdc++6 libnettle8 libjemalloc2; do
  tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qx "$lib" || fail "Depends lacks $lib"
done
[ "$(dpkg-deb --info "$deb" conffiles)" = /etc/default/orvane ] || fail "/etc/default/orvane is not a conffile"

echo "== units"
dpkg-deb -x "$deb" "$work/root"
gzip -t "$work/root/usr/share/doc/orvane/changelog.gz" || fail "changelog.gz is not gzip"
zcat "$work/root/usr/share/doc/orvane/changelog.gz" | head -1 | grep -q "^orvane ($version)" ||
  fail "the changelog does not start with version $version"
"$work/root/usr/bin/orvane" -version | grep -qx "orvane $version" || fail "-version does not say $version"
for unit in orvane.service orvane@.service; do
  grep -qx "LimitNOFILE=65536" "$work/root/usr/lib/systemd/system/$unit" || fail "$unit sets no LimitNOFILE"
done
# The units as packaged, but starting the unpacked binary (verify checks that it exists); the
# template is checked through an instance of it, as systemd would load it.
mkdir "$work/units"
sed "s|=/usr/bin/orvane |=$work/root/usr/bin/orvane |" "$work/root/usr/lib/systemd/system/orvane.service" \
  >"$work/units/orvane.service"
sed "s|=/usr/bin/orvane |=$work/root/usr/bin/orvane |" "$work/root/usr/lib/systemd/system/orvane@.service" \
  >"$work/units/orvane@world2.service"
systemd-analyze verify "$work/units/orvane.service" "$work/units/orvane@world2.service" ||
  fail "systemd-analyze verify refused the units"
for unit in orvane.service orvane@world2.service; do
  systemd-analyze security --offline=true "$work/units/$unit" >"$work/security" 2>&1 ||
    { cat "$work/security" >&2; fail "systemd-analyze security failed on $unit"; }
  line="$(grep 'Overall exposure level' "$work/security")"
  echo "$line"
  score="$(sed -n 's/.*: \([0-9.]*\) .*/\1/p' <<<"$line")"
  awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.0) }' || fail "exposure $score is above 2.0"
done

echo "== install"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing the package needs root (dpkg -i); the package itself was checked"
  exit 0
fi
if dpkg-query -W -f='${Status}' orvane 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIPPED: a package orvane is already installed on this machine; the test does not replace it"
  exit 0
fi
# One package test at a time on a machine, and apt or another dpkg may hold dpkg's lock a while.
exec 9>/var/lock/orvane-package-test.lock
flock 9
for try in $(seq 60); do
  if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then installed=1; break; fi
  grep -qi "lock" "$work/dpkg.log" || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
  sleep 5
done
[ -n "$installed" ] || fail "dpkg's lock stayed taken"
echo "installed $(dpkg-query -W -f='${Package} ${Version}' orvane)"

# The unit's own command line, with a temporary state folder and a free loopback port. The ports
# are taken below the kernel's range for the local ends of outgoing connections: a port in use
# there has no listener for the probe to find, and the server's bind would meet it. Should
# another process take the port between the probe and the bind all the same, another is tried.
execStart="$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/orvane.service)"
read -r ephemeral_low _ < /proc/sys/net/ipv4/ip_local_port_range
span=$((ephemeral_low > 21024 ? ephemeral_low - 20000 : 20000))
state="$work/state"
mkdir -m 700 "$state"
# The environment file as systemd reads it, without a user (the unit has a dynamic one).
chmod 755 "$work"
chown nobody:nogroup "$state"
started=""
for attempt in 1 2 3 4 5; do
  port=""
  for try in $(seq 20); do
    candidate=$((20000 + RANDOM % span))
    if ! curl -s -o /dev/null "http://127.0.0.1:$candidate/" 2>/dev/null; then port=$candidate; break; fi
  done
  [ -n "$port" ] || fail "no free port"
  command="${execStart//\$\{ORVANE_ADDR\}/127.0.0.1:$port}"
  command="${command//\/var\/lib\/orvane/$state}"
  command="${command//\$ORVANE_FLAGS/}"
  echo "running: $command"
  read -r -a argv <<<"$command"
  (set -a; . /etc/default/orvane; set +a
   exec setpriv --reuid=nobody --regid=nogroup --clear-groups "${argv[@]}") 2>"$work/server.log" &
  server=$!
  for try in $(seq 100); do
    if curl -sf "http://127.0.0.1:$port/api/status" >"$work/status" 2>/dev/null; then
      started=1
      break
    fi
    if ! kill -0 "$server" 2>/dev/null; then
      grep -q "address already in use" "$work/server.log" && break
      cat "$work/server.log" >&2
      fail "the installed server ended"
    fi
    sleep 0.1
  done
  [ -n "$started" ] && break
  kill -KILL "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
  echo "port $port was taken; trying another"
done
[ -n "$started" ] || { cat "$work/server.log" >&2; fail "the installed server did not start"; }
grep -q "\"version\":\"$version\"" "$work/status" || { cat "$work/server.log" >&2; fail "no status"; }
echo "status: $(cat "$work/status")"
curl -sf -o "$work/index.html" "http://127.0.0.1:$port/" && grep -q "<html" "$work/index.html" ||
  fail "the installed site is not served"
curl -sf -H 'Accept-Encoding: gzip' -D "$work/game.headers" -o /dev/null "http://127.0.0.1:$port/assets/game.js" &&
  grep -qi '^Content-Encoding: gzip' "$work/game.headers" || fail "the installed site's game.js is not sent in its gzip form"
kill -TERM "$server"
code=0
wait "$server" || code=$?
server=""
[ "$code" -eq 0 ] || { cat "$work/server.log" >&2; fail "the server ended with status $code on SIGTERM"; }
[ -f "$state/world.json" ] || fail "no world.json in the state folder"

# The operator's commands as root on the service's folder: the files stay the service user's.
owner() { stat -c %U:%G "$1"; }
ORVANE_ADMIN_PASSWORD=package-admin-1 /usr/bin/orvane -data "$state" -create-admin Boss 2>"$work/admin.log" ||
  { cat "$work/admin.log" >&2; fail "-create-admin as root failed"; }
[ "$(owner "$state/world.json")" = nobody:nogroup ] || fail "-create-admin left world.json owned by $(owner "$state/world.json")"
mkdir -m 700 "$state/backups"
chown nobody:nogroup "$state/backups"
ln "$state/world.json" "$state/backups/world-20260305T140000Z.json"
/usr/bin/orvane -data "$state" -restore "$state/backups/world-20260305T140000Z.json" 2>"$work/restore.log" ||
  { cat "$work/restore.log" >&2; fail "-restore as root failed"; }
grep -q "restored $state/world.json from " "$work/restore.log" || { cat "$work/restore.log" >&2; fail "-restore said nothing"; }
[ "$(owner "$state/world.json")" = nobody:nogroup ] || fail "-restore left world.json owned by $(owner "$state/world.json")"
[ "$(stat -c %i "$state/world.json")" != "$(stat -c %i "$state/backups/world-20260305T140000Z.json")" ] ||
  fail "-restore wrote into the backup's file"
# The service's user starts on what root left; a second process on the folder is refused.
(set -a; . /etc/default/orvane; set +a
 exec setpriv --reuid=nobody --regid=nogroup --clear-groups "${argv[@]}") 2>"$work/server2.log" &
server=$!
for try in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/api/status" >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { cat "$work/server2.log" >&2; fail "the server did not start after the root commands"; }
  sleep 0.1
done
code=0
ORVANE_ADMIN_PASSWORD=package-admin-1 /usr/bin/orvane -data "$state" -create-admin Boss 2>"$work/second.log" || code=$?
[ "$code" -ne 0 ] && grep -q "is in use by another orvane process (pid $server)" "$work/second.log" ||
  { cat "$work/second.log" >&2; fail "-create-admin beside a running server was not refused"; }
kill -TERM "$server"
code=0
wait "$server" || code=$?
server=""
[ "$code" -eq 0 ] || { cat "$work/server2.log" >&2; fail "the second run ended with status $code on SIGTERM"; }

dpkg --purge orvane >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
installed=""
for path in /usr/bin/orvane /etc/default/orvane /usr/lib/systemd/system/orvane.service /usr/share/orvane; do
  [ ! -e "$path" ] || fail "$path is left after the purge"
done
echo "package test: passed"
