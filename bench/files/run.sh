#!/usr/bin/env bash
# Photo route throughput next to nginx serving the same file from the same folder:
# a 100 KB photo fetched at 64 keep-alive connections with wrk, then the server's memory after
# serving a 100 KB and a 20 MB file (it should stay flat: files are streamed, never loaded).
#   bench/files/run.sh BUILD_DIR      (DURATION=seconds per run, default 10)
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
duration=${DURATION:-10}
for tool in wrk nginx mariadbd; do
  command -v "$tool" >/dev/null || { echo "files bench: $tool not installed, skipped"; exit 0; }
done
[ -x "$build/server" ] || { echo "files bench: $build/server not built" >&2; exit 1; }

. "$root/bench/lib.sh"
bench_work absensi-files-bench
bench_db
db_client -e 'CREATE DATABASE IF NOT EXISTS absensi_bench'

photos="$work/photos/selfie_attachment"
mkdir -p "$photos/202312" "$work/run"
head -c 102400 /dev/urandom >"$photos/202312/a.jpg"
head -c $((20 << 20)) /dev/urandom >"$photos/202312/big.jpg"
head -c 2048 /dev/urandom >"$work/photos/notfound.png"
cat >"$work/run/config.yaml" <<YAML
DBuser: test
DBpass: test
DBhost: 127.0.0.1
DBport: "$db_port"
DBname: absensi_bench
clockInFolder: $photos/
clockOutFolder: $photos/
cutiFolder: $photos/
ijinFolder: $photos/
notFoundImage: $work/photos/notfound.png
YAML

bench_server "$build/server" "$work/run"
bench_nginx 'sendfile on; tcp_nopush on; types { image/jpeg jpg; }' "location /img/clockin/ { alias $photos/; }"
srv_port=$server_port srv_pid=$server_pid ngx_port=$nginx_port

# Both must answer the same bytes before they are compared.
url_srv="http://127.0.0.1:$srv_port/img/clockin/202312/a.jpg"
url_ngx="http://127.0.0.1:$ngx_port/img/clockin/202312/a.jpg"
curl -s -o "$work/srv.out" "$url_srv"; cmp "$work/srv.out" "$photos/202312/a.jpg" || { curl -sv -o /dev/null "$url_srv"; cat "$work/server.log"; exit 1; }
curl -s -o "$work/ngx.out" "$url_ngx"; cmp "$work/ngx.out" "$photos/202312/a.jpg" || { curl -sv -o /dev/null "$url_ngx"; cat "$work/nginx/error.log"; exit 1; }

rps() { wrk -t4 -c64 -d"${duration}s" "$1" | awk '/Requests\/sec/ {print $2}'; }

wrk -t4 -c64 -d2s "$url_srv" >/dev/null  # warm up
wrk -t4 -c64 -d2s "$url_ngx" >/dev/null
t0=$(cpu_ticks "$srv_pid")
srv=$(rps "$url_srv")
t1=$(cpu_ticks "$srv_pid")
n0=$(nginx_ticks)
ngx=$(rps "$url_ngx")
n1=$(nginx_ticks)
rss_small=$(rss_kb "$srv_pid")
wrk -t4 -c64 -d"${duration}s" "http://127.0.0.1:$srv_port/img/clockin/202312/big.jpg" >/dev/null
rss_big=$(rss_kb "$srv_pid")

echo "100 KB photo, 64 connections, ${duration}s, $(nproc) cores"
printf '  server  %12.0f requests/s\n' "$srv"
printf '  nginx   %12.0f requests/s\n' "$ngx"
awk -v s="$srv" -v n="$ngx" 'BEGIN { printf "  ratio   %11.0f%% of nginx (target >= 60%%)\n", 100 * s / n }'
awk -v t="$((t1 - t0))" -v u="$((n1 - n0))" -v hz="$clk" -v s="$srv" -v n="$ngx" -v d="$duration" \
  'BEGIN { printf "  CPU per request (user+system): server %.1f us, nginx %.1f us\n", 1e6 * t / hz / (s * d), 1e6 * u / hz / (n * d) }'
echo "server memory (RSS): ${rss_small} KB after the 100 KB runs, ${rss_big} KB after 20 MB files at 64 connections"
