#!/usr/bin/env bash
# QueryRow through the pool at 1 and 16 threads, and the distance check's three statements on
# the coroutine client (one thread) and the blocking DB (threads), against a throwaway MariaDB
# started here.
#   bench/sql/run.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$build/bench/bench_sql"
[ -x "$bin" ] || { echo "bench_sql not built (Google Benchmark missing?)" >&2; exit 1; }
. "$root/bench/lib.sh"
bench_work absensi-benchdb
bench_db
export TEST_DB_HOST=127.0.0.1 TEST_DB_PORT=$db_port TEST_DB_USER=test TEST_DB_PASS=test
echo "Time: wall-clock per iteration (a statement, a distance check, or 10 checks per coroutine)"
echo "stmts_per_s: statements per second; cpu_us_per_stmt: this process's CPU microseconds per statement"
"$bin" --benchmark_min_time=1 --benchmark_counters_tabular=true
