#!/usr/bin/env bash
# deploy/systemd/absensi.service, pointed at the built server, passes `systemd-analyze verify`
# without a word and keeps its offline security exposure at or below 2.0 ("OK"); it waits longer
# for a stop than the server's drain may take, and hands the server the credential it loads.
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

# The drain may take shutdownTimeout (the default in app/server_options.h) before the pool closes.
drain=$(grep -oP 'shutdown_timeout = std::chrono::seconds\(\K[0-9]+' "$src/app/server_options.h")
stop=$(grep -oP '^TimeoutStopSec=\K[0-9]+(?=s$)' "$unit") || { echo "FAIL: no TimeoutStopSec=Ns in the unit"; exit 1; }
[ "$stop" -gt "$((drain + 5))" ] || { echo "FAIL: TimeoutStopSec=${stop}s leaves no margin over shutdownTimeout ${drain}s"; exit 1; }
# SECRETKEYFILE names the credential LoadCredential= provides.
cred=$(grep -oP '^LoadCredential=\K[^:]+' "$unit") || { echo "FAIL: no LoadCredential= in the unit"; exit 1; }
grep -qx "Environment=SECRETKEYFILE=%d/$cred" "$unit" || { echo "FAIL: SECRETKEYFILE is not %d/$cred"; exit 1; }
grep -qxE 'RestartPreventExitStatus=(.* )?78( .*)?' "$unit" || { echo "FAIL: configuration errors (78) are restarted"; exit 1; }

if ! out=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1); then
  echo "FAIL: exposure above 2.0:"
  grep -E '✗|Overall' <<<"$out"
  exit 1
fi
echo "ok: $(grep 'Overall exposure' <<<"$out")"
