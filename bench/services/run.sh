#!/usr/bin/env bash
# Access tokens: CPU time to issue and to verify one. Services: one call of each against a
# throwaway MariaDB started here (CPU = this process's thread, Time = wall time with the database).
#   bench/services/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
for bin in bench_services_token bench_services_db; do
  [ -x "$build/bench/$bin" ] || { echo "services bench: $build/bench/$bin not built" >&2; exit 1; }
done
"$build/bench/bench_services_token" --benchmark_min_time=0.5

. "$root/bench/lib.sh"
bench_work absensi-services-bench
bench_db
export TEST_DB_HOST=127.0.0.1 TEST_DB_PORT=$db_port TEST_DB_USER=test TEST_DB_PASS=test
# The services log every statement; the log goes to standard error, kept out of the table. The
# key file lives in TMPDIR, removed with the work folder.
TMPDIR="$work" "$build/bench/bench_services_db" --benchmark_min_time=1 2>/dev/null
