#!/usr/bin/env bash
# deploy/logrotate/absensi, adapted to temporary paths and the server's pid, run by logrotate
# against the server: the access log is renamed, the server reopens its name on SIGHUP and writes
# on there, and lives.
#   logrotate_test.sh SERVER_BINARY SOURCE_DIR     (TEST_DB_* as for the other tests; exit 77 without)
set -euo pipefail
server=$(realpath "${1:?server binary}")
src=$(realpath "${2:?source folder}")
[ -n "${TEST_DB_HOST:-}" ] || { echo "TEST_DB_HOST not set"; exit 77; }
command -v logrotate >/dev/null || { echo "logrotate not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/logrotate-test.XXXXXX")
pid=
cleanup() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; tail -n 20 "$work/server.log" >&2; exit 1; }
wait_port() {
  for _ in $(seq 1 300); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.02; done
  return 1
}

mkdir "$work/logs"
app_port=$("$src/scripts/free-port.sh")
cat >"$work/config.yaml" <<YAML
DBuser: "$TEST_DB_USER"
DBpass: "$TEST_DB_PASS"
DBhost: "$TEST_DB_HOST"
DBport: "$TEST_DB_PORT"
DBname: mysql
secretkey: k
logSQL: false
accessLog: $work/logs/access.log
YAML
(cd "$work" && PORT=$app_port exec "$server" 2>"$work/server.log") &
pid=$!
wait_port "$app_port" || fail "server did not listen"
curl -s -o /dev/null --max-time 10 "http://127.0.0.1:$app_port/before"

# The test's own paths and process; no account to switch to.
sed -e "s|/var/log/absensi/access.log|$work/logs/access.log|" \
    -e '/^ *su /d' \
    -e "s|systemctl kill --kill-whom=main --signal=HUP absensi.service|kill -HUP $pid|" \
    "$src/deploy/logrotate/absensi" >"$work/absensi.logrotate"
for want in "$work/logs/access.log {" "kill -HUP $pid"; do
  grep -qF "$want" "$work/absensi.logrotate" || fail "the example changed: no $want after adapting it"
done
logrotate -f -s "$work/state" "$work/absensi.logrotate" || fail "logrotate"

for _ in $(seq 1 250); do grep -q "SIGHUP received" "$work/server.log" && break; sleep 0.02; done
grep -q "server: SIGHUP received: access log $work/logs/access.log reopened" "$work/server.log" ||
  fail "no reopen line"
curl -s -o /dev/null --max-time 10 "http://127.0.0.1:$app_port/after"
kill -0 "$pid" 2>/dev/null || fail "the server ended"
grep -q '"path":"/before"' "$work/logs/access.log.1" || fail "the rotated file lacks the first request"
grep -q '"path":"/after"' "$work/logs/access.log" || fail "the new file lacks the later request"
! grep -q '"path":"/before"' "$work/logs/access.log" || fail "the new file repeats the first request"
echo "ok: rotated by renaming, reopened on SIGHUP"
