#!/usr/bin/env bash
# Runs every test with ctest against a throwaway MariaDB and a throwaway S3 object store (a
# one-host Ceph with its gateway, objects in memory) that live only for this run.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
dbdir=$(mktemp -d "${TMPDIR:-/tmp}/absensi-testdb.XXXXXX")
s3dir=$(mktemp -d "${TMPDIR:-/tmp}/absensi-tests3.XXXXXX")
port=$("$root/scripts/free-port.sh")
cleanup() {
  "$root/scripts/objectstore.sh" down "$s3dir" || true
  "$root/scripts/mariadb.sh" stop "$dbdir" || true
  rm -rf "$dbdir" "$s3dir"
}
trap cleanup EXIT
# Both start side by side: the store takes a few seconds.
OBJECTSTORE_MEMORY=1 "$root/scripts/objectstore.sh" up "$s3dir" >"$s3dir.log" 2>&1 &
s3pid=$!
"$root/scripts/mariadb.sh" start "$dbdir" "$port"
if ! wait "$s3pid"; then
  cat "$s3dir.log" >&2
  rm -f "$s3dir.log"
  echo "the object store did not start" >&2
  exit 1
fi
rm -f "$s3dir.log"
export TEST_DB_HOST=127.0.0.1 TEST_DB_PORT=$port TEST_DB_USER=test TEST_DB_PASS=test TEST_DB_SOCKET="$dbdir/sock"
# shellcheck source=/dev/null
. "$s3dir/objectstore.env"
export TEST_S3_ENDPOINT=$S3_ENDPOINT TEST_S3_REGION=$S3_REGION TEST_S3_BUCKET=$S3_BUCKET \
  TEST_S3_ACCESS_KEY=$S3_ACCESS_KEY TEST_S3_SECRET_KEY=$S3_SECRET_KEY TEST_S3_DIR=$s3dir \
  TEST_S3_TLS_ENDPOINT=$S3_TLS_ENDPOINT TEST_S3_CA_FILE=$S3_CA_FILE
jobs=$(nproc 2>/dev/null || echo 2)
cd "$root/$build"
ctest --output-on-failure -j "$jobs" --timeout 900
