#!/usr/bin/env bash
# server --help, --version, --check-config and a wrong option: output and exit status.
#   cli_test.sh SERVER_BINARY SOURCE_DIR     (TEST_DB_* for the passing --check-config)
set -euo pipefail
server=$(realpath "${1:?server binary}")
src=$(realpath "${2:?source folder}")
work=$(mktemp -d "${TMPDIR:-/tmp}/cli-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# expect NAME STATUS PATTERN ARGS...: runs the server in $work; the status and a line of the
# output (standard output and error together) matching the extended regular expression.
expect() {
  local name=$1 want=$2 pattern=$3 status=0 out; shift 3
  out=$(cd "$work" && env -u DBHOST -u DBPORT -u DBUSER -u DBPASS -u DBNAME "$server" "$@" 2>&1) || status=$?
  [ "$status" = "$want" ] || fail "$name: exit status $status, want $want; output: $out"
  grep -qE -- "$pattern" <<<"$out" || fail "$name: no line matching '$pattern' in: $out"
}

commit=unknown
if git -C "$src" rev-parse HEAD >/dev/null 2>&1; then commit='[0-9a-f]{7,}(-dirty)?'; fi
expect version 0 "^server [0-9]+\.[0-9]+\.[0-9]+ \(commit $commit\)$" --version
expect help 0 '^  --check-config ' --help
expect unknown 2 '^server: unknown option "--nope"; see server --help$' --nope
expect two-options 2 'one option at a time' --version --help
expect no-config 1 '^FAIL config: no readable configuration file' --check-config

# Nothing listens on the database port, the key file is missing, one folder too.
closed=$("$src/scripts/free-port.sh")
mkdir -p "$work/photos/selfie_attachment" "$work/photos/ijin"
printf 'x' >"$work/photos/notfound.jpg"
cat >"$work/config.yaml" <<YAML
DBuser: test
DBpass: test
DBhost: 127.0.0.1
DBport: "$closed"
DBname: mysql
privatekey: ./key.pem
document: ./photos/
clockInFolder: ./photos/selfie_attachment/
clockOutFolder: ./photos/selfie_attachment/
cutiFolder: ./photos/cuti/
ijinFolder: ./photos/ijin/
notFoundImage: ./photos/notfound.jpg
YAML
expect bad-database 1 "^FAIL database: .*\(DBhost=127\.0\.0\.1 DBport=$closed; check DBhost/DBport or start the database\)$" --check-config
expect bad-key 1 '^FAIL privatekey: ./key.pem: cannot be read$' --check-config
expect bad-folder 1 '^FAIL cutiFolder: ./photos/cuti/: no such folder$' --check-config
expect good-folder 1 '^ok   ijinFolder: ./photos/ijin/$' --check-config
expect good-settings 1 '^ok   settings: the keys read at start-up$' --check-config
printf 'ideAssets: bogus\n' >>"$work/config.yaml"
expect bad-setting 1 '^FAIL settings: ideAssets: "bogus" is neither cdn nor embedded$' --check-config
sed -i '/^ideAssets:/d' "$work/config.yaml"

if [ -n "${TEST_DB_HOST:-}" ]; then
  openssl genrsa -traditional -out "$work/key.pem" 2048 2>/dev/null
  mkdir -p "$work/photos/cuti"
  sed -i -e "s|^DBhost: .*|DBhost: \"$TEST_DB_HOST\"|" -e "s|^DBport: .*|DBport: \"$TEST_DB_PORT\"|" \
    -e "s|^DBuser: .*|DBuser: \"$TEST_DB_USER\"|" -e "s|^DBpass: .*|DBpass: \"$TEST_DB_PASS\"|" "$work/config.yaml"
  expect all-good 0 "^ok   database: $TEST_DB_HOST:$TEST_DB_PORT/mysql$" --check-config
  out=$(cd "$work" && "$server" --check-config 2>&1)
  [ "$(grep -c '^ok ' <<<"$out")" = 11 ] || fail "all-good: want eleven ok lines: $out"
  # The optional key table: its absence passes, and says what it costs.
  expect no-key-table 0 '^ok   t_idempotency_key: absent: the Idempotency-Key header is ignored \(db/schema.sql creates the table\)$' --check-config
  # A key file whose first block is no RSA private key.
  openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
  expect wrong-key 1 '^FAIL privatekey: ./key.pem: block "PRIVATE KEY", want "RSA PRIVATE KEY"$' --check-config
else
  echo "TEST_DB_HOST not set: the passing --check-config is skipped"
fi
[ "$failed" = 0 ] && echo "ok"
exit "$failed"
