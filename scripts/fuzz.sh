#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS each, starting from its committed corpus.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/fuzz/artifacts"
status=0
for bin in "$root/$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin"); name=${name#fuzz_}
  work=$(mktemp -d)
  echo "== fuzz $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -artifact_prefix="$root/fuzz/artifacts/$name-" \
    "$work" "$root/fuzz/corpus/$name" || status=1
  rm -rf "$work"
done
exit $status
