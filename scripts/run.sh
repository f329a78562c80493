#!/usr/bin/env bash
# make run: build the server alone, start a local MariaDB with demo data, write a demo
# configuration in run/ and run the server in the foreground.
#   scripts/run.sh BUILD_DIR     (PORT: HTTP port, default 8080; DB_PORT: MariaDB port, default 3307;
#                                 ADMIN_PORT: the admin listener on 127.0.0.1, default 9090;
#                                 CMAKE_FLAGS and JOBS as the Makefile passes them)
# Everything lives in run/ (git-ignored): the database files in run/mysql, config.yaml, key.pem
# and the photo folders. A second run reuses them. The long steps print one line each; their
# output goes to BUILD_DIR/make-run.log. Ctrl-C stops the server and the database and exits 0.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
server="$build/server"
run="$root/run"
dbdir="$run/mysql"
db_port=${DB_PORT:-3307}
export PORT=${PORT:-8080}
admin_port=${ADMIN_PORT:-9090}
mkdir -p "$build" "$run"
log="$build/make-run.log"
: >"$log"
rel_log=${log#"$root/"}

# step TEXT COMMAND...: one line on the terminal, the command's output in the log; on failure
# the log's end and its name.
step() {
  local text=$1; shift
  echo "run: $text (log: $rel_log)"
  if ! "$@" >>"$log" 2>&1; then
    tail -n 25 "$log" >&2
    echo "run: failed: $text; the whole output is in $rel_log" >&2
    exit 1
  fi
}
port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port_after() {
  local p=$1
  while port_busy $((++p)); do :; done
  echo "$p"
}

# Packages: install-deps.sh prints a line only when it installs something.
if ! bash "$root/scripts/install-deps.sh" 2>&1 | {
  if IFS= read -r first; then echo "run: $first (log: $rel_log)"; cat >>"$log"; fi
}; then
  tail -n 25 "$log" >&2
  echo "run: failed: installing packages; the whole output is in $rel_log" >&2
  exit 1
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  # shellcheck disable=SC2086  # CMAKE_FLAGS is a list of options
  step "configuring the build in ${build#"$root/"}" cmake -S "$root" -B "$build" ${CMAKE_FLAGS:--DCMAKE_BUILD_TYPE=RelWithDebInfo}
fi
# Only the server and what it links: tests, benchmarks and fuzzers build with make test, make
# bench and make fuzz. The line appears once something is compiled, so a built tree prints
# nothing; on a terminal it shows the build's percentage. Without make's terminal variables
# the log holds no colour codes.
build_server() {
  local line last="" announced=0 pct
  while IFS= read -r line; do
    last=$line
    printf '%s\n' "$line" >>"$log"
    case "$line" in *"Building CXX"* | *Linking* | *"Generating "*) ;; *) continue ;; esac
    if [ "$announced" = 0 ]; then
      printf 'run: building the server, a few minutes the first time (log: %s)' "$rel_log"
      [ -t 1 ] || printf '\n'
      announced=1
    fi
    pct=${line#\[}; pct=${pct%%\]*}
    if [ -t 1 ] && [ "$pct" != "$line" ]; then printf '\r\033[Krun: building the server: %s (log: %s)' "$pct" "$rel_log"; fi
  done < <(env -u MAKE_TERMOUT -u MAKE_TERMERR cmake --build "$build" --target server -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" 2>&1; echo "exit $?")
  if [ "$announced" = 1 ] && [ -t 1 ]; then printf '\n'; fi
  if [ "$last" != "exit 0" ]; then
    tail -n 25 "$log" >&2
    echo "run: failed: building the server; the whole output is in $rel_log" >&2
    exit 1
  fi
}
build_server

if port_busy "$PORT"; then
  echo "run: port $PORT is already in use; choose another for the server, e.g.: PORT=$(free_port_after "$PORT") make run" >&2
  exit 1
fi

if port_busy "$admin_port"; then
  echo "run: port $admin_port is already in use; choose another for the admin listener, e.g.: ADMIN_PORT=$(free_port_after "$admin_port") make run" >&2
  exit 1
fi

# Start the database unless one already runs on this data folder; stop only what we started.
started_db=0
if ! { [ -f "$dbdir/pid" ] && kill -0 "$(cat "$dbdir/pid")" 2>/dev/null; }; then
  if port_busy "$db_port"; then
    echo "run: port $db_port on 127.0.0.1 is already in use (another MariaDB or MySQL?)." >&2
    echo "run: choose another port for the demo database, e.g.: DB_PORT=$(free_port_after "$db_port") make run" >&2
    exit 1
  fi
  [ -d "$dbdir/data/mysql" ] || echo "run: creating the demo database in run/mysql"
  "$root/scripts/mariadb.sh" start "$dbdir" "$db_port" >>"$log"
  started_db=1
else
  # Reuse the running server's port (it may have been started with another DB_PORT).
  running_port=$(mariadb --no-defaults -S "$dbdir/sock" -uroot -N -e 'SELECT @@port' 2>/dev/null || true)
  [ -n "$running_port" ] && db_port=$running_port
fi
server_pid=""
cleanup() {
  trap - INT TERM HUP EXIT
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ "$started_db" = 1 ]; then "$root/scripts/mariadb.sh" stop "$dbdir" || true; fi
}
trap cleanup EXIT
trap 'cleanup; exit 0' INT TERM HUP

client() { mariadb --no-defaults -S "$dbdir/sock" -uroot "$@"; }
client -e "CREATE DATABASE IF NOT EXISTS absensi CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
           CREATE USER IF NOT EXISTS 'absensi'@'127.0.0.1' IDENTIFIED BY 'absensi';
           CREATE USER IF NOT EXISTS 'absensi'@'localhost' IDENTIFIED BY 'absensi';
           GRANT ALL PRIVILEGES ON absensi.* TO 'absensi'@'127.0.0.1';
           GRANT ALL PRIVILEGES ON absensi.* TO 'absensi'@'localhost';"
if [ -z "$(client -N absensi -e "SHOW TABLES LIKE 'm_staff'")" ]; then
  echo "run: loading schema and demo data into database absensi"
  client absensi <"$root/db/schema.sql"
  client absensi <"$root/db/seed.sql"
fi

cd "$run"
if [ ! -f config.yaml ]; then
  cat >config.yaml <<YAML
DBuser: absensi
DBpass: absensi
DBhost: 127.0.0.1
DBport: "$db_port"
DBname: absensi
secretkey: "$(openssl rand -hex 32)"
tokenExpiration: 60
privatekey: ./key.pem
document: ./photos/
clockInFolder: ./photos/selfie_attachment/
clockOutFolder: ./photos/selfie_attachment/
cutiFolder: ./photos/cuti/
ijinFolder: ./photos/ijin/
notFoundImage: ./photos/notfound.jpg
YAML
fi
if [ ! -f key.pem ]; then
  openssl genrsa -traditional -out key.pem 2048 2>/dev/null
  chmod 600 key.pem
fi
mkdir -p photos/selfie_attachment photos/cuti photos/ijin
if [ ! -f photos/notfound.jpg ]; then
  # A 1x1 grey baseline JPEG.
  echo '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQH/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAAA/AD//2Q==' |
    base64 -d >photos/notfound.jpg
fi

echo "run: server on http://localhost:$PORT/ (database on 127.0.0.1:$db_port); Ctrl-C stops both"
echo "run: admin on http://127.0.0.1:$admin_port/ (healthz, readyz, metrics)"
echo "run: demo logins: budi.santoso@example.com / 104593812345678901234, siti.rahmawati@example.com / 117283746501928374650"

# On a terminal the server runs in a process group of its own that holds the terminal, so
# Ctrl-C reaches the server alone: make does not see it (no "Error 130"), and this script
# stops the database and exits 0 once the server has ended.
foreground() {
  exec perl -MPOSIX -e '
    # Take the terminal only from the foreground (not from "make run &").
    my $tty;
    open($tty, "+<", "/dev/tty") or undef $tty;
    undef $tty if $tty && tcgetpgrp(fileno($tty)) != getpgrp();
    $SIG{TTOU} = "IGNORE";
    my $pid = fork() // die "fork: $!\n";
    if ($pid == 0) {
      setpgid(0, 0);
      tcsetpgrp(fileno($tty), getpid()) if $tty;
      # A job started with & inherits ignored SIGINT and SIGQUIT; the server gets the defaults.
      $SIG{$_} = "DEFAULT" for qw(TTOU INT QUIT TERM HUP);
      exec { $ARGV[0] } @ARGV or die "exec $ARGV[0]: $!\n";
    }
    setpgid($pid, $pid);
    tcsetpgrp(fileno($tty), $pid) if $tty;
    # One stop signal is passed on: the server drains on it, and a second would end the drain
    # (the clean-up of this script sends one more after an interrupt of the whole group).
    my $stopping = 0;
    $SIG{$_} = sub { kill "TERM", $pid unless $stopping++ } for qw(TERM HUP);
    $SIG{INT} = sub { kill "INT", $pid unless $stopping++ };
    1 while waitpid($pid, 0) == -1 && $!{EINTR};
    my $status = $?;
    tcsetpgrp(fileno($tty), getpgrp()) if $tty;
    exit(($status & 127) ? 128 + ($status & 127) : $status >> 8);
  ' "$@"
}

# The database port travels in the environment too, so a config.yaml written for another
# DB_PORT still reaches this server.
DBPORT="$db_port" ADMINADDR="127.0.0.1:$admin_port" foreground "$server" &
server_pid=$!
status=0
wait "$server_pid" || status=$?
server_pid=""
case "$status" in
  0 | 130 | 143) echo "run: server stopped"; exit 0 ;;  # ended by Ctrl-C or a termination signal
  *) exit "$status" ;;
esac
