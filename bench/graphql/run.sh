#!/usr/bin/env bash
# GraphQL parse speed beside the reference implementation (graphql@16 under node, when present).
#   bench/graphql/run.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/compare.sh"
echo "(fastest of 5 runs (C++) or of 20 batches (graphql-js))"
compare_with_reference "$build/bench/bench_graphql_parse" ref.js --benchmark_min_time=0.3 --benchmark_repetitions=5
bash "$here/validate_run.sh" "$build"
