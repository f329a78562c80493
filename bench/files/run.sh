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

work=$(mktemp -d "${TMPDIR:-/tmp}/absensi-files-bench.XXXXXX")
chmod 755 "$work"  # nginx workers may run as another user
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  "$root/scripts/mariadb.sh" stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

db_port=$("$root/scripts/free-port.sh")
srv_port=$("$root/scripts/free-port.sh")
ngx_port=$("$root/scripts/free-port.sh")
while [ "$srv_port" = "$db_port" ]; do srv_port=$("$root/scripts/free-port.sh"); done
while [ "$ngx_port" = "$db_port" ] || [ "$ngx_port" = "$srv_port" ]; do ngx_port=$("$root/scripts/free-port.sh"); done

"$root/scripts/mariadb.sh" start "$work/db" "$db_port" >/dev/null
mariadb --no-defaults -S "$work/db/sock" -uroot -e 'CREATE DATABASE IF NOT EXISTS absensi_bench'

photos="$work/photos/selfie_attachment"
mkdir -p "$photos/202312" "$work/run" "$work/nginx"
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

(cd "$work/run" && exec env PORT="$srv_port" "$build/server" 2>"$work/server.log") &
srv_pid=$!
pids+=("$srv_pid")

cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  types { image/jpeg jpg; }
  server {
    listen 127.0.0.1:$ngx_port;
    location /img/clockin/ { alias $photos/; }
  }
}
NGINX
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>>"$work/nginx/error.log" &
ngx_pid=$!
pids+=("$ngx_pid")

wait_port() {
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$1/img/clockin/202312/a.jpg"; then return 0; fi
    sleep 0.1
  done
  echo "files bench: nothing answers on port $1" >&2
  cat "$work/server.log" >&2 || true
  exit 1
}
wait_port "$srv_port"
wait_port "$ngx_port"

# Both must answer the same bytes before they are compared.
url_srv="http://127.0.0.1:$srv_port/img/clockin/202312/a.jpg"
url_ngx="http://127.0.0.1:$ngx_port/img/clockin/202312/a.jpg"
curl -s -o "$work/srv.out" "$url_srv"; cmp "$work/srv.out" "$photos/202312/a.jpg" || { curl -sv -o /dev/null "$url_srv"; cat "$work/server.log"; exit 1; }
curl -s -o "$work/ngx.out" "$url_ngx"; cmp "$work/ngx.out" "$photos/202312/a.jpg" || { curl -sv -o /dev/null "$url_ngx"; cat "$work/nginx/error.log"; exit 1; }

rps() { wrk -t4 -c64 -d"${duration}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# nginx works in child processes of its master.
ngx_ticks() {
  local total=0 p
  for p in $ngx_pid $(pgrep -P "$ngx_pid"); do total=$((total + $(cpu_ticks "$p"))); done
  echo "$total"
}
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

wrk -t4 -c64 -d2s "$url_srv" >/dev/null  # warm up
wrk -t4 -c64 -d2s "$url_ngx" >/dev/null
t0=$(cpu_ticks "$srv_pid")
srv=$(rps "$url_srv")
t1=$(cpu_ticks "$srv_pid")
n0=$(ngx_ticks)
ngx=$(rps "$url_ngx")
n1=$(ngx_ticks)
rss_small=$(rss_kb "$srv_pid")
wrk -t4 -c64 -d"${duration}s" "http://127.0.0.1:$srv_port/img/clockin/202312/big.jpg" >/dev/null
rss_big=$(rss_kb "$srv_pid")
hz=$(getconf CLK_TCK)

echo "100 KB photo, 64 connections, ${duration}s, $(nproc) cores"
printf '  server  %12.0f requests/s\n' "$srv"
printf '  nginx   %12.0f requests/s\n' "$ngx"
awk -v s="$srv" -v n="$ngx" 'BEGIN { printf "  ratio   %11.0f%% of nginx (target >= 60%%)\n", 100 * s / n }'
awk -v t="$((t1 - t0))" -v u="$((n1 - n0))" -v hz="$hz" -v s="$srv" -v n="$ngx" -v d="$duration" \
  'BEGIN { printf "  CPU per request (user+system): server %.1f us, nginx %.1f us\n", 1e6 * t / hz / (s * d), 1e6 * u / hz / (n * d) }'
echo "server memory (RSS): ${rss_small} KB after the 100 KB runs, ${rss_big} KB after 20 MB files at 64 connections"
