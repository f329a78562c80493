#!/usr/bin/env bash
# GraphQL validation speed beside the reference implementation (graphql@16 under node, when present).
#   bench/graphql/validate_run.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/compare.sh"
echo "(fastest of 5 runs on both sides)"
compare_with_reference "$build/bench/bench_graphql_validate" ref_validate.js --benchmark_min_time=0.2 --benchmark_repetitions=5
