#!/usr/bin/env bash
# make run: local MariaDB with demo data, demo configuration in run/, server in the foreground.
#   scripts/run.sh BUILD_DIR     (PORT: HTTP port, default 8080; DB_PORT: MariaDB port, default 3307)
# Everything lives in run/ (git-ignored): the database files in run/mysql, config.yaml, key.pem
# and the photo folders. A second run reuses them. Ctrl-C stops the server and the database.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
server="$build/server"
run="$root/run"
dbdir="$run/mysql"
db_port=${DB_PORT:-3307}
export PORT=${PORT:-8080}

if [ ! -x "$server" ]; then
  echo "run: $server not found; build first (make build)" >&2
  exit 1
fi
mkdir -p "$run"

# Start the database unless one already runs on this data folder; stop only what we started.
started_db=0
if ! { [ -f "$dbdir/pid" ] && kill -0 "$(cat "$dbdir/pid")" 2>/dev/null; }; then
  "$root/scripts/mariadb.sh" start "$dbdir" "$db_port"
  started_db=1
else
  # Reuse the running server's port (it may have been started with another DB_PORT).
  running_port=$(mariadb --no-defaults -S "$dbdir/sock" -uroot -N -e 'SELECT @@port' 2>/dev/null || true)
  [ -n "$running_port" ] && db_port=$running_port
fi
server_pid=""
cleanup() {
  trap - INT TERM EXIT
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ "$started_db" = 1 ]; then "$root/scripts/mariadb.sh" stop "$dbdir" || true; fi
}
trap cleanup INT TERM EXIT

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
echo "run: demo logins: budi.santoso@example.com / 104593812345678901234, siti.rahmawati@example.com / 117283746501928374650"
# The database port travels in the environment too, so a config.yaml written for another
# DB_PORT still reaches this server.
DBPORT="$db_port" "$server" &
server_pid=$!
status=0
wait "$server_pid" || status=$?
server_pid=""
exit "$status"
