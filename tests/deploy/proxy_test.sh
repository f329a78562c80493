#!/usr/bin/env bash
# deploy/nginx/absensi.conf, adapted to temporary paths and ports, in front of the server: a
# GraphQL POST and a websocket upgrade (with the subprotocol's first exchange) through TLS with
# a self-signed certificate.
#   proxy_test.sh SERVER_BINARY SOURCE_DIR     (TEST_DB_* as for the other tests; exit 77 without)
set -euo pipefail
server=$(realpath "${1:?server binary}")
src=$(realpath "${2:?source folder}")
[ -n "${TEST_DB_HOST:-}" ] || { echo "TEST_DB_HOST not set"; exit 77; }
command -v nginx >/dev/null || { echo "nginx not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/proxy-test.XXXXXX")
chmod 755 "$work"  # nginx workers may run as another user
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "== $f" >&2; tail -n 20 "$f" >&2; done; exit 1; }
port() { "$src/scripts/free-port.sh"; }
wait_port() {
  for _ in $(seq 1 300); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.02; done
  return 1
}

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

app_port=$(port)
cat >"$work/config.yaml" <<YAML
DBuser: "$TEST_DB_USER"
DBpass: "$TEST_DB_PASS"
DBhost: "$TEST_DB_HOST"
DBport: "$TEST_DB_PORT"
DBname: mysql
secretkey: k
logSQL: false
YAML
(cd "$work" && PORT=$app_port exec "$server" 2>"$work/server.log") &
pids+=($!)
wait_port "$app_port" || fail "server did not listen"

tls_port=$(port)
http_port=$(port)
sed -e "s|listen 443 ssl http2;|listen 127.0.0.1:$tls_port ssl http2;|" \
    -e "s|listen 80;|listen 127.0.0.1:$http_port;|" \
    -e '/listen \[::\]/d' \
    -e "s|/etc/ssl/certs/attendance.example.com.pem|$work/cert.pem|" \
    -e "s|/etc/ssl/private/attendance.example.com.key|$work/key.pem|" \
    -e "s|server 127.0.0.1:8080;|server 127.0.0.1:$app_port;|" \
    "$src/deploy/nginx/absensi.conf" >"$work/absensi.conf"
for want in "127.0.0.1:$tls_port ssl" "$work/cert.pem" "$work/key.pem" "127.0.0.1:$app_port"; do
  grep -qF "$want" "$work/absensi.conf" || fail "the example changed: no $want after adapting it"
done
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  include $work/absensi.conf;
}
CONF
nginx -t -q -e "$work/nginx.log" -p "$work" -c "$work/nginx.conf" || fail "nginx -t"
nginx -e "$work/nginx.log" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_port "$tls_port" || fail "nginx did not listen"

# GraphQL POST, with the certificate verified.
body=$(curl -sS --max-time 10 --cacert "$work/cert.pem" --resolve "localhost:$tls_port:127.0.0.1" \
  -H 'Content-Type: application/json' -d '{"query":"{__typename}"}' "https://localhost:$tls_port/query")
[ "$body" = '{"data":{"__typename":"Query"}}' ] || fail "POST through the proxy answered: $body"

# Plain HTTP is sent to TLS.
code=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$http_port/query")
[ "$code" = "301 https://127.0.0.1/query" ] || fail "plain HTTP answered: $code"

# Websocket: the upgrade answer, then connection_init in a masked frame (mask 0, so the payload
# bytes stay as they are) answered by connection_ack.
init='{"type":"connection_init"}'
frame=$(printf '\\x81\\x%02x\\x00\\x00\\x00\\x00%s' $((0x80 + ${#init})) "$init")
reply=$({
  printf 'GET /query HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
  printf 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n'
  printf 'Sec-WebSocket-Protocol: graphql-transport-ws\r\n\r\n'
  sleep 0.5
  printf "$frame"
  sleep 1
} | timeout 10 openssl s_client -quiet -no_ign_eof -verify_return_error -CAfile "$work/cert.pem" -servername localhost \
    -connect "127.0.0.1:$tls_port" 2>/dev/null | tr -d '\000' || true)
grep -q '^HTTP/1.1 101 Switching Protocols' <<<"$reply" || fail "no upgrade: $reply"
grep -qi '^Sec-WebSocket-Protocol: graphql-transport-ws' <<<"$reply" || fail "no subprotocol: $reply"
grep -q '"type":"connection_ack"' <<<"$reply" || fail "no connection_ack: $reply"
echo "ok: POST, redirect and websocket through TLS"
