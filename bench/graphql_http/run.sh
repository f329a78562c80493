#!/usr/bin/env bash
# GraphQL over HTTP: wrk POSTs to /query at 64 keep-alive connections for each scenario, next to
# nginx answering a fixed JSON body. Per scenario: requests/s, p50/p99 latency, the server's and
# the database's CPU time per request, and the server's resident memory afterwards.
#   bench/graphql_http/run.sh BUILD_DIR      (BENCH_SECONDS: seconds per scenario, default 10)
set -euo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/graphql_http"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
server_bin="$build/server"
[ -x "$server_bin" ] || { echo "no server binary at $server_bin" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is not installed" >&2; exit 1; }

. "$root/bench/lib.sh"
bench_work bench-graphql

# The endpoint's own cost per request, without sockets or database.
if [ -x "$build/bench/bench_graphql_endpoint" ]; then "$build/bench/bench_graphql_endpoint" --benchmark_min_time=0.5; fi

# Database with the demo data.
bench_db
db_client -e "CREATE DATABASE absensi CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
db_client absensi <"$root/db/schema.sql"
db_client absensi <"$root/db/seed.sql"

mkdir -p "$work/run/photos/selfie_attachment"
openssl genrsa -traditional -out "$work/run/key.pem" 2048 2>/dev/null
cat >"$work/run/config.yaml" <<YAML
DBuser: "test"
DBpass: "test"
DBhost: "127.0.0.1"
DBport: "$db_port"
DBname: "absensi"
secretkey: "bench-secret"
tokenExpiration: 600
privatekey: ./key.pem
document: ./photos/
YAML

bench_server "$server_bin" "$work/run"
bench_nginx

post() { curl -s -XPOST "http://127.0.0.1:$server_port/query" -H 'Content-Type: application/json' --data-binary "$1"; }

# One login for the token the attendance scenarios carry.
login='{"query":"mutation { loginAttendance(email: \"budi.santoso@example.com\", id_google_sign_in: \"104593812345678901234\") { staff_id token } }"}'
token=$(post "$login" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "login failed:" >&2; post "$login" >&2; exit 1; }

introspection='query IntrospectionQuery { __schema { queryType { name } mutationType { name } subscriptionType { name } types { ...FullType } directives { name description locations args { ...InputValue } } } } fragment FullType on __Type { kind name description fields(includeDeprecated: true) { name description args { ...InputValue } type { ...TypeRef } isDeprecated deprecationReason } inputFields { ...InputValue } interfaces { ...TypeRef } enumValues(includeDeprecated: true) { name description isDeprecated deprecationReason } possibleTypes { ...TypeRef } } fragment InputValue on __InputValue { name description type { ...TypeRef } defaultValue } fragment TypeRef on __Type { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name } } } } } } } }'
printf '%s' '{"query":"{__typename}"}' >"$work/typename.json"
printf '{"query":"%s"}' "$introspection" >"$work/introspection.json"
printf '%s' '{"query":"{ queryCheckDistance(M_StaffID: \"S001\", M_CompanyID: \"C001\", CurrentLatitude: \"-6.175392\", CurrentLongitude: \"106.827153\") { status message selfie max_distance current_distance unit } }"}' >"$work/distance.json"
cp <(printf '%s' "$login") "$work/login.json"
printf '{"query":"mutation { mutationClockInAttendance(T_TransactionM_StaffID: \\"S002\\", T_TransactionM_CompanyID: \\"C001\\", T_TransactionCurrentLatitude: \\"-6.175392\\", T_TransactionCurrentLongitude: \\"106.827153\\", T_TransactionCurrentDistance: \\"0\\", token: \\"%s\\", isSelfie: \\"FALSE\\") { status message } }"}' "TOKEN_S002" >"$work/clockin.json"
printf '{"query":"{ queryCheckTimeAttendance(M_StaffID: \\"S002\\", M_CompanyID: \\"C001\\", token: \\"%s\\") { status message jam_clock_in jam_clock_out is_absen_clock_in is_absen_clock_out } }"}' "TOKEN_S002" >"$work/timecheck.json"
# Clock-in and time check run as the second staff member, logged in once, so the login
# scenario's new tokens for the first one do not invalidate theirs.
login2='{"query":"mutation { loginAttendance(email: \"siti.rahmawati@example.com\", id_google_sign_in: \"117283746501928374650\") { token } }"}'
token2=$(post "$login2" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
sed -i "s/TOKEN_S002/$token2/" "$work/clockin.json" "$work/timecheck.json"

duration=${BENCH_SECONDS:-10}
echo "cores: $(nproc); wrk -t4 -c64 -d${duration}s, keep-alive, POST /query"

BODY_FILE="$work/typename.json" wrk -t4 -c64 -d"${duration}s" --latency -s "$here/post.lua" \
  "http://127.0.0.1:$nginx_port/query" >"$work/nginx.wrk"
before=$(nginx_ticks)
BODY_FILE="$work/typename.json" wrk -t4 -c64 -d"${duration}s" --latency -s "$here/post.lua" \
  "http://127.0.0.1:$nginx_port/query" >"$work/nginx.wrk"
after=$(nginx_ticks)
read -r n_rps n_p50 n_p99 n_req _ < <(wrk_figures "$work/nginx.wrk")
n_cpu=$(us_per_request $((after - before)) "$n_req")
printf '%-34s %10s req/s  p50 %-8s p99 %-8s %8s us CPU/req\n' "nginx fixed answer" "$n_rps" "$n_p50" "$n_p99" "$n_cpu"

# The time check runs before the clock-in fills t_transaction, whose rows it scans.
for scenario in typename introspection distance login timecheck clockin; do
  # Check the scenario answers data before measuring it.
  answer=$(curl -s -XPOST "http://127.0.0.1:$server_port/query" -H 'Content-Type: application/json' \
    --data-binary @"$work/$scenario.json")
  case "$answer" in *'"errors"'*) echo "$scenario answers errors: ${answer:0:300}" >&2 ;; esac
  s_before=$(cpu_ticks "$server_pid")
  d_before=$(cpu_ticks "$db_pid")
  BODY_FILE="$work/$scenario.json" wrk -t4 -c64 -d"${duration}s" --latency -s "$here/post.lua" \
    "http://127.0.0.1:$server_port/query" >"$work/$scenario.wrk"
  s_after=$(cpu_ticks "$server_pid")
  d_after=$(cpu_ticks "$db_pid")
  read -r rps p50 p99 req bad < <(wrk_figures "$work/$scenario.wrk")
  s_cpu=$(us_per_request $((s_after - s_before)) "$req" 1)
  d_cpu=$(us_per_request $((d_after - d_before)) "$req" 1)
  ratio=$(awk -v a="$rps" -v b="$n_rps" 'BEGIN {printf "%.0f", 100 * a / b}')
  rss=$(($(rss_kb "$server_pid") / 1024))
  printf '%-34s %10s req/s  p50 %-8s p99 %-8s %8s us CPU/req server, %6s us database; %3s%% of nginx; RSS %s MiB%s\n' \
    "$scenario" "$rps" "$p50" "$p99" "$s_cpu" "$d_cpu" "$ratio" "$rss" \
    "$([ "$bad" != 0 ] && echo "; $bad non-2xx")"
done
