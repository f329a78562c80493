#!/usr/bin/env bash
# HTTP host next to nginx: wrk throughput and latency on a trivial route, the server's CPU time per
# request, and its resident memory with 10,000 idle keep-alive connections while wrk runs.
#   bench/http/run.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/http"
. "$root/bench/lib.sh"
bench_build "${1-}"
bench_need wrk nginx

bench_work bench-http

# User-space cost of routing one request, without sockets.
if [ -x "$build/bench/bench_http" ]; then "$build/bench/bench_http" --benchmark_min_time=0.5; fi

# Throwaway database for the server's start-up check.
bench_db
bench_config "$work/run" mysql "tokenExpiration: 60"
bench_server "$server_bin" "$work/run"
bench_nginx

duration=${BENCH_SECONDS:-10}
echo "cores: $(nproc); wrk -t4 -c64 -d${duration}s, keep-alive"

run_nginx() {
  local before after rps p50 p99 req cpu
  before=$(nginx_ticks)
  wrk -t4 -c64 -d"${duration}s" --latency "http://127.0.0.1:$nginx_port/" >"$work/nginx.wrk"
  after=$(nginx_ticks)
  read -r rps p50 p99 req _ < <(wrk_figures "$work/nginx.wrk")
  cpu=$(us_per_request $((after - before)) "$req")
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
  read -r s_rps s_p50 s_p99 s_req _ < <(wrk_figures "$work/server.wrk")
  cpu_us=$(us_per_request $((after - before)) "$s_req")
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
rss_before=$(rss_kb "$server_pid")
exec 4> >(python3 "$here/idle.py" "$server_port" "$idle" 120 >"$work/idle.out")
bench_kill_on_exit $!
for _ in $(seq 1 600); do grep -q ready "$work/idle.out" 2>/dev/null && break; sleep 0.1; done
wrk -t4 -c64 -d"${duration}s" --latency "http://127.0.0.1:$server_port/nothing" >"$work/idle.wrk" &
wrk_pid=$!
sleep $((duration / 2))
rss_during=$(rss_kb "$server_pid")
wait "$wrk_pid"
read -r i_rps i_p50 i_p99 _ < <(wrk_figures "$work/idle.wrk")
exec 4>&-
printf 'idle connections: %s (opened, answered)\n' "$(cat "$work/idle.out")"
printf 'server RSS: %d MiB before, %d MiB with %d idle connections under wrk (%s req/s, p99 %s)\n' \
  $((rss_before / 1024)) $((rss_during / 1024)) "$idle" "$i_rps" "$i_p99"

# Resident memory under clients that send, hold or never read large bodies and answers.
python3 "$here/memory.py" "$server_port" "$server_pid"
