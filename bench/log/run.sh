#!/usr/bin/env bash
# SQL log entries with logSQL on and off, to /dev/null and to a file, at 1 and 8 threads.
#   bench/log/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bin="$build/bench/bench_log"
[ -x "$bin" ] || { echo "bench_log not built (Google Benchmark missing?)" >&2; exit 1; }
echo "entries to /dev/null (the cost of formatting and the write(2) itself)"
"$bin" --benchmark_min_time=0.5
file=$(mktemp "${TMPDIR:-/tmp}/log-bench.XXXXXX")
trap 'rm -f "$file"' EXIT
echo "entries appended to a file"
LOG_BENCH_OUT=$file "$bin" --benchmark_min_time=0.5
