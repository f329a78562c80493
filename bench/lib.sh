# Pieces the bench scripts share: the build folder and the tools, a temporary work folder removed
# on exit together with the processes and databases started in it, free ports, a throwaway
# MariaDB with its schema, the server and its config.yaml, nginx, and the figures read from wrk,
# /proc/PID/stat and /proc/PID/status.
#   . "$(dirname "$0")/../lib.sh"
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_pids=()
bench_dbs=()
work=
bench_cleanup() {
  local p
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bench_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for p in "${bench_dbs[@]}"; do "$bench_root/scripts/mariadb.sh" stop "$p" >/dev/null 2>&1 || true; done
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap bench_cleanup EXIT

# bench_work NAME: sets work to a new temporary folder.
bench_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  chmod 755 "$work"  # nginx workers may run as another user
}
# bench_kill_on_exit PID...
bench_kill_on_exit() { bench_pids+=("$@"); }

# bench_build BUILD_DIR: sets build (made absolute) and server_bin, the server binary in it;
# exits when it is not built.
bench_build() {
  build=${1:?build folder}
  case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
  server_bin="$build/server"
  [ -x "$server_bin" ] || { echo "no server binary at $server_bin" >&2; exit 1; }
}
# bench_need TOOL...: exits unless each is installed.
bench_need() {
  local t
  for t in "$@"; do command -v "$t" >/dev/null || { echo "$t is not installed" >&2; exit 1; }; done
}

# A port nothing listens on; the caller binds it before asking for the next one.
free_port() { "$bench_root/scripts/free-port.sh"; }
wait_port() {
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# bench_db: MariaDB in $work/db; sets db_port and db_pid. Its redo log and buffer pool are sized
# as a write-heavy deployment's would be: at the default 96 MiB redo log, tens of thousands of
# inserts a second fill it every few seconds, and the flushing that follows stalls the commits,
# which would show in the clock-in latency as the database's tail, not the server's.
bench_db() {
  db_port=$(free_port)
  bench_dbs+=("$work/db")
  "$bench_root/scripts/mariadb.sh" start "$work/db" "$db_port" \
    --innodb-log-file-size="${BENCH_DB_REDO:-2G}" --innodb-buffer-pool-size="${BENCH_DB_POOL:-1G}" >/dev/null
  db_pid=$(cat "$work/db/pid")
}
db_client() { mariadb --no-defaults -S "$work/db/sock" -uroot "$@"; }
# bench_absensi_db [SQL_FILE...]: database absensi with the tables of db/schema.sql, then the
# files given (db/seed.sql for the demo data).
bench_absensi_db() {
  local f
  db_client -e "CREATE DATABASE absensi CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
  for f in "$bench_root/db/schema.sql" "$@"; do db_client absensi <"$f"; done
}

# bench_config RUN_DIR DBNAME [YAML_LINE...]: RUN_DIR/config.yaml for the server on the bench
# database DBNAME, with the further lines given.
bench_config() {
  local dir=$1 name=$2
  shift 2
  mkdir -p "$dir"
  {
    cat <<YAML
DBuser: "test"
DBpass: "test"
DBhost: "127.0.0.1"
DBport: "$db_port"
DBname: "$name"
secretkey: "bench-secret"
YAML
    if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi
  } >"$dir/config.yaml"
}

# bench_server BINARY RUN_DIR: the server with RUN_DIR/config.yaml; sets server_port and server_pid.
bench_server() {
  server_port=$(free_port)
  (cd "$2" && PORT=$server_port exec "$1" 2>"$work/server.log") &
  server_pid=$!
  bench_kill_on_exit "$server_pid"
  wait_port "$server_port" || { echo "server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
}

# bench_nginx [HTTP_DIRECTIVES [LOCATIONS]]: nginx in $work/nginx, by default answering every
# path with the fixed JSON body of a trivial query; sets nginx_port and nginx_pid.
bench_nginx() {
  local locations=${2:-"location / { default_type application/json; return 200 '{\"data\":{\"__typename\":\"Query\"}}'; }"}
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
  ${1:-}
  server {
    listen 127.0.0.1:$nginx_port;
    $locations
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>>"$work/nginx/error.log" &
  nginx_pid=$!
  bench_kill_on_exit "$nginx_pid"
  wait_port "$nginx_port" || { echo "nginx did not start" >&2; cat "$work/nginx/error.log" >&2; exit 1; }
}

clk=$(getconf CLK_TCK)
# User plus system CPU ticks of a process.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The same for nginx, whose workers are children of its master.
nginx_ticks() {
  local t=0 p
  for p in "$nginx_pid" $(pgrep -P "$nginx_pid"); do t=$((t + $(cpu_ticks "$p"))); done
  echo "$t"
}
# us_per_request TICKS REQUESTS [DECIMALS]: CPU microseconds per request.
us_per_request() {
  awk -v t="$1" -v c="$clk" -v r="$2" -v d="${3:-2}" 'BEGIN {printf "%." d "f", r ? t / c * 1e6 / r : 0}'
}
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
# Prints "rps p50 p99 requests non-2xx" from wrk --latency output.
wrk_figures() {
  awk '/Requests\/sec/ {rps=$2}
       /^ +50%/ {p50=$2} /^ +99%/ {p99=$2}
       /requests in/ {req=$1}
       /Non-2xx/ {bad=$NF}
       END {print rps, p50, p99, req, bad + 0}' "$1"
}
# latency_ms WRK_LATENCY: a wrk latency ("812.00us", "1.25ms", "2.01s") in milliseconds.
latency_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    printf "%.3f", u == "us" ? n / 1000 : u == "s" ? n * 1000 : u == "m" ? n * 60000 : n }'
}
