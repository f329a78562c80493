#!/usr/bin/env bash
# The cluster's ports: a block of them in a row outside the kernel's local port range, from
# CLUSTER_PORT_BASE when set, refused with the reason when that block cannot be used. Nothing is
# started: cluster.sh plans its ports before it looks for the server binary.
#   cluster_ports_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "${1:?source folder}")
work=$(mktemp -d "${TMPDIR:-/tmp}/cluster-ports-test.XXXXXX")
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
read -r low high </proc/sys/net/ipv4/ip_local_port_range
outside() { [ "$1" -lt "$low" ] || [ "$1" -gt "$high" ]; }

# up DIR [VAR=VALUE...]: plans the ports of a cluster in DIR; its output in $out, status in $status.
up() {
  local d=$1; shift
  status=0
  out=$(env -u CLUSTER_PORT_BASE "$@" bash "$src/scripts/cluster.sh" up "$d" "$work/no-build" 2>&1) || status=$?
}

# Default: 15 + 2 x 3 ports in a row from a free block, all outside the local range.
up "$work/a"
grep -q 'server not found' <<<"$out" || fail "default: no stop at the missing binary: $out"
mapfile -t ports < <(sed -n 's/^[A-Z0-9_]*=\([0-9]\{4,\}\)$/\1/p' "$work/a/ports.env")
[ "${#ports[@]}" = 21 ] || fail "default: ${#ports[@]} ports, want 21: $(cat "$work/a/ports.env")"
for i in "${!ports[@]}"; do
  [ "${ports[$i]}" = $((ports[0] + i)) ] || fail "default: port $i is ${ports[$i]}, not ${ports[0]} + $i"
  outside "${ports[$i]}" || fail "default: port ${ports[$i]} inside the local range $low-$high"
done

# CLUSTER_PORT_BASE, with APPS: exactly that block.
base=$("$src/scripts/free-port.sh" 19)
up "$work/b" CLUSTER_PORT_BASE="$base" APPS=2
grep -qx "DB1_SQL=$base" "$work/b/ports.env" || fail "base: DB1_SQL is not $base: $(cat "$work/b/ports.env")"
grep -qx "APP2_ADMIN=$((base + 18))" "$work/b/ports.env" || fail "base: APP2_ADMIN is not $((base + 18))"

# Blocks that cannot be used: the reason, and no ports kept.
held=$("$src/scripts/free-port.sh" 21)
python3 -c 'import socket,sys,time; s=socket.socket(); s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(); time.sleep(300)' \
  $((held + 4)) &
holder=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$((held + 4))") 2>/dev/null && break; sleep 0.1; done
while read -r name base pattern; do
  up "$work/$name" CLUSTER_PORT_BASE="$base"
  [ "$status" != 0 ] || fail "$name: CLUSTER_PORT_BASE=$base accepted"
  grep -qE -- "$pattern" <<<"$out" || fail "$name: no line matching '$pattern': $out"
  grep -q 'CLUSTER_PORT_BASE=' <<<"$out" || fail "$name: the setting is not named: $out"
  [ ! -f "$work/$name/ports.env" ] || fail "$name: ports kept: $(cat "$work/$name/ports.env")"
done <<EOF_CASES
in-range $((low + 10)) overlap the kernel's local port range $low-$high
straddling $((low - 5)) overlap the kernel's local port range
in-use $held ports $held-$((held + 20)): $((held + 4)) in use
beyond 65530 not all between 1024 and 65535
EOF_CASES
[ "$failed" = 0 ] && echo "ok"
exit "$failed"
