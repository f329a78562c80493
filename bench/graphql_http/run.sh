#!/usr/bin/env bash
# GraphQL over HTTP: wrk POSTs to /query at 64 keep-alive connections for each scenario, next to
# nginx answering a fixed JSON body. Per scenario: requests/s, p50/p99 latency, the server's and
# the database's CPU time per request, and the server's resident memory afterwards.
#   bench/graphql_http/run.sh BUILD_DIR [BASELINE]
# BASELINE (or the environment variable BASELINE) is a second build folder or a git revision,
# built into a temporary worktree; both servers then run on the same database and each round
# measures every scenario on both, the order alternating, followed by a table of both and the
# ratios current/baseline. BENCH_SECONDS: seconds per measurement (default 10); BENCH_ROUNDS:
# rounds (default 2). The run takes about scenarios x builds x rounds x BENCH_SECONDS, then the
# fixed-rate tails (fixed_rate.sh) about 12 x builds x BENCH_RATE_SECONDS.
# Each round ends with the database floor of the DB scenarios (bench/dbfloor/floor.sh: the same
# statements without the server), twice BENCH_SECONDS per scenario; BENCH_FLOOR=0 leaves it out.
# BENCH_SCENARIOS: the scenarios to run (default all, in the order below).
# BENCH_SOCKET=1: also the current build through the database's Unix socket (DBsocket), as "socket".
# The selfie clock-in writes and flushes a 100 KB photo per request, for BENCH_SELFIE_SECONDS
# (default 3): some 1.5 GB of photos per build and round, kept until the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/graphql_http"
. "$root/bench/lib.sh"
. "$root/bench/dbfloor/floor.sh"
bench_build "${1-}"
baseline=${2:-${BASELINE:-}}
bench_need wrk nginx
rounds=${BENCH_ROUNDS:-2}

bench_work bench-graphql

# The baseline's server binary: a build folder as given, or a revision built in a temporary
# worktree (removed again on exit).
baseline_bin=
if [ -n "$baseline" ]; then
  if [ -x "$baseline/server" ]; then
    baseline_bin=$(cd "$baseline" && pwd)/server
  elif rev=$(git -C "$root" rev-parse --verify --quiet "$baseline^{commit}"); then
    echo "building the baseline $baseline (${rev:0:9}) in a temporary worktree"
    git -C "$root" worktree add --detach "$work/baseline-src" "$rev" >/dev/null 2>&1
    trap 'git -C "$root" worktree remove --force "$work/baseline-src" >/dev/null 2>&1 || true; bench_cleanup' EXIT
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    { cmake -S "$work/baseline-src" -B "$work/baseline-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" &&
      cmake --build "$work/baseline-build" --target server -j "${BENCH_JOBS:-8}"; } >"$work/baseline-build.log" 2>&1 ||
      { echo "the baseline did not build:" >&2; tail -30 "$work/baseline-build.log" >&2; exit 1; }
    baseline_bin="$work/baseline-build/server"
  else
    echo "BASELINE $baseline is neither a build folder with a server nor a git revision" >&2
    exit 1
  fi
fi

# The endpoint's own cost per request, without sockets or database.
if [ -x "$build/bench/bench_graphql_endpoint" ]; then "$build/bench/bench_graphql_endpoint" --benchmark_min_time=0.5; fi

# Database with the demo data.
bench_db
bench_absensi_db "$root/db/seed.sql"
# 256 more staff members for the many-staff login (login_many.lua): one staff member logging in
# 64 times at once measures the database's wait on that one row more than the server.
{
  echo "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID," \
    "M_StaffIDGoogleSignIn) VALUES"
  for i in $(seq 1 256); do
    printf "('B%03d', 'N%03d', 'Bench %d', 'bench%d@example.com', 'C001', '9%020d')%s\n" "$i" "$i" "$i" "$i" "$i" \
      "$([ "$i" = 256 ] && echo ";" || echo ",")"
  done
} | db_client absensi
# The selfie clock-in's staff members, each with a token signed as a login signs it (valid a day)
# and stored as a login leaves it: each wrk thread clocks in its own slice of them in turn
# (clockin_selfie.lua), so each request makes a new row and a new photo under its own name (a
# second clock-in in the same second would take "_2") up to as many requests a second as there are
# staff members. No Idempotency-Key: every request counts.
/usr/bin/python3 - 32768 bench-secret >"$work/selfie-tokens" <<'PY'
import base64, hashlib, hmac, json, sys, time
n, secret = int(sys.argv[1]), sys.argv[2].encode()
b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=")
head = b64(b'{"alg":"HS256","typ":"JWT"}')
exp = int(time.time()) + 86400
for i in range(1, n + 1):
    claims = {"M_StaffEmail": "selfie%d@example.com" % i, "M_StaffIDGoogleSignIn": "8%020d" % i, "exp": exp}
    body = head + b"." + b64(json.dumps(claims, separators=(",", ":")).encode())
    print("P%05d %s" % (i, (body + b"." + b64(hmac.new(secret, body, hashlib.sha256).digest())).decode()))
PY
awk 'BEGIN { print "INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffM_CompanyID, M_StaffToken) VALUES" }
  NR > 1 { print line "," } { line = sprintf("(\"%s\", \"%s\", \"Selfie\", \"C001\", \"%s\")", $1, $1, $2) }
  END { print line ";" }' "$work/selfie-tokens" | db_client absensi
# A 100 KB photo: 136 KB of base64 in each request.
head -c 102400 /dev/urandom >"$work/selfie.jpg"
printf 'data:image/jpeg;base64,%s' "$(base64 -w0 "$work/selfie.jpg")" >"$work/selfie.txt"
export TOKENS_FILE="$work/selfie-tokens" SELFIE_FILE="$work/selfie.txt"

mkdir -p "$work/run/photos/selfie_attachment"
openssl genrsa -traditional -out "$work/run/key.pem" 2048 2>/dev/null
bench_config "$work/run" absensi "tokenExpiration: 600" "privatekey: ./key.pem" "document: ./photos/"

# Both servers on the same database and settings, each in its own run folder (the photos).
cp -r "$work/run" "$work/run-baseline"
bench_server "$server_bin" "$work/run"
cur_port=$server_port cur_pid=$server_pid
names=(current) ports=("$cur_port") pids=("$cur_pid")
if [ -n "$baseline_bin" ]; then
  bench_server "$baseline_bin" "$work/run-baseline"
  names=(baseline current) ports=("$server_port" "$cur_port") pids=("$server_pid" "$cur_pid")
fi
# BENCH_SOCKET=1: the current build once more, reaching the database through its Unix socket
# (DBsocket) instead of TCP, measured as a build of its own ("socket").
if [ "${BENCH_SOCKET:-0}" = 1 ]; then
  cp -r "$work/run-baseline" "$work/run-socket"
  echo "DBsocket: \"$work/db/sock\"" >>"$work/run-socket/config.yaml"
  bench_server "$server_bin" "$work/run-socket"
  names+=(socket) ports+=("$server_port") pids+=("$server_pid")
fi
server_port=$cur_port
bench_nginx

post() { curl -s -XPOST "http://127.0.0.1:$server_port/query" -H 'Content-Type: application/json' --data-binary "$1"; }

# One login for the token the attendance scenarios carry.
login='{"query":"mutation { loginAttendance(email: \"budi.santoso@example.com\", id_google_sign_in: \"104593812345678901234\") { staff_id token } }"}'
token=$(post "$login" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "login failed:" >&2; post "$login" >&2; exit 1; }

introspection='query IntrospectionQuery { __schema { queryType { name } mutationType { name } subscriptionType { name } types { ...FullType } directives { name description locations args { ...InputValue } } } } fragment FullType on __Type { kind name description fields(includeDeprecated: true) { name description args { ...InputValue } type { ...TypeRef } isDeprecated deprecationReason } inputFields { ...InputValue } interfaces { ...TypeRef } enumValues(includeDeprecated: true) { name description isDeprecated deprecationReason } possibleTypes { ...TypeRef } } fragment InputValue on __InputValue { name description type { ...TypeRef } defaultValue } fragment TypeRef on __Type { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name } } } } } } } }'
printf '%s' '{"query":"{__typename}"}' >"$work/typename.json"
printf '{"query":"%s"}' "$introspection" >"$work/introspection.json"
printf '%s' '{"query":"{ queryCheckDistance(M_StaffID: \"S001\", M_CompanyID: \"C001\", CurrentLatitude: \"-6.175392\", CurrentLongitude: \"106.827153\") { status message selfie max_distance current_distance unit } }"}' >"$work/distance.json"
cp <(printf '%s' "$login") "$work/login.json"
printf '%s' '{"query":"mutation { loginAttendance(email: \"bench1@example.com\", id_google_sign_in: \"900000000000000000001\") { staff_id token } }"}' >"$work/login-many.json"
printf '{"query":"mutation { mutationClockInAttendance(T_TransactionM_StaffID: \\"S002\\", T_TransactionM_CompanyID: \\"C001\\", T_TransactionCurrentLatitude: \\"-6.175392\\", T_TransactionCurrentLongitude: \\"106.827153\\", T_TransactionCurrentDistance: \\"0\\", token: \\"%s\\", isSelfie: \\"FALSE\\") { status message } }"}' "TOKEN_S002" >"$work/clockin.json"
printf '{"query":"{ queryCheckTimeAttendance(M_StaffID: \\"S002\\", M_CompanyID: \\"C001\\", token: \\"%s\\") { status message jam_clock_in jam_clock_out is_absen_clock_in is_absen_clock_out } }"}' "TOKEN_S002" >"$work/timecheck.json"
# Clock-in and time check run as the second staff member, logged in once, so the login
# scenario's new tokens for the first one do not invalidate theirs.
login2='{"query":"mutation { loginAttendance(email: \"siti.rahmawati@example.com\", id_google_sign_in: \"117283746501928374650\") { token } }"}'
token2=$(post "$login2" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
sed -i "s/TOKEN_S002/$token2/" "$work/clockin.json" "$work/timecheck.json"
read -r selfie_id selfie_tok <"$work/selfie-tokens"
printf '{"query":"mutation($p: String) { mutationClockInAttendance(T_TransactionM_StaffID: \\"%s\\", T_TransactionM_CompanyID: \\"C001\\", T_TransactionCurrentLatitude: \\"-6.2\\", T_TransactionCurrentLongitude: \\"106.8\\", T_TransactionCurrentDistance: \\"2900\\", T_TransactionSelfiePhoto: $p, token: \\"%s\\", isSelfie: \\"TRUE\\") { status message } }","variables":{"p":"%s"}}' \
  "$selfie_id" "$selfie_tok" "$(cat "$work/selfie.txt")" >"$work/selfie.json"

# The selfie clock-in last: the disk is still writing its photos back for a while after it.
scenarios=(${BENCH_SCENARIOS:-typename introspection distance login login-many timecheck clockin selfie})
duration=${BENCH_SECONDS:-10}
echo "cores: $(nproc); wrk -t4 -c64 -d${duration}s, keep-alive, POST /query; $rounds rounds of: ${names[*]}"
[ -z "$baseline" ] || echo "baseline: $baseline ($baseline_bin)"

BODY_FILE="$work/typename.json" wrk -t4 -c64 -d"${duration}s" --latency -s "$here/post.lua" \
  "http://127.0.0.1:$nginx_port/query" >"$work/nginx.wrk"
before=$(nginx_ticks)
BODY_FILE="$work/typename.json" wrk -t4 -c64 -d"${duration}s" --latency -s "$here/post.lua" \
  "http://127.0.0.1:$nginx_port/query" >"$work/nginx.wrk"
after=$(nginx_ticks)
read -r n_rps n_p50 n_p99 n_req _ < <(wrk_figures "$work/nginx.wrk")
n_cpu=$(us_per_request $((after - before)) "$n_req")
printf '%-34s %10s req/s  p50 %-8s p99 %-8s %8s us CPU/req\n' "nginx fixed answer" "$n_rps" "$n_p50" "$n_p99" "$n_cpu"
# The selfie's floor: the disk alone storing 100 KB photos as the server does, with the server's
# own file code, by as many writers as the old file pool (2) and the default (8).
if [[ " ${scenarios[*]} " == *" selfie "* ]] && [ -x "$build/bench/bench_photo_floor" ]; then
  mkdir -p "$work/disk-floor/selfie_attachment/000000"
  "$build/bench/bench_photo_floor" "$work/disk-floor/selfie_attachment/000000" "${BENCH_SELFIE_SECONDS:-3}" 2 8
fi

# The time check runs before the clock-in fills t_transaction, whose rows it scans; each round
# starts from an empty t_transaction, so that rounds and builds see the same tables. It is emptied
# by DELETE once the database has purged the deleted rows (purging in the background slowed the
# round's first measurements, up to a quarter), so that its file keeps its size: before the first
# round the table is grown past what the rounds insert (BENCH_GROW_ROWS). A table growing from
# empty has its file extended as it goes, which stalled every insert 30-40 ms at a time (the
# database's slow query log): the clock-in's tail was the database's file growth.
empty_transactions() {
  db_client absensi -e "DELETE FROM t_transaction"
  for _ in $(seq 1 600); do
    [ "$(db_client -N -e "SHOW GLOBAL STATUS LIKE 'Innodb_history_list_length'" | awk '{print $2}')" != 0 ] || return 0
    sleep 0.1
  done
}
db_client absensi -e "INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID,
  T_TransactionM_CompanyID, T_TransactionClockAbsensi, T_TransactionDate, T_TransactionCreated)
  SELECT 1, 'GROW', 'C001', '08:00:00', NOW() - INTERVAL 2 DAY, NOW() FROM seq_1_to_${BENCH_GROW_ROWS:-1000000}"
results="$work/results"
: >"$results"
for round in $(seq 1 "$rounds"); do
  empty_transactions
  echo "-- round $round"
  for scenario in "${scenarios[@]}"; do
    order=$(seq 0 $((${#names[@]} - 1)))
    [ $((round % 2)) = 1 ] || order=$(seq $((${#names[@]} - 1)) -1 0)
    for b in $order; do
      name=${names[$b]} port=${ports[$b]} pid=${pids[$b]}
      # Check the scenario answers data before measuring it.
      answer=$(curl -s -XPOST "http://127.0.0.1:$port/query" -H 'Content-Type: application/json' \
        --data-binary @"$work/$scenario.json")
      case "$answer" in *'"errors"'*) echo "$scenario ($name) answers errors: ${answer:0:300}" >&2 ;; esac
      s_before=$(cpu_ticks "$pid")
      d_before=$(cpu_ticks "$db_pid")
      script="$here/post.lua"
      [ ! -f "$here/${scenario//-/_}.lua" ] || script="$here/${scenario//-/_}.lua"
      [ "$scenario" != selfie ] || script="$root/bench/photostore/clockin_selfie.lua"
      seconds=$duration
      [ "$scenario" != selfie ] || { seconds=${BENCH_SELFIE_SECONDS:-3}; touch "$work/selfie.start"; }
      BODY_FILE="$work/$scenario.json" wrk -t4 -c64 -d"${seconds}s" --latency -s "$script" \
        "http://127.0.0.1:$port/query" >"$work/$scenario.wrk"
      s_after=$(cpu_ticks "$pid")
      d_after=$(cpu_ticks "$db_pid")
      read -r rps p50 p99 req bad < <(wrk_figures "$work/$scenario.wrk")
      s_cpu=$(us_per_request $((s_after - s_before)) "$req" 1)
      d_cpu=$(us_per_request $((d_after - d_before)) "$req" 1)
      ratio=$(awk -v a="$rps" -v b="$n_rps" 'BEGIN {printf "%.0f", 100 * a / b}')
      rss=$(($(rss_kb "$pid") / 1024))
      printf '%-14s %-9s %10s req/s  p50 %-8s p99 %-8s %8s us CPU/req server, %6s us database; %3s%% of nginx; RSS %s MiB%s\n' \
        "$scenario" "$name" "$rps" "$p50" "$p99" "$s_cpu" "$d_cpu" "$ratio" "$rss" \
        "$([ "$bad" != 0 ] && echo "; $bad non-2xx")"
      echo "$scenario $name $rps $(latency_ms "$p50") $(latency_ms "$p99") $s_cpu $d_cpu $bad" >>"$results"
      if [ "$scenario" = selfie ]; then
        # The photos stay until the end: removing them would slow what comes next, as ext4
        # without a journal passes over inodes freed in the last minute or more when it makes a file.
        photos=$(find "$work/run$([ "$name" = current ] || echo "-$name")/photos/selfie_attachment" -name '*.jpg' \
          -newer "$work/selfie.start" | awk '{n++; f = $0; sub(/.*\//, "", f); if (gsub(/_/, "", f) > 5) s++}
            END {print n + 0, s + 0}')
        echo "               photos written: ${photos% *} (${photos#* } under a \"_n\" name) for $req requests"
      fi
    done
  done
  # The same statements without the server, on the tables as its scenarios found them.
  floor=()
  for scenario in "${scenarios[@]}"; do case "$scenario" in distance | login | timecheck | clockin) floor+=("$scenario") ;; esac; done
  if [ ${#floor[@]} -gt 0 ] && [ -x "$build/bench/bench_dbfloor" ] && [ "${BENCH_FLOOR:-1}" != 0 ]; then
    empty_transactions
    dbfloor_round "$work/floor" "$token2" "$token" "${floor[@]}" || echo "the database floor is left out of round $round" >&2
    if [ "${BENCH_SOCKET:-0}" = 1 ]; then
      empty_transactions
      DBFLOOR_SOCKET="$work/db/sock" dbfloor_round "$work/floor" "$token2" "$token" "${floor[@]}" ||
        echo "the database floor through the socket is left out of round $round" >&2
    fi
  fi
done

# Means over the rounds per scenario and build; with a baseline, the ratios current/baseline
# (throughput above 1 is better; CPU and p99 below 1 are better).
echo "-- summary: means of $rounds rounds"
awk -v base="${baseline_bin:+baseline}" -v order="${scenarios[*]}" -v builds="${names[*]}" '
  { k = $1 SUBSEP $2; n[k]++; rps[k] += $3; p50[k] += $4; p99[k] += $5; s[k] += $6; d[k] += $7; bad[k] += $8 }
  function m(a, k) { return n[k] ? a[k] / n[k] : 0 }
  function r(a, x, y) { return m(a, y) ? sprintf("%.2f", m(a, x) / m(a, y)) : "-" }
  END {
    if (base != "")
      printf "%-14s %-9s %10s %9s %9s %10s %10s | %7s %7s %7s %7s\n", "scenario", "build", "req/s", "p50 ms",
        "p99 ms", "server us", "db us", "req/s x", "srv CPU", "db CPU", "p99 x"
    else
      printf "%-14s %-9s %10s %9s %9s %10s %10s\n", "scenario", "build", "req/s", "p50 ms", "p99 ms",
        "server us", "db us"
    count = split(order, sc, " ")
    for (i = 1; i <= count; i++) {
      nb = split(builds, bs, " ")
      for (j = 1; j <= nb; j++) {
        k = sc[i] SUBSEP bs[j]
        line = sprintf("%-14s %-9s %10.0f %9.2f %9.2f %10.1f %10.1f", sc[i], bs[j], m(rps, k), m(p50, k),
          m(p99, k), m(s, k), m(d, k))
        if (bad[k]) line = line sprintf(" (%d non-2xx)", bad[k])
        if (base != "" && bs[j] == "current") {
          c = sc[i] SUBSEP "current"; b = sc[i] SUBSEP "baseline"
          line = line sprintf(" | %7s %7s %7s %7s", r(rps, c, b), r(s, c, b), r(d, c, b), r(p99, c, b))
        }
        print line
      }
    }
  }' "$results"
[ ! -s "$work/floor" ] || dbfloor_table "$results" "$work/floor"

# Tails at equal load: every scenario at fixed rates (fixed_rate.sh).
. "$here/fixed_rate.sh"
