#!/usr/bin/env bash
# Runs every benchmark script under bench/ (bench/*/run.sh) in turn.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
for script in "$root"/bench/*/run.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  bash "$script" "$root/$build"
done
