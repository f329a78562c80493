#!/usr/bin/env bash
# A whole deployment on one machine: a 3-node Galera cluster (db1..db3) behind a TCP haproxy
# (one writer, the others backups), N server replicas (app1..appN) that reach the database only
# through that proxy, an HTTP haproxy in front of the replicas, and the photos in an S3 object
# store (scripts/objectstore.sh in DIR/objectstore, on ports of its own), each replica with a
# photo folder of its own, as on separate hosts; with PHOTO_STORE=folders the replicas share one
# photo folder instead.
# With HOSTS=3 each of three hosts is a network namespace of its own (hostN: dbN, appN and its own
# database proxy haproxy-dbN) with an address on a bridge this script creates; the public proxy,
# a database proxy for tools and the object store stay in the root namespace (the store on the
# bridge's address, so that every host reaches it).
#   scripts/cluster.sh up DIR [BUILD_DIR]    start (or restart what is missing, with its data); returns when ready
#   scripts/cluster.sh down DIR              stop what up started (and remove the hosts' network)
#   scripts/cluster.sh status DIR            one line per process
# Settings (environment, first up only): APPS (replicas, default 3); PHOTO_STORE (s3, the default,
# or folders); HOSTS (3: one namespace per host, one replica each; unset: everything on 127.0.0.1);
# CLUSTER_PORT_BASE (the first of the 15 + 2 x APPS ports in a row the cluster listens on; default
# the first free block from 24000 on). Every port lies outside the kernel's local port range, from
# which outgoing connections take theirs.
# DIR/cluster.env holds URL= (the public address) and DB_HOST/DB_PORT/DB_USER/DB_PASS/DB_NAME (the
# database as tools in the root namespace reach it), and with HOSTS the hosts (HOSTn_NETNS, HOSTn_ADDR,
# HOSTn_LINK: the veth that links it to the bridge); DIR/pids/ holds one pid file per process,
# DIR/logs/ their logs.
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
  hosts=${HOSTS:-}
  case "$hosts" in
    '') ;;
    3) apps=3 ;;
    *) die "HOSTS must be 3 (one Galera node per host) or unset" ;;
  esac
  case "${PHOTO_STORE:-s3}" in s3 | folders) ;; *) die "PHOTO_STORE is s3 or folders, not ${PHOTO_STORE}" ;; esac
  next=$("$root/scripts/free-port.sh" $((15 + 2 * apps)) ${CLUSTER_PORT_BASE:+"$CLUSTER_PORT_BASE"}) ||
    die "no ports${CLUSTER_PORT_BASE:+ from CLUSTER_PORT_BASE=$CLUSTER_PORT_BASE}; set CLUSTER_PORT_BASE to another"
  port() { echo "$1=$next"; next=$((next + 1)); }
  {
    echo "APPS=$apps"
    echo "HOSTS=$hosts"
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
HOSTS=${HOSTS:-}
PHOTO_STORE=${PHOTO_STORE:-folders}  # clusters set up before it was a setting shared one folder
var() { eval "echo \${$1}"; }

# Hosts: namespace absensiXhN with address 10.213.X.1N on bridge absensiX (10.213.X.1), where X is
# a /24 that no address or route of this machine overlaps, chosen under a lock and kept in net.env.
net_env="$dir/net.env"
net_lock=/run/lock/absensi-cluster-net.lock
NET_ID=
[ -f "$net_env" ] && . "$net_env"
net_prefix() { echo "10.213.$NET_ID"; }
host_ns() { echo "absensi${NET_ID}h$1"; }
host_link() { echo "absensi${NET_ID}h$1"; }
bridge() { echo "absensi$NET_ID"; }
host_addr() { if [ -n "$HOSTS" ]; then echo "$(net_prefix).1$1"; else echo 127.0.0.1; fi; }
gateway_addr() { echo "$(net_prefix).1"; }
on_host() {  # on_host N COMMAND...: run COMMAND in host N (here for host 0 or without HOSTS)
  local n=$1; shift
  if [ -n "$HOSTS" ] && [ "$n" != 0 ]; then ip netns exec "$(host_ns "$n")" "$@"; else "$@"; fi
}
exec_on_host() {  # the same, in place of this shell (so the pid stays the command's)
  local n=$1; shift
  if [ -n "$HOSTS" ] && [ "$n" != 0 ]; then exec ip netns exec "$(host_ns "$n")" "$@"; else exec "$@"; fi
}

# Whether 10.213.X.0/24 is free: no address, route or link of ours (or anyone's) in the root
# namespace overlaps it, and no namespace of that name exists.
net_free() {
  local x=$1
  ip link show "absensi$x" >/dev/null 2>&1 && return 1
  ip netns list | grep -q "^absensi${x}h" && return 1
  { ip -j -4 addr show; echo; ip -j -4 route show table all; } | python3 -c '
import ipaddress, json, sys
block = ipaddress.ip_network("10.213.%s.0/24" % sys.argv[1])
docs = [json.loads(part) for part in sys.stdin.read().split("\n\n") if part.strip()]
nets = [ipaddress.ip_interface("%s/%s" % (a["local"], a["prefixlen"])).network
        for link in docs[0] for a in link.get("addr_info", [])]
nets += [ipaddress.ip_network(r["dst"] if "/" in r["dst"] else r["dst"] + "/32", strict=False)
         for r in docs[1] if r.get("dst") not in (None, "default")]
sys.exit(1 if any(n.overlaps(block) for n in nets) else 0)
' "$x"
}

net_up() {
  [ -n "$HOSTS" ] || return 0
  exec 9>"$net_lock"
  flock -w 30 9 || die "could not lock $net_lock"
  if [ -z "$NET_ID" ] || ! ip link show "$(bridge)" >/dev/null 2>&1; then
    if [ -z "$NET_ID" ] || ! net_free "$NET_ID"; then
      local x start=$((RANDOM % 254 + 1))
      NET_ID=
      for i in $(seq 0 253); do
        x=$(( (start + i) % 254 + 1 ))
        if net_free "$x"; then NET_ID=$x; break; fi
      done
      [ -n "$NET_ID" ] || die "no free 10.213.X.0/24 for the hosts"
      echo "NET_ID=$NET_ID" >"$net_env"
    fi
    ip link add "$(bridge)" type bridge
    ip addr add "$(gateway_addr)/24" dev "$(bridge)"
    ip link set "$(bridge)" up
  fi
  local n ns
  for n in $(seq 1 "$HOSTS"); do
    ns=$(host_ns "$n")
    [ -e "/run/netns/$ns" ] || ip netns add "$ns"
    if ! ip link show "$(host_link "$n")" >/dev/null 2>&1; then
      ip link add "$(host_link "$n")" type veth peer name eth0 netns "$ns"
      ip link set "$(host_link "$n")" master "$(bridge)" up
      ip -n "$ns" addr add "$(host_addr "$n")/24" dev eth0
      ip -n "$ns" link set eth0 up
      ip -n "$ns" link set lo up
    fi
    # A link cut by a drill comes back with up.
    ip link set "$(host_link "$n")" up
  done
  exec 9>&-
}

net_down() {
  [ -n "$HOSTS" ] && [ -n "$NET_ID" ] || return 0
  local n
  for n in $(seq 1 "$HOSTS"); do
    ip link del "$(host_link "$n")" 2>/dev/null || true
    ip netns del "$(host_ns "$n")" 2>/dev/null || true
  done
  ip link del "$(bridge)" 2>/dev/null || true
}

db_name=absensi
db_app_user=absensi
db_pass_file="$dir/db-password"

sock() { echo "$dir/db$1/sock"; }
client() { local n=$1; shift; mariadb --no-defaults -S "$(sock "$n")" -uroot "$@"; }
synced() { [ "$(client "$1" -N -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2)" = Synced ]; }

# Group membership time-outs: a node that sent nothing for 1 s is suspected, and evicted as soon
# as the others agree (Galera's 5 s default is most of a failover's pause); keepalives every 0.2 s
# keep an idle node from looking silent, and the survivors repeat their proposals for the new
# group every 0.5 s rather than 1 s. Chosen in docs/scaling.md.
group_timeouts="evs.keepalive_period=PT0.2S;evs.inactive_check_period=PT0.2S;evs.suspect_timeout=PT1S"
group_timeouts+=";evs.inactive_timeout=PT3S;evs.install_timeout=PT3S;evs.join_retrans_period=PT0.5S"
group_timeouts+=";gmcast.peer_timeout=PT2S"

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
  # After a crash the node's position is only in InnoDB: recover it, so that the node catches up
  # by incremental transfer (IST) rather than a copy of everything (SST).
  local start_position=()
  if [ -f "$d/data/grastate.dat" ] && grep -q '^seqno: *-1' "$d/data/grastate.dat"; then
    rm -f "$logs/db$n-recover.log"
    mariadbd --no-defaults --user="$db_user" --datadir="$d/data" --wsrep-recover --skip-networking \
      --log-error="$logs/db$n-recover.log" --wsrep-provider=/usr/lib/galera/libgalera_smm.so \
      --wsrep-on=ON --wsrep-cluster-address=gcomm:// --binlog-format=ROW </dev/null >/dev/null 2>&1 || true
    local position
    position=$(sed -n 's/.*WSREP: Recovered position: *//p' "$logs/db$n-recover.log" 2>/dev/null | tail -1)
    [ -n "$position" ] && start_position=(--wsrep-start-position="$position")
  fi
  local members
  members="$(host_addr 1):$DB1_GCOMM,$(host_addr 2):$DB2_GCOMM,$(host_addr 3):$DB3_GCOMM"
  local address="gcomm://$members"
  [ "$bootstrap" = 1 ] && address="gcomm://"
  local gcomm ist sst sql addr
  gcomm=$(var "DB${n}_GCOMM"); ist=$(var "DB${n}_IST"); sst=$(var "DB${n}_SST"); sql=$(var "DB${n}_SQL")
  addr=$(host_addr "$n")
  on_host "$n" nohup mariadbd --no-defaults --user="$db_user" --datadir="$d/data" --socket="$d/sock" \
    --port="$sql" --bind-address="$addr" --pid-file="$pids/db$n.pid" --log-error="$logs/db$n.log" \
    --skip-name-resolve --max-connections=2000 --innodb-flush-log-at-trx-commit=2 \
    --binlog-format=ROW --innodb-autoinc-lock-mode=2 --wsrep-on=ON \
    --wsrep-provider=/usr/lib/galera/libgalera_smm.so --wsrep-cluster-name=absensi \
    --wsrep-cluster-address="$address" --wsrep-node-address="$addr:$gcomm" --wsrep-node-name="db$n" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="$addr:$sst" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://$addr:$gcomm;ist.recv_addr=$addr:$ist;$group_timeouts" \
    "${start_position[@]}" </dev/null >/dev/null 2>&1 &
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
    CREATE USER IF NOT EXISTS '$db_app_user'@'10.213.%' IDENTIFIED BY '$pass';
    GRANT ALL PRIVILEGES ON $db_name.* TO '$db_app_user'@'127.0.0.1';
    GRANT ALL PRIVILEGES ON $db_name.* TO '$db_app_user'@'localhost';
    GRANT ALL PRIVILEGES ON $db_name.* TO '$db_app_user'@'10.213.%';
    CREATE USER IF NOT EXISTS 'haproxy'@'127.0.0.1';
    CREATE USER IF NOT EXISTS 'haproxy'@'10.213.%';"
  client 1 "$db_name" <"$root/db/schema.sql"
  client 1 "$db_name" <"$root/db/seed.sql"
  touch "$dir/schema-loaded"
}

# The health check logs in as haproxy (no password), asks for the node's state and quits: a node
# takes connections only while Synced, since one that lost the group or is still joining answers
# the handshake but refuses statements (1047). The bytes: a 4.1 handshake response for user
# "haproxy" with an empty password, COM_QUERY "SHOW STATUS LIKE 'wsrep_local_state_comment'",
# COM_QUIT.
galera_check_login=290000010182000000000001210000000000000000000000000000000000000000000000686170726f78790000
galera_check_query=2d0000000353484f5720535441545553204c494b45202777737265705f6c6f63616c5f73746174655f636f6d6d656e7427
galera_check_quit=0100000001

write_proxy_db() {  # write_proxy_db NAME: the database proxy of one host (or of the root namespace)
  cat >"$dir/$1.cfg" <<CFG
# The database as the replicas see it: every connection to the first synced node (one writer
# avoids certification conflicts and reads its own writes); the others take over when it fails,
# and hand back to it (their sessions cut) once it is synced again. A check waits 500 ms at most,
# so a frozen or cut-off node is down within about 1.6 s, while a node that stalls for less than
# 1.2 s (as the group itself allows 1 s) stays up.
global
  maxconn 4000
  stats socket $dir/$1.sock mode 600
defaults
  mode tcp
  timeout connect 2s
  timeout client 1h
  timeout server 1h
  timeout check 500ms
frontend db
  bind 127.0.0.1:$PROXY_DB
  default_backend galera
backend galera
  balance first
  option tcp-check
  tcp-check connect
  tcp-check expect string MariaDB
  tcp-check send-binary $galera_check_login$galera_check_query$galera_check_quit
  tcp-check expect string Synced
  default-server check inter 400 fastinter 200 fall 2 rise 2 on-marked-down shutdown-sessions on-marked-up shutdown-backup-sessions
  server db1 $(host_addr 1):$DB1_SQL
  server db2 $(host_addr 2):$DB2_SQL backup
  server db3 $(host_addr 3):$DB3_SQL backup
CFG
}

write_proxy_app() {
  {
    cat <<CFG
# The public address: round robin over the replicas that report ready; websocket upgrades pass
# through (the tunnel time-out covers idle websockets). A request is sent again to another
# replica only when it could not be delivered at all. A replica goes out after three failed checks
# (within about 2 s, also when cut off) and back after one good one: while the database writer
# fails over every replica's readiness ping fails at once for up to 1.5 s, and taking them all
# out would only stretch the pause.
global
  maxconn 4000
  stats socket $dir/haproxy-app.sock mode 600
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
  timeout check 500ms
  default-server check inter 500 fastinter 250 fall 3 rise 1 on-marked-down shutdown-sessions
CFG
    for n in $(seq 1 "$APPS"); do
      echo "  server app$n $(host_addr "$n"):$(var "APP${n}_HTTP") check port $(var "APP${n}_ADMIN")"
    done
  } >"$dir/haproxy-app.cfg"
}

start_proxy() {  # start_proxy NAME [HOST]
  local name=$1
  alive "$name" && return 0
  (exec_on_host "${2:-0}" haproxy -f "$dir/$name.cfg" -db >>"$logs/$name.log" 2>&1) &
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
listenAddr: $(host_addr "$n")
adminAddr: "$(host_addr "$n"):$(var "APP${n}_ADMIN")"
logSQL: false
DBretryWindow: 3000
$store
YAML
  )
}

ready() { curl -fsS -o /dev/null "http://$(host_addr "$1"):$(var "APP${1}_ADMIN")/readyz"; }
db_proxy_answers() {  # db_proxy_answers [HOST]
  local run=()
  [ -n "${1:-}" ] && run=(on_host "$1")
  "${run[@]}" mariadb --no-defaults -h127.0.0.1 -P"$PROXY_DB" -u"$db_app_user" -p"$(cat "$db_pass_file")" \
    "$db_name" -e 'SELECT 1'
}

start_app() {  # start_app N
  local n=$1
  alive "app$n" && return 0
  write_app "$n"
  (cd "$dir/app$n" && export PORT=$(var "APP${n}_HTTP") && exec_on_host "$n" "$build/server" >>"$logs/app$n.log" 2>&1) &
  echo $! >"$pids/app$n.pid"
}

up() {
  [ -x "$build/server" ] || die "$build/server not found; build first (make build)"
  command -v haproxy >/dev/null || die "haproxy not installed (scripts/install-deps.sh)"
  [ -f /usr/lib/galera/libgalera_smm.so ] || die "galera-4 not installed (scripts/install-deps.sh)"
  chmod 755 "$dir"
  # mariadbd writes its own pid file and log there.
  chown "$db_user" "$pids" "$logs"
  net_up
  local first
  if [ -f "$dir/schema-loaded" ]; then first=$(bootstrap_node); else first=1; fi
  say "starting database nodes (db$first first)"
  if ! alive "db$first" && ! { alive db1 || alive db2 || alive db3; }; then
    start_db "$first" 1
  fi
  for n in 1 2 3; do start_db "$n" 0; done
  [ -f "$dir/schema-loaded" ] || load_schema
  write_proxy_db haproxy-db
  start_proxy haproxy-db
  wait_for 10 "database proxy" db_proxy_answers
  if [ -n "$HOSTS" ]; then
    for n in $(seq 1 "$HOSTS"); do
      write_proxy_db "haproxy-db$n"
      start_proxy "haproxy-db$n" "$n"
    done
    for n in $(seq 1 "$HOSTS"); do wait_for 10 "database proxy of host $n" db_proxy_answers "$n"; done
  fi
  if [ "$PHOTO_STORE" = s3 ]; then
    say "starting the object store"
    local store_addr=127.0.0.1
    [ -n "$HOSTS" ] && store_addr=$(gateway_addr)
    OBJECTSTORE_ADDR=$store_addr "$root/scripts/objectstore.sh" up "$dir/objectstore" >>"$logs/objectstore.log" 2>&1 ||
      die "object store not ready; see $logs/objectstore.log and $dir/objectstore/log"
  fi
  say "starting $APPS server replicas"
  for n in $(seq 1 "$APPS"); do start_app "$n"; done
  for n in $(seq 1 "$APPS"); do wait_for 30 "app$n" ready "$n"; done
  write_proxy_app
  start_proxy haproxy-app
  wait_for 10 "public proxy" curl -fsS -o /dev/null "http://127.0.0.1:$PROXY_APP/query?query=%7B__typename%7D"
  cat >"$dir/cluster.env" <<ENV
URL=http://127.0.0.1:$PROXY_APP
STATS_URL=http://127.0.0.1:$PROXY_STATS/stats
DB_HOST=127.0.0.1
DB_PORT=$PROXY_DB
DB_USER=$db_app_user
DB_PASS=$(cat "$db_pass_file")
DB_NAME=$db_name
HOSTS=$HOSTS
PHOTO_STORE=$PHOTO_STORE
ENV
  if [ -n "$HOSTS" ]; then
    for n in $(seq 1 "$HOSTS"); do
      echo "HOST${n}_NETNS=$(host_ns "$n")"; echo "HOST${n}_ADDR=$(host_addr "$n")"; echo "HOST${n}_LINK=$(host_link "$n")"
    done >>"$dir/cluster.env"
  fi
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
  for n in $(seq 1 "${HOSTS:-0}"); do stop_pid "haproxy-db$n"; done
  # db1 stops last, so Galera marks it safe to start the cluster from next time.
  for n in 3 2 1; do stop_pid "db$n"; done
  net_down
  say "stopped"
}

status() {
  local name
  for name in db1 db2 db3 haproxy-db $(for n in $(seq 1 "${HOSTS:-0}"); do echo "haproxy-db$n"; done) \
    $(for n in $(seq 1 "$APPS"); do echo "app$n"; done) haproxy-app; do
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
