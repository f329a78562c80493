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

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-graphql.XXXXXX")
server_pid= nginx_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  "$root/scripts/mariadb.sh" stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { "$root/scripts/free-port.sh"; }
wait_port() {
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
wrk_figures() {
  awk '/Requests\/sec/ {rps=$2}
       /^ +50%/ {p50=$2} /^ +99%/ {p99=$2}
       /requests in/ {req=$1}
       /Non-2xx/ {bad=$NF}
       END {print rps, p50, p99, req, bad + 0}' "$1"
}

# The endpoint's own cost per request, without sockets or database.
if [ -x "$build/bench/bench_graphql_endpoint" ]; then "$build/bench/bench_graphql_endpoint" --benchmark_min_time=0.5; fi

# Database with the demo data.
db_port=$(free_port)
"$root/scripts/mariadb.sh" start "$work/db" "$db_port" >/dev/null
db_pid=$(cat "$work/db/pid")
client() { mariadb --no-defaults -S "$work/db/sock" -uroot "$@"; }
client -e "CREATE DATABASE absensi CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
client absensi <"$root/db/schema.sql"
client absensi <"$root/db/seed.sql"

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

server_port=$(free_port)
(cd "$work/run" && PORT=$server_port exec "$server_bin" 2>"$work/server.log") &
server_pid=$!
wait_port "$server_port" || { echo "server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
user root;
events { worker_connections 20000; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '{"data":{"__typename":"Query"}}'; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
wait_port "$nginx_port" || { echo "nginx did not start" >&2; cat "$work/nginx/error.log" >&2; exit 1; }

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
clk=$(getconf CLK_TCK)
echo "cores: $(nproc); wrk -t4 -c64 -d${duration}s, keep-alive, POST /query"

nginx_ticks() {
  local t=0 p
  for p in $(pgrep -P "$nginx_pid"); do t=$((t + $(cpu_ticks "$p"))); done
  echo "$t"
}
BODY_FILE="$work/typename.json" wrk -t4 -c64 -d"${duration}s" --latency -s "$here/post.lua" \
  "http://127.0.0.1:$nginx_port/query" >"$work/nginx.wrk"
before=$(nginx_ticks)
BODY_FILE="$work/typename.json" wrk -t4 -c64 -d"${duration}s" --latency -s "$here/post.lua" \
  "http://127.0.0.1:$nginx_port/query" >"$work/nginx.wrk"
after=$(nginx_ticks)
read -r n_rps n_p50 n_p99 n_req _ < <(wrk_figures "$work/nginx.wrk")
n_cpu=$(awk -v t=$((after - before)) -v c="$clk" -v r="$n_req" 'BEGIN {printf "%.2f", t / c * 1e6 / r}')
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
  s_cpu=$(awk -v t=$((s_after - s_before)) -v c="$clk" -v r="$req" 'BEGIN {printf "%.1f", t / c * 1e6 / r}')
  d_cpu=$(awk -v t=$((d_after - d_before)) -v c="$clk" -v r="$req" 'BEGIN {printf "%.1f", t / c * 1e6 / r}')
  ratio=$(awk -v a="$rps" -v b="$n_rps" 'BEGIN {printf "%.0f", 100 * a / b}')
  rss=$(awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$server_pid/status")
  printf '%-34s %10s req/s  p50 %-8s p99 %-8s %8s us CPU/req server, %6s us database; %3s%% of nginx; RSS %s MiB%s\n' \
    "$scenario" "$rps" "$p50" "$p99" "$s_cpu" "$d_cpu" "$ratio" "$rss" \
    "$([ "$bad" != 0 ] && echo "; $bad non-2xx")"
done
