#!/usr/bin/env bash
# HTTP host next to nginx: wrk throughput and latency on a trivial route, the server's CPU time per
# request, and its resident memory with 10,000 idle keep-alive connections while wrk runs.
#   bench/http/run.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/http"
server_bin="$build/server"
[ -x "$server_bin" ] || { echo "no server binary at $server_bin" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-http.XXXXXX")
server_pid= nginx_pid= idle_pid=
cleanup() {
  [ -n "$idle_pid" ] && kill "$idle_pid" 2>/dev/null || true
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
# Prints "rps p50 p99 requests" from wrk --latency output.
wrk_figures() {
  awk '/Requests\/sec/ {rps=$2}
       /^ +50%/ {p50=$2} /^ +99%/ {p99=$2}
       /requests in/ {req=$1}
       END {print rps, p50, p99, req}' "$1"
}

# User-space cost of routing one request, without sockets.
if [ -x "$build/bench/bench_http" ]; then "$build/bench/bench_http" --benchmark_min_time=0.5; fi

# Throwaway database for the server's start-up check.
db_port=$(free_port)
"$root/scripts/mariadb.sh" start "$work/db" "$db_port" >/dev/null
mkdir -p "$work/run"
cat >"$work/run/config.yaml" <<YAML
DBuser: "test"
DBpass: "test"
DBhost: "127.0.0.1"
DBport: "$db_port"
DBname: "mysql"
secretkey: "bench"
tokenExpiration: 60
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

duration=${BENCH_SECONDS:-10}
clk=$(getconf CLK_TCK)
echo "cores: $(nproc); wrk -t4 -c64 -d${duration}s, keep-alive"

nginx_ticks() {
  local t=0 p
  for p in $(pgrep -P "$nginx_pid"); do t=$((t + $(cpu_ticks "$p"))); done
  echo "$t"
}
run_nginx() {
  local before after rps p50 p99 req cpu
  before=$(nginx_ticks)
  wrk -t4 -c64 -d"${duration}s" --latency "http://127.0.0.1:$nginx_port/" >"$work/nginx.wrk"
  after=$(nginx_ticks)
  read -r rps p50 p99 req < <(wrk_figures "$work/nginx.wrk")
  cpu=$(awk -v t=$((after - before)) -v c="$clk" -v r="$req" 'BEGIN {printf "%.2f", t / c * 1e6 / r}')
  printf '%-28s %12s req/s  p50 %-9s p99 %-9s %s us CPU/request\n' "nginx fixed 200 JSON" "$rps" "$p50" "$p99" "$cpu"
  nginx_runs+=("$rps")
}
# nginx before and after the server's runs; the ratio uses their mean, so that a change of load
# on a shared machine during the runs weighs on both sides.
nginx_runs=()
run_nginx

server_lines=()
for route in /nothing /; do
  before=$(cpu_ticks "$server_pid")
  wrk -t4 -c64 -d"${duration}s" --latency "http://127.0.0.1:$server_port$route" >"$work/server.wrk"
  after=$(cpu_ticks "$server_pid")
  read -r s_rps s_p50 s_p99 s_req < <(wrk_figures "$work/server.wrk")
  cpu_us=$(awk -v t=$((after - before)) -v c="$clk" -v r="$s_req" 'BEGIN {printf "%.2f", t / c * 1e6 / r}')
  server_lines+=("$route $s_rps $s_p50 $s_p99 $cpu_us")
done
run_nginx
n_rps=$(awk -v a="${nginx_runs[0]}" -v b="${nginx_runs[1]}" 'BEGIN {printf "%.2f", (a + b) / 2}')
for line in "${server_lines[@]}"; do
  read -r route s_rps s_p50 s_p99 cpu_us <<<"$line"
  ratio=$(awk -v a="$s_rps" -v b="$n_rps" 'BEGIN {printf "%.0f", 100 * a / b}')
  printf '%-28s %12s req/s  p50 %-9s p99 %-9s %s%% of nginx, %s us CPU/request\n' \
    "server GET $route" "$s_rps" "$s_p50" "$s_p99" "$ratio" "$cpu_us"
done

# 10,000 idle keep-alive connections, then wrk again while they stay open.
idle=${BENCH_IDLE:-10000}
rss_before=$(awk '/VmRSS/ {print $2}' "/proc/$server_pid/status")
exec 4> >(python3 "$here/idle.py" "$server_port" "$idle" 120 >"$work/idle.out")
idle_pid=$!
for _ in $(seq 1 600); do grep -q ready "$work/idle.out" 2>/dev/null && break; sleep 0.1; done
wrk -t4 -c64 -d"${duration}s" --latency "http://127.0.0.1:$server_port/nothing" >"$work/idle.wrk" &
wrk_pid=$!
sleep $((duration / 2))
rss_during=$(awk '/VmRSS/ {print $2}' "/proc/$server_pid/status")
wait "$wrk_pid"
read -r i_rps i_p50 i_p99 _ < <(wrk_figures "$work/idle.wrk")
exec 4>&-
printf 'idle connections: %s (opened, answered)\n' "$(cat "$work/idle.out")"
printf 'server RSS: %d MiB before, %d MiB with %d idle connections under wrk (%s req/s, p99 %s)\n' \
  $((rss_before / 1024)) $((rss_during / 1024)) "$idle" "$i_rps" "$i_p99"
