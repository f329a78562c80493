#!/usr/bin/env bash
# The photo store: clock-ins with a 100 KB selfie into folders and into a bucket of a one-host Ceph
# gateway started here (server CPU per request, throughput, and the store's own CPU per request);
# the photo route from the bucket next to the same object fetched from the gateway directly with a
# presigned URL (64 connections, p99 of both); the server's resident memory while 200 clients read
# a 5 MB photo slowly.
#   bench/photostore/run.sh BUILD_DIR      (BENCH_SECONDS per measurement, default 10; BENCH_ROUNDS of
#                                           the route beside the gateway, default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/photostore"
. "$root/bench/lib.sh"
bench_build "${1-}"
for tool in wrk radosgw ceph-osd mariadbd; do
  command -v "$tool" >/dev/null || { echo "photostore bench: $tool not installed, skipped"; exit 0; }
done
/usr/bin/python3 -c 'import boto3' 2>/dev/null || { echo "photostore bench: python3-boto3 not installed, skipped"; exit 0; }
seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-3}
staff_count=512

bench_work absensi-photostore-bench
trap '"$root/scripts/objectstore.sh" down "$work/s3" >/dev/null 2>&1 || true; bench_cleanup' EXIT

# The store on its own sparse file (as a deployment would keep it), beside the database.
"$root/scripts/objectstore.sh" up "$work/s3" >"$work/objectstore.log" 2>&1 &
store_starting=$!
bench_db
bench_absensi_db "$root/db/seed.sql"
{
  echo "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID," \
    "M_StaffIDGoogleSignIn) VALUES"
  for i in $(seq 1 "$staff_count"); do
    printf "('B%03d', 'N%03d', 'Bench %d', 'bench%d@example.com', 'C001', '9%020d')%s\n" "$i" "$i" "$i" "$i" "$i" \
      "$([ "$i" = "$staff_count" ] && echo ";" || echo ",")"
  done
} | db_client absensi
wait "$store_starting" || { cat "$work/objectstore.log" >&2; exit 1; }
. "$work/s3/objectstore.env"
store_ticks() {  # CPU ticks of the store's daemons (monitor, OSD, gateway)
  local t=0 f
  for f in "$work"/s3/run/*.pid; do t=$((t + $(cpu_ticks "$(cat "$f")"))); done
  echo "$t"
}
s3() { S3_ENDPOINT=$S3_ENDPOINT S3_BUCKET=$S3_BUCKET S3_ACCESS_KEY=$S3_ACCESS_KEY S3_SECRET_KEY=$S3_SECRET_KEY \
  /usr/bin/python3 -c "
import boto3, sys, os
from botocore.config import Config
c = boto3.client('s3', endpoint_url=os.environ['S3_ENDPOINT'], region_name='us-east-1',
                 aws_access_key_id=os.environ['S3_ACCESS_KEY'], aws_secret_access_key=os.environ['S3_SECRET_KEY'],
                 config=Config(signature_version='s3v4', s3={'addressing_style': 'path'}))
b = os.environ['S3_BUCKET']
$1"; }

openssl genrsa -traditional -out "$work/key.pem" 2048 2>/dev/null
head -c 2048 /dev/urandom >"$work/notfound.jpg"
common=("tokenExpiration: 600" "privatekey: $work/key.pem" "notFoundImage: $work/notfound.jpg" "logSQL: false")
mkdir -p "$work/folders/photos/selfie_attachment"
bench_config "$work/folders" absensi "${common[@]}" "document: $work/folders/photos/" \
  "clockInFolder: $work/folders/photos/selfie_attachment/"
bench_config "$work/bucket" absensi "${common[@]}" "photoStore: s3" "s3Endpoint: $S3_ENDPOINT" "s3Bucket: $S3_BUCKET" \
  "s3AccessKey: $S3_ACCESS_KEY" "s3SecretKey: $S3_SECRET_KEY"
bench_server "$server_bin" "$work/folders"
folders_port=$server_port folders_pid=$server_pid
bench_server "$server_bin" "$work/bucket"
bucket_port=$server_port bucket_pid=$server_pid

# A token for every bench staff member.
/usr/bin/python3 - "$folders_port" "$staff_count" >"$work/tokens" <<'PY'
import http.client, json, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
c = http.client.HTTPConnection("127.0.0.1", port)
for i in range(1, n + 1):
    q = ('mutation { loginAttendance(email: "bench%d@example.com", id_google_sign_in: "9%020d") { staff_id token } }'
         % (i, i))
    c.request("POST", "/query", json.dumps({"query": q}), {"Content-Type": "application/json"})
    d = json.loads(c.getresponse().read())["data"]["loginAttendance"]
    print(d["staff_id"], d["token"])
PY
head -c 102400 /dev/urandom >"$work/selfie.jpg"
printf 'data:image/jpeg;base64,%s,' "$(base64 -w0 "$work/selfie.jpg")" >"$work/selfie.txt"

echo "cores: $(nproc); ${seconds}s per measurement; wrk -t4 -c64"
echo "-- clock-in with a 100 KB selfie ($staff_count staff members in turn)"
clockin() {  # clockin NAME PORT PID
  db_client absensi -e "TRUNCATE TABLE t_transaction"
  local answer
  answer=$(TOKENS_FILE="$work/tokens" SELFIE_FILE="$work/selfie.txt" wrk -t1 -c1 -d1s -s "$here/clockin_selfie.lua" \
    "http://127.0.0.1:$2/query" 2>&1 | tail -1)
  db_client absensi -e "TRUNCATE TABLE t_transaction"
  local s0 t0 s1 t1 rows
  s0=$(cpu_ticks "$3"); t0=$(store_ticks)
  TOKENS_FILE="$work/tokens" SELFIE_FILE="$work/selfie.txt" wrk -t4 -c64 -d"${seconds}s" --latency \
    -s "$here/clockin_selfie.lua" "http://127.0.0.1:$2/query" >"$work/$1.wrk"
  s1=$(cpu_ticks "$3"); t1=$(store_ticks)
  rows=$(db_client -N absensi -e "SELECT COUNT(*) FROM t_transaction WHERE T_TransactionFileName <> ''")
  read -r rps p50 p99 req bad < <(wrk_figures "$work/$1.wrk")
  printf '  %-8s %8s req/s  p50 %-8s p99 %-8s server %7s us CPU/req  store %7s us CPU/req  (%s rows with a photo, %s requests%s)\n' \
    "$1" "$rps" "$p50" "$p99" "$(us_per_request $((s1 - s0)) "$req" 1)" \
    "$([ "$1" = bucket ] && us_per_request $((t1 - t0)) "$req" 1 || echo -)" "$rows" "$req" \
    "$([ "$bad" != 0 ] && echo ", $bad non-2xx")"
  echo "$1 $(us_per_request $((s1 - s0)) "$req" 1) $rps" >>"$work/clockin.results"
}
clockin folders "$folders_port" "$folders_pid"
clockin bucket "$bucket_port" "$bucket_pid"
awk '{cpu[$1] = $2; rps[$1] = $3} END {
  printf "  bucket/folders: server CPU per request %.2fx (target <= 1.5x), throughput %.2fx\n",
    cpu["bucket"] / cpu["folders"], rps["bucket"] / rps["folders"] }' "$work/clockin.results"

echo "-- photo route: a 100 KB photo from the bucket, next to the same object from the gateway directly"
s3 "c.put_object(Bucket=b, Key='selfie_attachment/bench/a.jpg', Body=open('$work/selfie.jpg', 'rb').read())"
direct=$(s3 "print(c.generate_presigned_url('get_object', Params={'Bucket': b, 'Key': 'selfie_attachment/bench/a.jpg'}, ExpiresIn=3600))")
route="http://127.0.0.1:$bucket_port/img/clockin/bench/a.jpg"
curl -s -o "$work/route.out" "$route"; cmp -s "$work/route.out" "$work/selfie.jpg" || { echo "the route did not answer the photo" >&2; exit 1; }
curl -s -o "$work/direct.out" "$direct"; cmp -s "$work/direct.out" "$work/selfie.jpg" || { echo "the presigned URL did not answer the photo" >&2; exit 1; }
wrk -t4 -c64 -d2s "$route" >/dev/null
wrk -t4 -c64 -d2s "$direct" >/dev/null
# Rounds in alternating order: the machine's other load moves both alike.
: >"$work/route.results"
for round in $(seq 1 "$rounds"); do
  order="route direct"
  [ $((round % 2)) = 1 ] || order="direct route"
  for what in $order; do
    url=$route
    [ "$what" = direct ] && url=$direct
    s0=$(cpu_ticks "$bucket_pid"); t0=$(store_ticks)
    wrk -t4 -c64 -d"${seconds}s" --latency "$url" >"$work/$what.wrk"
    s1=$(cpu_ticks "$bucket_pid"); t1=$(store_ticks)
    read -r rps p50 p99 req bad < <(wrk_figures "$work/$what.wrk")
    server_us=-
    [ "$what" = route ] && server_us=$(us_per_request $((s1 - s0)) "$req" 1)
    printf '  round %d %-7s %8s req/s  p50 %-8s p99 %-8s server %6s us CPU/req  store %6s us CPU/req%s\n' "$round" \
      "$what" "$rps" "$p50" "$p99" "$server_us" "$(us_per_request $((t1 - t0)) "$req" 1)" \
      "$([ "$bad" != 0 ] && echo "; $bad non-2xx")"
    echo "$what $rps $(latency_ms "$p99")" >>"$work/route.results"
  done
done
awk '{n[$1]++; rps[$1] += $2; p99[$1] += $3} END {
  printf "  means: route %.0f req/s (p99 %.1f ms), direct %.0f req/s (p99 %.1f ms); route/direct throughput %.2fx (target >= 0.8x)\n",
    rps["route"] / n["route"], p99["route"] / n["route"], rps["direct"] / n["direct"], p99["direct"] / n["direct"],
    rps["route"] / rps["direct"] }' "$work/route.results"

echo "-- resident memory: 200 clients reading a 5 MB photo slowly, from a server started afresh"
head -c $((5 << 20)) /dev/urandom >"$work/big.jpg"
s3 "c.put_object(Bucket=b, Key='selfie_attachment/bench/big.jpg', Body=open('$work/big.jpg', 'rb').read())"
# The clock-in bodies above left the first server's heaps large; this one has served nothing yet.
bench_server "$server_bin" "$work/bucket"
curl -s -o /dev/null "http://127.0.0.1:$server_port/img/clockin/bench/a.jpg"
printf '  '
/usr/bin/python3 "$here/slow_readers.py" "$server_port" "$server_pid" /img/clockin/bench/big.jpg 200 "$seconds"
echo "  (target: under 64 MiB)"
