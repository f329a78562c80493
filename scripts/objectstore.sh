#!/usr/bin/env bash
# A private S3 object store for runs and tests: a one-host Ceph (one monitor, one OSD on a sparse
# file, pools of one copy) with its RADOS Gateway, all state in one folder, listening on loopback
# only (the gateway on OBJECTSTORE_ADDR if set, for clients in other network namespaces). No system
# service is involved.
#   scripts/objectstore.sh up DIR              create or restart the store in DIR, wait until it
#                                              answers, create the bucket; writes DIR/objectstore.env
#   scripts/objectstore.sh down DIR            stop every daemon of the store in DIR (data kept)
#   scripts/objectstore.sh gateway DIR NAME PORT
#                                              one more gateway on 127.0.0.1:PORT for the same store
#                                              (tests stop or freeze theirs alone); prints its pid
#   scripts/objectstore.sh gateway-stop DIR NAME
# DIR/objectstore.env holds S3_ENDPOINT, S3_REGION, S3_BUCKET, S3_ACCESS_KEY and S3_SECRET_KEY, and
# S3_TLS_ENDPOINT with S3_CA_FILE: the same gateway over TLS, with a certificate of its own for
# 127.0.0.1 (the CA file) made at set-up.
# Set S3_BUCKET (default absensi) or OBJECTSTORE_PORT before the first `up` to choose them.
# OBJECTSTORE_MEMORY=1 at the first `up` keeps the objects in memory: about 2 s from nothing
# instead of 5, for test runs; such a store starts afresh (objects gone) at its next `up`.
set -euo pipefail

cmd=${1:?up|down|gateway|gateway-stop}
dir=${2:?store folder}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
conf="$dir/ceph.conf"
state="$dir/state"

log() { echo "objectstore: $*" >&2; }
gw_addr=${OBJECTSTORE_ADDR:-127.0.0.1}

# A daemon is gone once its /proc entry has no command line (a zombie keeps the pid ~1 s).
running() { [ -n "$1" ] && [ -n "$(tr -d '\0' <"/proc/$1/cmdline" 2>/dev/null)" ]; }

pid_of() { cat "$dir/run/$1.pid" 2>/dev/null || true; }

stop_daemon() {  # NAME [seconds]
  local pid
  pid=$(pid_of "$1")
  running "$pid" || { rm -f "$dir/run/$1.pid"; return 0; }
  kill -CONT "$pid" 2>/dev/null || true  # a frozen one cannot act on TERM
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 $((${2:-10} * 20))); do running "$pid" || break; sleep 0.05; done
  if running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  for _ in $(seq 1 40); do running "$pid" || break; sleep 0.05; done
  rm -f "$dir/run/$1.pid"
}

# Ports outside the kernel's range for outgoing connections (see scripts/free-port.sh); the OSD
# takes its four from a block of 20 that starts at a free port.
pick_ports() {
  mon_port=$("$root/scripts/free-port.sh")
  rgw_port=${OBJECTSTORE_PORT:-$("$root/scripts/free-port.sh")}
  tls_port=$("$root/scripts/free-port.sh")
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || { low=32768 high=60999; }
  while :; do
    osd_ports=$("$root/scripts/free-port.sh")
    if [ $((osd_ports + 20)) -lt "$low" ] || { [ "$osd_ports" -gt "$high" ] && [ $((osd_ports + 20)) -le 65535 ]; }; then
      break
    fi
  done
}

write_conf() {
  frontends="beast endpoint=$gw_addr:$rgw_port ssl_endpoint=$gw_addr:$tls_port"
  frontends+=" ssl_certificate=$dir/tls/cert.pem ssl_private_key=$dir/tls/key.pem tcp_nodelay=1"
  cat >"$conf" <<EOF
[global]
fsid = $fsid
mon host = v2:127.0.0.1:$mon_port
mon initial members = a
public addr = 127.0.0.1
cluster addr = 127.0.0.1
ms bind ipv6 = false
ms bind msgr1 = false
ms bind port min = $osd_ports
ms bind port max = $((osd_ports + 20))
auth cluster required = none
auth service required = none
auth client required = none
ms mon client mode = crc
mon allow pool size one = true
mon allow pool delete = true
mon max pg per osd = 1000
mon warn on pool no redundancy = false
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
paxos propose interval = 0.1
run dir = $dir/run
pid file = $dir/run/\$name.pid
admin socket = $dir/run/\$name.asok
log file = $dir/log/\$name.log
crash dir = $dir/crash
mon data = $dir/mon/\$name
osd data = $dir/osd/\$name
rgw data = $dir/rgw/\$name
keyring = /dev/null

[osd]
$(if [ "$memory" = 1 ]; then
  echo "osd objectstore = memstore"
  echo "memstore device bytes = 4294967296"
else
  echo "osd objectstore = bluestore"
fi)
osd op num shards = 1
bluestore block create = true
bluestore block size = 10737418240
bluestore fsck on mount = false
bluestore fsck on mkfs = false
osd max object name len = 460
osd max object namespace len = 64

[client]
rgw dns name = localhost
rgw enable usage log = false
rgw frontends = $frontends
EOF
}

random_text() {  # LENGTH ALPHABET
  local s
  s=$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc "$2")
  echo "${s:0:$1}"
}

wait_osd_up() {  # until the osdmap shows osd.0 up with this process's address (nonce = its pid)
  local pid=$1
  for _ in $(seq 1 300); do
    if ceph -c "$conf" osd dump 2>/dev/null | grep -E "^osd\.0 up .*/${pid}( |$)" >/dev/null; then return 0; fi
    running "$pid" || return 1
    sleep 0.1
  done
  return 1
}

wait_http() {  # PORT PID: until the gateway answers
  for _ in $(seq 1 300); do
    if curl -s -o /dev/null --max-time 2 "http://$gw_addr:$1/"; then return 0; fi
    running "$2" || return 1
    sleep 0.05
  done
  return 1
}

start_gateway() {  # NAME PORT [FRONTENDS]
  local name=client.rgw.$1
  stop_daemon "$name"
  radosgw -c "$conf" -n "$name" --rgw-frontends "${3:-beast endpoint=$gw_addr:$2 tcp_nodelay=1}" \
    --rgw-data "$dir/rgw/$name" >>"$dir/log/$name.out" 2>&1
  local pid
  for _ in $(seq 1 100); do pid=$(pid_of "$name"); [ -n "$pid" ] && break; sleep 0.05; done
  if ! wait_http "$2" "$pid"; then
    log "gateway $name did not answer on $gw_addr:$2; see $dir/log/$name.log"
    tail -5 "$dir/log/$name.log" >&2 || true
    return 1
  fi
  gateway_pid=$pid
}

case "$cmd" in
  up)
    mkdir -p "$dir"/{mon,osd,run,log,crash,rgw}
    fresh=0
    memory=0
    if [ -f "$state" ]; then
      # shellcheck source=/dev/null
      . "$state"
      # Objects in memory are gone once the OSD stopped: set up anew, same ports and keys.
      if [ "$memory" = 1 ] && ! running "$(pid_of osd.0)"; then fresh=1; fi
    else
      fresh=1
      fsid=$(cat /proc/sys/kernel/random/uuid)
      osd_uuid=$(cat /proc/sys/kernel/random/uuid)
      pick_ports
      bucket=${S3_BUCKET:-absensi}
      memory=${OBJECTSTORE_MEMORY:-0}
      access_key=$(random_text 20 'A-Z0-9')
      secret_key=$(random_text 40 'A-Za-z0-9')
    fi
    [ -n "${tls_port:-}" ] || tls_port=$("$root/scripts/free-port.sh")
    # The monitor refuses to start below 5% free space ("mon data avail crit") and says so only in
    # its own log.
    free=$(df -P "$dir" | awk 'NR == 2 {print 100 - $5}')
    [ "${free:-100}" -ge 5 ] ||
      { log "only $free% of the disk under $dir is free: the monitor needs at least 5%; free some space"; exit 1; }
    if [ "$fresh" = 1 ]; then
      # Nothing from an earlier or half-done set-up survives.
      stop_daemon client.rgw.gw 5; stop_daemon osd.0 5; stop_daemon mon.a 5
      rm -rf "${dir:?}"/{mon,osd,rgw,log,run}/* "$dir/monmap"
    fi
    if [ ! -f "$dir/tls/cert.pem" ]; then
      mkdir -p "$dir/tls"
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
        -keyout "$dir/tls/key.pem" -out "$dir/tls/cert.pem" -subj "/CN=$gw_addr" \
        -addext "subjectAltName=IP:$gw_addr,IP:127.0.0.1,DNS:localhost" >"$dir/log/tls.out" 2>&1 ||
        { log "certificate creation failed:"; cat "$dir/log/tls.out" >&2; exit 1; }
      chmod 600 "$dir/tls/key.pem"
    fi
    write_conf
    if running "$(pid_of client.rgw.gw)"; then log "already running in $dir"; exit 0; fi
    # What an unclean stop left behind would hold the ports.
    stop_daemon client.rgw.gw 5; stop_daemon osd.0 5; stop_daemon mon.a 5

    if [ "$fresh" = 1 ]; then
      monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_port]" "$dir/monmap" >/dev/null
      ceph-mon -c "$conf" -i a --mkfs --monmap "$dir/monmap" >"$dir/log/mkfs-mon.out" 2>&1 ||
        { log "monitor set-up failed:"; cat "$dir/log/mkfs-mon.out" >&2; exit 1; }
    fi
    ceph-mon -c "$conf" -i a >>"$dir/log/mon.a.out" 2>&1
    if [ "$fresh" = 1 ]; then
      id=$(ceph -c "$conf" osd new "$osd_uuid" 2>>"$dir/log/setup.out")
      [ "$id" = 0 ] || { log "osd new gave '$id'"; exit 1; }
      mkdir -p "$dir/osd/osd.0"
      ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$osd_uuid" >"$dir/log/mkfs-osd.out" 2>&1 ||
        { log "OSD set-up failed:"; tail -20 "$dir/log/mkfs-osd.out" >&2; exit 1; }
    fi
    ceph-osd -c "$conf" -i 0 >>"$dir/log/osd.0.out" 2>&1
    osd_pid=""
    for _ in $(seq 1 100); do osd_pid=$(pid_of osd.0); [ -n "$osd_pid" ] && break; sleep 0.05; done
    wait_osd_up "$osd_pid" || { log "the OSD did not come up; see $dir/log/osd.0.log"; exit 1; }
    start_gateway gw "$rgw_port" "$frontends" || exit 1
    if [ "$fresh" = 1 ]; then
      radosgw-admin -c "$conf" user create --uid=test --display-name=test \
        --access-key="$access_key" --secret-key="$secret_key" >"$dir/log/user.out" 2>&1 ||
        { log "user creation failed:"; cat "$dir/log/user.out" >&2; exit 1; }
      code=$(curl -s -o "$dir/log/bucket.out" -w '%{http_code}' -X PUT --aws-sigv4 "aws:amz:us-east-1:s3" \
        --user "$access_key:$secret_key" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" \
        "http://$gw_addr:$rgw_port/$bucket")
      [ "$code" = 200 ] || { log "bucket creation answered $code:"; cat "$dir/log/bucket.out" >&2; exit 1; }
      cat >"$state" <<EOF
fsid=$fsid
osd_uuid=$osd_uuid
mon_port=$mon_port
rgw_port=$rgw_port
tls_port=$tls_port
osd_ports=$osd_ports
memory=$memory
bucket=$bucket
access_key=$access_key
secret_key=$secret_key
EOF
    fi
    cat >"$dir/objectstore.env" <<EOF
S3_ENDPOINT=http://$gw_addr:$rgw_port
S3_REGION=us-east-1
S3_BUCKET=$bucket
S3_ACCESS_KEY=$access_key
S3_SECRET_KEY=$secret_key
S3_TLS_ENDPOINT=https://$gw_addr:$tls_port
S3_CA_FILE=$dir/tls/cert.pem
EOF
    chmod 600 "$dir/objectstore.env" "$state"
    ;;
  down)
    # Gateways first: stopped together with the OSD, a gateway hung for many seconds.
    for f in "$dir"/run/client.rgw.*.pid; do
      [ -e "$f" ] || continue
      n=$(basename "$f" .pid)
      stop_daemon "$n" &
    done
    wait
    stop_daemon osd.0
    stop_daemon mon.a
    ;;
  gateway)
    name=${3:?gateway name}
    port=${4:?port}
    [ -f "$state" ] || { log "no store in $dir"; exit 1; }
    # shellcheck source=/dev/null
    . "$state"
    start_gateway "$name" "$port" || exit 1
    echo "$gateway_pid"
    ;;
  gateway-stop)
    stop_daemon "client.rgw.${3:?gateway name}"
    ;;
  *) echo "usage: $0 up|down DIR | gateway DIR NAME PORT | gateway-stop DIR NAME" >&2; exit 2 ;;
esac
