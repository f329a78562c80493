#!/usr/bin/env bash
# The cost of counting: { __typename } over POST /query with the admin listener off (no request
# layer) and on (request layer counting, Prometheus-style scrape every second), in alternating
# rounds, wrk at 64 keep-alive connections. Prints requests/s and CPU per request of each round
# and the ratio of the medians; the goal is a loss within 3%.
#   bench/metrics/run.sh BUILD_DIR      (BENCH_SECONDS per round, default 10; BENCH_ROUNDS, default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/lib.sh"
bench_build "${1-}"
bench_need wrk

# The layer's own cost per request, without sockets.
if [ -x "$build/bench/bench_metrics" ]; then "$build/bench/bench_metrics" --benchmark_min_time=0.3; fi

bench_work bench-metrics
bench_db

admin_port=$(free_port)
bench_config "$work/off" mysql
bench_config "$work/on" mysql "adminAddr: \"127.0.0.1:$admin_port\""
printf '%s' '{"query":"{__typename}"}' >"$work/typename.json"

bench_server "$server_bin" "$work/off"
off_port=$server_port off_pid=$server_pid
bench_server "$server_bin" "$work/on"
on_port=$server_port on_pid=$server_pid
wait_port "$admin_port"
# A scraper, as Prometheus would be.
(while sleep 1; do curl -s "http://127.0.0.1:$admin_port/metrics" >/dev/null || true; done) &
bench_kill_on_exit $!

duration=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-3}
echo "cores: $(nproc); wrk -t4 -c64 -d${duration}s, keep-alive, POST /query { __typename }"
: >"$work/off.rps"
: >"$work/on.rps"
for round in $(seq 1 "$rounds"); do
  for mode in off on; do
    port_var=${mode}_port pid_var=${mode}_pid
    before=$(cpu_ticks "${!pid_var}")
    BODY_FILE="$work/typename.json" wrk -t4 -c64 -d"${duration}s" --latency -s "$root/bench/graphql_http/post.lua" \
      "http://127.0.0.1:${!port_var}/query" >"$work/$mode.wrk"
    after=$(cpu_ticks "${!pid_var}")
    read -r rps p50 p99 req bad < <(wrk_figures "$work/$mode.wrk")
    echo "$rps" >>"$work/$mode.rps"
    printf 'round %d metrics %-3s %10s req/s  p50 %-8s p99 %-8s %6s us CPU/req%s\n' "$round" "$mode" "$rps" "$p50" \
      "$p99" "$(us_per_request $((after - before)) "$req")" "$([ "$bad" != 0 ] && echo "; $bad non-2xx")"
  done
done
median() { sort -g "$1" | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
off=$(median "$work/off.rps")
on=$(median "$work/on.rps")
awk -v a="$on" -v b="$off" 'BEGIN {printf "median: metrics on %.0f req/s, off %.0f req/s: %.1f%% of off (goal: at least 97%%)\n", a, b, 100 * a / b}'
curl -s "http://127.0.0.1:$admin_port/metrics" | grep '^absensi_http_requests_total' || true
