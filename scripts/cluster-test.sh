#!/usr/bin/env bash
# make cluster-test: a throwaway cluster (scripts/cluster.sh; three hosts as network namespaces
# unless HOSTS= is given empty) through failure drills under load (scripts/cluster_load.py),
# stopped and removed afterwards.
#   scripts/cluster-test.sh BUILD_DIR [cluster_load.py options]
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/absensi-cluster.XXXXXX")
cleanup() { "$root/scripts/cluster.sh" down "$dir" "$build" >/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
HOSTS=${HOSTS-3} "$root/scripts/cluster.sh" up "$dir" "$build"
python3 "$root/scripts/cluster_load.py" "$dir" --build "$build" "${@:2}"
