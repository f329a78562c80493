#!/usr/bin/env bash
# Access tokens: CPU time to issue and to verify one (Google Benchmark).
#   bench/services/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bin="$build/bench/bench_services_token"
[ -x "$bin" ] || { echo "services bench: $bin not built" >&2; exit 1; }
"$bin" --benchmark_min_time=0.5
