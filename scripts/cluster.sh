#!/usr/bin/env bash
# A whole deployment on one machine: a 3-node Galera cluster (db1..db3) behind a TCP haproxy
# (one writer, the others backups), N server replicas (app1..appN) that reach the database only
# through that proxy, an HTTP haproxy in front of the replicas, and the photos in an S3 object
# store (scripts/objectstore.sh in DIR/objectstore, on ports of its own), each replica with a
# photo folder of its own, as on separate hosts; with PHOTO_STORE=folders the replicas share one
# photo folder instead.
#   scripts/cluster.sh up DIR [BUILD_DIR]    start (or restart with its data); returns when ready
#   scripts/cluster.sh down DIR              stop what up started
#   scripts/cluster.sh status DIR            one line per process
# Settings (environment, first up only): APPS (replicas, default 3); PHOTO_STORE (s3, the default,
# or folders); CLUSTER_PORT_BASE (the first of
# the 15 + 2 x APPS ports in a row the cluster listens on, all on 127.0.0.1; default the first free
# block from 24000 on). Every port lies outside the kernel's local port range, from which outgoing
# connections take theirs.
# DIR/cluster.env holds URL= (the public address) and DB_HOST/DB_PORT/DB_USER/DB_PASS/DB_NAME (the
# database as the replicas reach it); DIR/pids/ holds one pid file per process, DIR/logs/ their logs.
set -euo pipefail

cmd=${1:?up|down|status}
dir=${2:?cluster folder}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${3:-$root/build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
pids="$dir/pids"
logs="$dir/logs"
mkdir -p "$pids" "$logs"

# Galera's state transfer runs an rsync daemon that drops to nobody when started by root, so the
# nodes run as the mysql account (created by the mariadb-server package) when we are root.
db_user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then db_user=mysql; fi

alive() { [ -f "$pids/$1.pid" ] && kill -0 "$(cat "$pids/$1.pid")" 2>/dev/null; }
say() { echo "cluster: $*"; }
die() { echo "cluster: $*" >&2; exit 1; }
wait_for() {  # wait_for SECONDS WHAT COMMAND...
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || die "$what not ready after waiting; logs in $logs"
    sleep 0.2
  done
}

# Ports are chosen once and kept, so a restarted cluster keeps its addresses.
ports="$dir/ports.env"
if [ ! -f "$ports" ] && [ "$cmd" = up ]; then
  apps=${APPS:-3}
  case "${PHOTO_STORE:-s3}" in s3 | folders) ;; *) die "PHOTO_STORE is s3 or folders, not ${PHOTO_STORE}" ;; esac
  next=$("$root/scripts/free-port.sh" $((15 + 2 * apps)) ${CLUSTER_PORT_BASE:+"$CLUSTER_PORT_BASE"}) ||
    die "no ports${CLUSTER_PORT_BASE:+ from CLUSTER_PORT_BASE=$CLUSTER_PORT_BASE}; set CLUSTER_PORT_BASE to another"
  port() { echo "$1=$next"; next=$((next + 1)); }
  {
    echo "APPS=$apps"
    echo "PHOTO_STORE=${PHOTO_STORE:-s3}"
    for n in 1 2 3; do port "DB${n}_SQL"; port "DB${n}_GCOMM"; port "DB${n}_IST"; port "DB${n}_SST"; done
    port PROXY_DB
    port PROXY_APP
    port PROXY_STATS
    for n in $(seq 1 "$apps"); do port "APP${n}_HTTP"; port "APP${n}_ADMIN"; done
  } >"$ports"
fi
[ -f "$ports" ] || die "no cluster in $dir"
# shellcheck source=/dev/null
. "$ports"
PHOTO_STORE=${PHOTO_STORE:-folders}  # clusters set up before it was a setting shared one folder
var() { eval "echo \${$1}"; }

db_name=absensi
db_app_user=absensi
db_pass_file="$dir/db-password"

sock() { echo "$dir/db$1/sock"; }
client() { local n=$1; shift; mariadb --no-defaults -S "$(sock "$n")" -uroot "$@"; }
synced() { [ "$(client "$1" -N -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2)" = Synced ]; }

start_db() {  # start_db N BOOTSTRAP(0|1)
  local n=$1 bootstrap=$2 d="$dir/db$1"
  alive "db$n" && return 0
  mkdir -p "$d"
  if [ ! -d "$d/data/mysql" ] && [ "$bootstrap" = 1 ]; then
    mkdir -p "$d/data"
    chown -R "$db_user" "$d"
    mariadb-install-db --no-defaults --user="$db_user" --datadir="$d/data" \
      --auth-root-authentication-method=normal --skip-test-db >"$logs/db$n-install.log" 2>&1
  fi
  mkdir -p "$d/data"
  chown -R "$db_user" "$d"
  local members="127.0.0.1:$DB1_GCOMM,127.0.0.1:$DB2_GCOMM,127.0.0.1:$DB3_GCOMM"
  local address="gcomm://$members"
  [ "$bootstrap" = 1 ] && address="gcomm://"
  local gcomm ist sst sql
  gcomm=$(var "DB${n}_GCOMM"); ist=$(var "DB${n}_IST"); sst=$(var "DB${n}_SST"); sql=$(var "DB${n}_SQL")
  nohup mariadbd --no-defaults --user="$db_user" --datadir="$d/data" --socket="$d/sock" \
    --port="$sql" --bind-address=127.0.0.1 --pid-file="$pids/db$n.pid" --log-error="$logs/db$n.log" \
    --skip-name-resolve --max-connections=2000 --innodb-flush-log-at-trx-commit=2 \
    --binlog-format=ROW --innodb-autoinc-lock-mode=2 --wsrep-on=ON \
    --wsrep-provider=/usr/lib/galera/libgalera_smm.so --wsrep-cluster-name=absensi \
    --wsrep-cluster-address="$address" --wsrep-node-address="127.0.0.1:$gcomm" --wsrep-node-name="db$n" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$sst" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$gcomm;ist.recv_addr=127.0.0.1:$ist" \
    </dev/null >/dev/null 2>&1 &
  # The pid file is written by mariadbd itself once it runs; the join and state transfer follow.
  wait_for 120 "db$n" synced "$n"
}

# The node to start a stopped cluster from: the one Galera marked safe, else the most advanced.
bootstrap_node() {
  local n best=1 best_seq=-2
  for n in 1 2 3; do
    local state="$dir/db$n/data/grastate.dat"
    [ -f "$state" ] || continue
    if grep -q '^safe_to_bootstrap: 1' "$state"; then echo "$n"; return; fi
    local seq
    seq=$(sed -n 's/^seqno: *//p' "$state")
    if [ "${seq:--1}" -gt "$best_seq" ]; then best=$n; best_seq=${seq:--1}; fi
  done
  sed -i 's/^safe_to_bootstrap: 0/safe_to_bootstrap: 1/' "$dir/db$best/data/grastate.dat" 2>/dev/null || true
  echo "$best"
}

load_schema() {
  [ -f "$db_pass_file" ] || (umask 077; openssl rand -hex 16 >"$db_pass_file")
  local pass
  pass=$(cat "$db_pass_file")
  client 1 -e "CREATE DATABASE IF NOT EXISTS $db_name CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
    CREATE USER IF NOT EXISTS '$db_app_user'@'127.0.0.1' IDENTIFIED BY '$pass';
    CREATE USER IF NOT EXISTS '$db_app_user'@'localhost' IDENTIFIED BY '$pass';
    GRANT ALL PRIVILEGES ON $db_name.* TO '$db_app_user'@'127.0.0.1';
    GRANT ALL PRIVILEGES ON $db_name.* TO '$db_app_user'@'localhost';
    CREATE USER IF NOT EXISTS 'haproxy'@'127.0.0.1';"
  client 1 "$db_name" <"$root/db/schema.sql"
  client 1 "$db_name" <"$root/db/seed.sql"
  touch "$dir/schema-loaded"
}

write_proxy_db() {
  cat >"$dir/haproxy-db.cfg" <<CFG
# The database as the replicas see it: every connection to the first live node (one writer
# avoids certification conflicts and reads its own writes); the others take over when it fails.
global
  maxconn 4000
defaults
  mode tcp
  timeout connect 2s
  timeout client 1h
  timeout server 1h
frontend db
  bind 127.0.0.1:$PROXY_DB
  default_backend galera
backend galera
  balance first
  option mysql-check user haproxy
  default-server check inter 500 fall 2 rise 2 on-marked-down shutdown-sessions
  server db1 127.0.0.1:$DB1_SQL
  server db2 127.0.0.1:$DB2_SQL backup
  server db3 127.0.0.1:$DB3_SQL backup
CFG
}

write_proxy_app() {
  {
    cat <<CFG
# The public address: round robin over the replicas that report ready; websocket upgrades pass
# through (the tunnel time-out covers idle websockets). A request is sent again to another
# replica only when it could not be delivered at all.
global
  maxconn 4000
defaults
  mode http
  timeout connect 2s
  timeout client 75s
  timeout server 60s
  timeout http-request 60s
  timeout tunnel 1h
  retries 2
  option redispatch 1
  retry-on conn-failure
frontend public
  bind 127.0.0.1:$PROXY_APP
  default_backend apps
frontend stats
  bind 127.0.0.1:$PROXY_STATS
  http-request return status 200 content-type text/plain string ok if { path /healthz }
  stats enable
  stats uri /stats
backend apps
  balance roundrobin
  option httpchk GET /readyz
  http-check expect status 200
  default-server check inter 500 fall 2 rise 2 on-marked-down shutdown-sessions
CFG
    for n in $(seq 1 "$APPS"); do
      echo "  server app$n 127.0.0.1:$(var "APP${n}_HTTP") check port $(var "APP${n}_ADMIN")"
    done
  } >"$dir/haproxy-app.cfg"
}

start_proxy() {  # start_proxy NAME
  local name=$1
  alive "$name" && return 0
  haproxy -f "$dir/$name.cfg" -db >>"$logs/$name.log" 2>&1 &
  echo $! >"$pids/$name.pid"
}

write_app() {  # write_app N
  local n=$1 a="$dir/app$1" photos="$dir/photos"
  # With the object store each replica keeps its own folder, as on separate hosts: a selfie is
  # served by every replica only through the store.
  [ "$PHOTO_STORE" = s3 ] && photos="$a/photos"
  mkdir -p "$a" "$photos/selfie_attachment" "$photos/cuti" "$photos/ijin"
  [ -f "$dir/secret" ] || (umask 077; openssl rand -hex 32 >"$dir/secret")
  [ -f "$dir/key.pem" ] || { openssl genrsa -traditional -out "$dir/key.pem" 2048 2>/dev/null; chmod 600 "$dir/key.pem"; }
  if [ ! -f "$photos/notfound.jpg" ]; then
    echo '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQH/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAAA/AD//2Q==' |
      base64 -d >"$photos/notfound.jpg"
  fi
  local store=""
  if [ "$PHOTO_STORE" = s3 ]; then
    # shellcheck source=/dev/null
    . "$dir/objectstore/objectstore.env"
    store="photoStore: s3
s3Endpoint: $S3_ENDPOINT
s3Region: $S3_REGION
s3Bucket: $S3_BUCKET
s3AccessKey: $S3_ACCESS_KEY
s3SecretKey: $S3_SECRET_KEY"
  fi
  # Every replica signs with the same secret, so a token from one is accepted by all.
  (umask 077; cat >"$a/config.yaml" <<YAML
DBuser: $db_app_user
DBpass: "$(cat "$db_pass_file")"
DBhost: 127.0.0.1
DBport: "$PROXY_DB"
DBname: $db_name
secretkey: "$(cat "$dir/secret")"
tokenExpiration: 60
privatekey: $dir/key.pem
document: $photos/
clockInFolder: $photos/selfie_attachment/
clockOutFolder: $photos/selfie_attachment/
cutiFolder: $photos/cuti/
ijinFolder: $photos/ijin/
notFoundImage: $photos/notfound.jpg
listenAddr: 127.0.0.1
adminAddr: "127.0.0.1:$(var "APP${n}_ADMIN")"
logSQL: false
DBretryWindow: 3000
$store
YAML
  )
}

ready() { curl -fsS -o /dev/null "http://127.0.0.1:$1/readyz"; }

start_app() {  # start_app N
  local n=$1
  alive "app$n" && return 0
  write_app "$n"
  (cd "$dir/app$n" && PORT=$(var "APP${n}_HTTP") exec "$build/server" >>"$logs/app$n.log" 2>&1) &
  echo $! >"$pids/app$n.pid"
}

up() {
  [ -x "$build/server" ] || die "$build/server not found; build first (make build)"
  command -v haproxy >/dev/null || die "haproxy not installed (scripts/install-deps.sh)"
  [ -f /usr/lib/galera/libgalera_smm.so ] || die "galera-4 not installed (scripts/install-deps.sh)"
  chmod 755 "$dir"
  # mariadbd writes its own pid file and log there.
  chown "$db_user" "$pids" "$logs"
  local first
  if [ -f "$dir/schema-loaded" ]; then first=$(bootstrap_node); else first=1; fi
  say "starting database nodes (db$first first)"
  if ! alive "db$first" && ! { alive db1 || alive db2 || alive db3; }; then
    start_db "$first" 1
  fi
  for n in 1 2 3; do start_db "$n" 0; done
  [ -f "$dir/schema-loaded" ] || load_schema
  write_proxy_db
  start_proxy haproxy-db
  wait_for 10 "database proxy" mariadb --no-defaults -h127.0.0.1 -P"$PROXY_DB" -u"$db_app_user" \
    -p"$(cat "$db_pass_file")" "$db_name" -e 'SELECT 1'
  if [ "$PHOTO_STORE" = s3 ]; then
    say "starting the object store"
    "$root/scripts/objectstore.sh" up "$dir/objectstore" >>"$logs/objectstore.log" 2>&1 ||
      die "object store not ready; see $logs/objectstore.log and $dir/objectstore/log"
  fi
  say "starting $APPS server replicas"
  for n in $(seq 1 "$APPS"); do start_app "$n"; done
  for n in $(seq 1 "$APPS"); do wait_for 30 "app$n" ready "$(var "APP${n}_ADMIN")"; done
  write_proxy_app
  start_proxy haproxy-app
  wait_for 10 "public proxy" curl -fsS -o /dev/null "http://127.0.0.1:$PROXY_APP/query?query=%7B__typename%7D"
  cat >"$dir/cluster.env" <<ENV
URL=http://127.0.0.1:$PROXY_APP
DB_HOST=127.0.0.1
DB_PORT=$PROXY_DB
DB_USER=$db_app_user
DB_PASS=$(cat "$db_pass_file")
DB_NAME=$db_name
PHOTO_STORE=$PHOTO_STORE
ENV
  say "ready: http://127.0.0.1:$PROXY_APP (details in $dir/cluster.env)"
}

stop_pid() {  # stop_pid NAME: TERM, then KILL after 30 s
  local name=$1 pid
  [ -f "$pids/$name.pid" ] || return 0
  pid=$(cat "$pids/$name.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pids/$name.pid"
}

down() {
  stop_pid haproxy-app
  for n in $(seq 1 "$APPS"); do stop_pid "app$n"; done
  if [ "$PHOTO_STORE" = s3 ] && [ -d "$dir/objectstore" ]; then
    "$root/scripts/objectstore.sh" down "$dir/objectstore" >>"$logs/objectstore.log" 2>&1 || true
  fi
  stop_pid haproxy-db
  # db1 stops last, so Galera marks it safe to start the cluster from next time.
  for n in 3 2 1; do stop_pid "db$n"; done
  say "stopped"
}

status() {
  local name
  for name in db1 db2 db3 haproxy-db $(for n in $(seq 1 "$APPS"); do echo "app$n"; done) haproxy-app; do
    if alive "$name"; then echo "$name running (pid $(cat "$pids/$name.pid"))"; else echo "$name stopped"; fi
  done
  if [ "$PHOTO_STORE" = s3 ]; then
    local gw
    gw=$(cat "$dir/objectstore/run/client.rgw.gw.pid" 2>/dev/null || true)
    if [ -n "$gw" ] && kill -0 "$gw" 2>/dev/null; then echo "objectstore running (gateway pid $gw)"; else echo "objectstore stopped"; fi
  fi
}

case "$cmd" in
  up) up ;;
  down) down ;;
  status) status ;;
  *) die "usage: $0 up|down|status DIR [BUILD_DIR]" ;;
esac
