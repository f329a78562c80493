#!/usr/bin/env bash
# make cluster-test: a throwaway cluster (scripts/cluster.sh) under failover load
# (scripts/cluster_load.py), stopped and removed afterwards.
#   scripts/cluster-test.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/absensi-cluster.XXXXXX")
cleanup() { "$root/scripts/cluster.sh" down "$dir" "$build" >/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
"$root/scripts/cluster.sh" up "$dir" "$build"
python3 "$root/scripts/cluster_load.py" "$dir" "${@:2}"
