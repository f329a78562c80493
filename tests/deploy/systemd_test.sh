#!/usr/bin/env bash
# deploy/systemd/absensi.service, pointed at the built server, passes `systemd-analyze verify`
# without a word and keeps its offline security exposure at or below 2.0 ("OK").
#   systemd_test.sh SERVER_BINARY SOURCE_DIR     (exit 77 without systemd-analyze)
set -euo pipefail
server=$(realpath "${1:?server binary}")
src=$(realpath "${2:?source folder}")
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/systemd-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

unit="$work/absensi.service"
sed "s|/usr/local/bin/absensi-server|$server|g" "$src/deploy/systemd/absensi.service" >"$unit"
grep -q "^ExecStart=$server\$" "$unit" || { echo "FAIL: no ExecStart=/usr/local/bin/absensi-server in the unit"; exit 1; }

# verify exits 0 on unknown keys and bad values too; only its silence means a clean unit.
out=$(systemd-analyze verify "$unit" 2>&1) || { echo "FAIL: verify: $out"; exit 1; }
[ -z "$out" ] || { echo "FAIL: verify reported: $out"; exit 1; }

if ! out=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1); then
  echo "FAIL: exposure above 2.0:"
  grep -E '✗|Overall' <<<"$out"
  exit 1
fi
echo "ok: $(grep 'Overall exposure' <<<"$out")"
