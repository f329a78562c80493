#!/usr/bin/env bash
# The cluster's capacity: wrk through the public address and straight to one replica, for the
# distance check (reads) and clock-ins (writes through Galera), with the database nodes' CPU.
#   bench/cluster/run.sh BUILD_DIR     (BENCH_SECONDS per scenario, default 10; APPS replicas, default 3)
set -euo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/../.." && pwd)
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
seconds=${BENCH_SECONDS:-10}
dir=$(mktemp -d "${TMPDIR:-/tmp}/absensi-cluster-bench.XXXXXX")
cleanup() { "$root/scripts/cluster.sh" down "$dir" "$build" >/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
"$root/scripts/cluster.sh" up "$dir" "$build" >/dev/null
. "$dir/cluster.env"
. "$dir/ports.env"

post() { curl -s -XPOST "$URL/query" -H 'Content-Type: application/json' --data-binary "$1"; }
token=$(post '{"query":"mutation { loginAttendance(email: \"siti.rahmawati@example.com\", id_google_sign_in: \"117283746501928374650\") { token } }"}' |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
printf '%s' '{"query":"{ queryCheckDistance(M_StaffID: \"S001\", M_CompanyID: \"C001\", CurrentLatitude: \"-6.175392\", CurrentLongitude: \"106.827153\") { status message selfie } }"}' >"$dir/distance.json"
printf '{"query":"mutation { mutationClockInAttendance(T_TransactionM_StaffID: \\"S002\\", T_TransactionM_CompanyID: \\"C001\\", T_TransactionCurrentLatitude: \\"-6.175392\\", T_TransactionCurrentLongitude: \\"106.827153\\", T_TransactionCurrentDistance: \\"0\\", token: \\"%s\\", isSelfie: \\"FALSE\\") { status } }"}' "$token" >"$dir/clockin.json"

db_cpu() {  # total CPU ticks of the three database nodes
  local total=0 n
  for n in 1 2 3; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$(cat "$dir/pids/db$n.pid")/stat")))
  done
  echo "$total"
}
run() {  # run NAME URL BODY
  local before after out
  before=$(db_cpu)
  out=$(BODY_FILE="$3" wrk -t4 -c64 -d"${seconds}s" --latency -s "$root/bench/graphql_http/post.lua" "$2/query")
  after=$(db_cpu)
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  local ticks cpu_us
  ticks=$(getconf CLK_TCK)
  cpu_us=$(awk -v d=$((after - before)) -v t="$ticks" -v r="$rps" -v s="$seconds" 'BEGIN { printf "%.0f", d / t * 1e6 / (r * s) }')
  printf '%-34s %10s req/s  p99 %8s  database CPU %5s us/request\n' "$1" "$rps" "$p99" "$cpu_us"
}
echo "cluster: 3 Galera nodes, $APPS replicas, $(nproc) cores, ${seconds}s per scenario, 64 connections"
run "distance check, one replica" "http://127.0.0.1:$APP1_HTTP" "$dir/distance.json"
run "distance check, public address" "$URL" "$dir/distance.json"
run "clock-in, one replica" "http://127.0.0.1:$APP1_HTTP" "$dir/clockin.json"
run "clock-in, public address" "$URL" "$dir/clockin.json"
