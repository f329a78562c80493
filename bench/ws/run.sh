#!/usr/bin/env bash
# GraphQL over websocket next to GraphQL over HTTP keep-alive, both running {__typename} on /query
# at 64 connections: operations/s, latency and the server's CPU time per operation; then the
# server's resident memory with 10,000 idle "graphql-ws" connections receiving keep-alives.
#   bench/ws/run.sh BUILD_DIR      (BENCH_SECONDS: seconds per run, default 10)
set -euo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/../.." && pwd)
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
server_bin="$build/server"
load_bin="$build/bench/ws_load"
[ -x "$server_bin" ] || { echo "no server binary at $server_bin" >&2; exit 1; }
[ -x "$load_bin" ] || { echo "no ws_load at $load_bin (build the ws_load target)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-ws.XXXXXX")
server_pid= idle_pid=
cleanup() {
  [ -n "$idle_pid" ] && kill "$idle_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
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
rss_mib() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

# The server checks its database at start-up; {__typename} itself never reaches it.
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

duration=${BENCH_SECONDS:-10}
clk=$(getconf CLK_TCK)
echo "cores: $(nproc); 64 connections, ${duration}s each, {__typename} on /query"

# HTTP keep-alive: wrk POST (warm-up run first).
printf '%s' '{"query":"{__typename}"}' >"$work/typename.json"
cat >"$work/post.lua" <<'LUA'
local f = assert(io.open(os.getenv("BODY_FILE"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/json"
LUA
BODY_FILE="$work/typename.json" wrk -t4 -c64 -d2s -s "$work/post.lua" "http://127.0.0.1:$server_port/query" >/dev/null
before=$(cpu_ticks "$server_pid")
BODY_FILE="$work/typename.json" wrk -t4 -c64 -d"${duration}s" --latency -s "$work/post.lua" \
  "http://127.0.0.1:$server_port/query" >"$work/http.wrk"
after=$(cpu_ticks "$server_pid")
read -r h_rps h_p50 h_p99 h_req < <(awk '/Requests\/sec/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2}
  /requests in/ {req=$1} END {print rps, p50, p99, req}' "$work/http.wrk")
h_cpu=$(awk -v t=$((after - before)) -v c="$clk" -v r="$h_req" 'BEGIN {printf "%.1f", t / c * 1e6 / r}')
printf '%-28s %10s ops/s  p50 %-9s p99 %-9s %6s us server CPU/op\n' "HTTP POST keep-alive (wrk)" "$h_rps" "$h_p50" "$h_p99" "$h_cpu"

# Websocket: the same operation as start/data/complete on 64 connections. The Beast client costs more
# per message than wrk, so it gets more threads (WS_CLIENT_THREADS) to keep the server, not the client, the limit.
"$load_bin" load "$server_port" 64 2 "${WS_CLIENT_THREADS:-8}" >/dev/null
before=$(cpu_ticks "$server_pid")
"$load_bin" load "$server_port" 64 "$duration" "${WS_CLIENT_THREADS:-8}" >"$work/ws.out"
after=$(cpu_ticks "$server_pid")
read -r _ w_ops _ _ _ w_rps _ w_p50 _ w_p99 _ w_err < "$work/ws.out"
w_cpu=$(awk -v t=$((after - before)) -v c="$clk" -v r="$w_ops" 'BEGIN {printf "%.1f", t / c * 1e6 / r}')
ratio=$(awk -v a="$w_rps" -v b="$h_rps" 'BEGIN {printf "%.0f", 100 * a / b}')
printf '%-28s %10s ops/s  p50 %-9s p99 %-9s %6s us server CPU/op; %s%% of HTTP; %s errors\n' \
  "websocket graphql-ws" "$w_rps" "$w_p50" "$w_p99" "$w_cpu" "$ratio" "$w_err"

# 10,000 idle websocket connections held across two keep-alive rounds.
idle=${IDLE_CONNECTIONS:-10000}
rss_before=$(rss_mib "$server_pid")
mkfifo "$work/idle.in"
"$load_bin" idle "$server_port" "$idle" 60 <"$work/idle.in" >"$work/idle.out" &
idle_pid=$!
exec 4>"$work/idle.in"
for _ in $(seq 1 600); do grep -q ready "$work/idle.out" && break; sleep 0.1; done
read -r _ ready _ idle_err < <(grep ready "$work/idle.out")
sleep 21
rss_held=$(rss_mib "$server_pid")
exec 4>&-
wait "$idle_pid" || true
idle_pid=
read -r _ ka _ _ < <(grep '^ka' "$work/idle.out")
printf 'idle websocket connections: %s ready (%s errors), %s keep-alives in 21 s; server RSS %s MiB before, %s MiB held (limit 512)\n' \
  "$ready" "$idle_err" "$ka" "$rss_before" "$rss_held"
