#!/usr/bin/env bash
# make cluster-test: a throwaway cluster (scripts/cluster.sh; three hosts as network namespaces
# unless HOSTS= is given empty; PHOTO_STORE=s3 unless set, its objects kept in memory) through
# failure drills under load (scripts/cluster_load.py), stopped and removed afterwards.
#   scripts/cluster-test.sh BUILD_DIR [cluster_load.py options]
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/absensi-cluster.XXXXXX")
status=1
cleanup() {
  "$root/scripts/cluster.sh" down "$dir" "$build" >/dev/null || true
  if [ "$status" != 0 ] && [ -d "$dir/logs" ]; then
    # The logs outlive a failed run, for the reason.
    local kept
    kept=$(mktemp -d "${TMPDIR:-/tmp}/absensi-cluster-logs.XXXXXX")
    cp -r "$dir/logs/." "$kept/" && echo "cluster test: logs kept in $kept" >&2
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
HOSTS=${HOSTS-3} OBJECTSTORE_MEMORY=${OBJECTSTORE_MEMORY:-1} "$root/scripts/cluster.sh" up "$dir" "$build"
python3 "$root/scripts/cluster_load.py" "$dir" --build "$build" "${@:2}"
status=0
