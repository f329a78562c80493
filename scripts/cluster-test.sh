#!/usr/bin/env bash
# make cluster-test: a throwaway cluster (scripts/cluster.sh; PHOTO_STORE=s3 unless set, its
# objects kept in memory) under failover load (scripts/cluster_load.py), stopped and removed
# afterwards.
#   scripts/cluster-test.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/absensi-cluster.XXXXXX")
cleanup() { "$root/scripts/cluster.sh" down "$dir" "$build" >/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
OBJECTSTORE_MEMORY=${OBJECTSTORE_MEMORY:-1} "$root/scripts/cluster.sh" up "$dir" "$build"
python3 "$root/scripts/cluster_load.py" "$dir" "${@:2}"
