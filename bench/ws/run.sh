#!/usr/bin/env bash
# GraphQL over websocket next to GraphQL over HTTP keep-alive, both running {__typename} on /query
# at 64 connections: operations/s, latency and the server's CPU time per operation; then the
# server's resident memory with 10,000 idle "graphql-ws" connections receiving keep-alives.
#   bench/ws/run.sh BUILD_DIR      (BENCH_SECONDS: seconds per run, default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/lib.sh"
bench_build "${1-}"
load_bin="$build/bench/ws_load"
[ -x "$load_bin" ] || { echo "no ws_load at $load_bin (build the ws_load target)" >&2; exit 1; }
bench_need wrk

post_lua="$root/bench/graphql_http/post.lua"

bench_work bench-ws
rss_mib() { awk -v kb="$(rss_kb "$1")" 'BEGIN {printf "%.1f", kb / 1024}'; }

# The server checks its database at start-up; {__typename} itself never reaches it.
bench_db
bench_config "$work/run" mysql "tokenExpiration: 60"
bench_server "$server_bin" "$work/run"

duration=${BENCH_SECONDS:-10}
echo "cores: $(nproc); 64 connections, ${duration}s each, {__typename} on /query"

# HTTP keep-alive: wrk POST (warm-up run first).
printf '%s' '{"query":"{__typename}"}' >"$work/typename.json"
BODY_FILE="$work/typename.json" wrk -t4 -c64 -d2s -s "$post_lua" "http://127.0.0.1:$server_port/query" >/dev/null
before=$(cpu_ticks "$server_pid")
BODY_FILE="$work/typename.json" wrk -t4 -c64 -d"${duration}s" --latency -s "$post_lua" \
  "http://127.0.0.1:$server_port/query" >"$work/http.wrk"
after=$(cpu_ticks "$server_pid")
read -r h_rps h_p50 h_p99 h_req _ < <(wrk_figures "$work/http.wrk")
h_cpu=$(us_per_request $((after - before)) "$h_req" 1)
printf '%-28s %10s ops/s  p50 %-9s p99 %-9s %6s us server CPU/op\n' "HTTP POST keep-alive (wrk)" "$h_rps" "$h_p50" "$h_p99" "$h_cpu"

# Websocket: the same operation as start/data/complete on 64 connections. The Beast client costs more
# per message than wrk, so it gets more threads (WS_CLIENT_THREADS) to keep the server, not the client, the limit.
"$load_bin" load "$server_port" 64 2 "${WS_CLIENT_THREADS:-8}" >/dev/null
before=$(cpu_ticks "$server_pid")
"$load_bin" load "$server_port" 64 "$duration" "${WS_CLIENT_THREADS:-8}" >"$work/ws.out"
after=$(cpu_ticks "$server_pid")
read -r _ w_ops _ _ _ w_rps _ w_p50 _ w_p99 _ w_err < "$work/ws.out"
w_cpu=$(us_per_request $((after - before)) "$w_ops" 1)
ratio=$(awk -v a="$w_rps" -v b="$h_rps" 'BEGIN {printf "%.0f", 100 * a / b}')
printf '%-28s %10s ops/s  p50 %-9s p99 %-9s %6s us server CPU/op; %s%% of HTTP; %s errors\n' \
  "websocket graphql-ws" "$w_rps" "$w_p50" "$w_p99" "$w_cpu" "$ratio" "$w_err"

# 10,000 idle websocket connections held across two keep-alive rounds.
idle=${IDLE_CONNECTIONS:-10000}
rss_before=$(rss_mib "$server_pid")
mkfifo "$work/idle.in"
"$load_bin" idle "$server_port" "$idle" 60 <"$work/idle.in" >"$work/idle.out" &
idle_pid=$!
bench_kill_on_exit "$idle_pid"
exec 4>"$work/idle.in"
for _ in $(seq 1 600); do grep -q ready "$work/idle.out" && break; sleep 0.1; done
read -r _ ready _ idle_err < <(grep ready "$work/idle.out")
sleep 21
rss_held=$(rss_mib "$server_pid")
exec 4>&-
wait "$idle_pid" || true
read -r _ ka _ _ < <(grep '^ka' "$work/idle.out")
printf 'idle websocket connections: %s ready (%s errors), %s keep-alives in 21 s; server RSS %s MiB before, %s MiB held (limit 512)\n' \
  "$ready" "$idle_err" "$ka" "$rss_before" "$rss_held"
