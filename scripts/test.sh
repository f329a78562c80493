#!/usr/bin/env bash
# Runs every test with ctest against a throwaway MariaDB that lives only for this run.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
dbdir=$(mktemp -d "${TMPDIR:-/tmp}/absensi-testdb.XXXXXX")
port=$("$root/scripts/free-port.sh")
cleanup() { "$root/scripts/mariadb.sh" stop "$dbdir" || true; rm -rf "$dbdir"; }
trap cleanup EXIT
"$root/scripts/mariadb.sh" start "$dbdir" "$port"
export TEST_DB_HOST=127.0.0.1 TEST_DB_PORT=$port TEST_DB_USER=test TEST_DB_PASS=test TEST_DB_SOCKET="$dbdir/sock"
jobs=$(nproc 2>/dev/null || echo 2)
cd "$root/$build"
ctest --output-on-failure -j "$jobs" --timeout 900
