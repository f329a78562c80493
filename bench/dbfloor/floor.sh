# The database floor of the DB scenarios: what the database spends per request when the same
# statements come without the server. Sourced after bench/lib.sh by a script that has started the
# database (db_port, db_pid) with the scenarios' data.
#   dbfloor_round FILE TOKEN LOGIN_TOKEN SCENARIO...  appends one line per scenario and kind to FILE:
#     "SCENARIO prepared RPS DB_US CLIENT_US CONNECTIONS"  bench_dbfloor: the server's own client,
#       prepared statements on non-blocking connections, as many event loops and connections per
#       loop as the server (DBFLOOR_LOOPS, DBFLOOR_MAX_OPEN), 64 requests in flight
#     "SCENARIO slap RPS DB_US"  mariadb-slap, the text protocol, 64 clients with a connection each
#   TOKEN is the stored token of S002 (the time check's and clock-in's), LOGIN_TOKEN one the login
#   issued (the floor's logins write tokens of its length). DBFLOOR_SOCKET: connect
#   both through this socket instead of TCP; the kinds are then prepared-socket and slap-socket,
#   the floor of the build named "socket" in the table.
#   dbfloor_table RESULTS FLOOR  the means per scenario next to the server's (RESULTS as
#     bench/graphql_http writes it: "SCENARIO BUILD RPS P50 P99 SERVER_US DB_US BAD").
# The server's default on a machine that also runs its database (app/server_options.cpp).
dbfloor_loops() {
  local cores
  cores=$(nproc)
  echo "${DBFLOOR_LOOPS:-$((cores / 3 > 0 ? cores / 3 : 1))}"
}

# Statements per request of a scenario (what the status counters are divided by).
dbfloor_statements() { case "$1" in distance) echo 3 ;; *) echo 2 ;; esac; }

# The database's count of the statements that the scenarios run.
dbfloor_statement_count() {
  db_client -N -e "SHOW GLOBAL STATUS WHERE Variable_name IN ('Com_select', 'Com_update', 'Com_insert')" |
    awk '{n += $2} END {print n + 0}'
}

dbfloor_round() {
  local file=$1 token=$2 login_token=$3 scenario out rps s0 s1 d0 d1 requests n dbfloor_bin="$build/bench/bench_dbfloor"
  shift 3
  local where=(--port="$db_port")
  local slap_where=(-h127.0.0.1 -P"$db_port" --protocol=tcp) via=
  if [ -n "${DBFLOOR_SOCKET:-}" ]; then
    where=(--socket="$DBFLOOR_SOCKET")
    slap_where=(-S"$DBFLOOR_SOCKET" --protocol=socket)
    via=-socket
  fi
  for scenario in "$@"; do
    out=$("$dbfloor_bin" --scenario="$scenario" "${where[@]}" --db-pid="$db_pid" --token="$token" --login-token="$login_token" \
      --seconds="${duration:-5}" --loops="$(dbfloor_loops)" --max-open="${DBFLOOR_MAX_OPEN:-8}") ||
      { echo "the database floor of $scenario failed" >&2; return 1; }
    rps=$(sed -n 's/.*rps=\([0-9.]*\).*/\1/p' <<<"$out")
    echo "$scenario prepared$via $rps $(sed -n 's/.*db_us=\([0-9.]*\) client_us=\([0-9.]*\) connections=\([0-9]*\).*/\1 \2 \3/p' <<<"$out")" >>"$file"
    command -v mariadb-slap >/dev/null || continue
    # About as long as the prepared run: its rate times the seconds, in statements.
    n=$(awk -v r="$rps" -v d="${duration:-5}" -v s="$(dbfloor_statements "$scenario")" 'BEGIN {printf "%d", r * d * s}')
    s0=$(dbfloor_statement_count)
    d0=$(cpu_ticks "$db_pid")
    local t0=$EPOCHREALTIME
    mariadb-slap --no-defaults "${slap_where[@]}" -utest -ptest --create-schema=absensi --no-drop --concurrency=64 \
      --iterations=1 --number-of-queries="$n" --delimiter=";" \
      --query="$("$dbfloor_bin" --scenario="$scenario" --text --token="$token" --login-token="$login_token")" >/dev/null
    local t1=$EPOCHREALTIME
    d1=$(cpu_ticks "$db_pid")
    s1=$(dbfloor_statement_count)
    requests=$(((s1 - s0) / $(dbfloor_statements "$scenario")))
    echo "$scenario slap$via $(awk -v r="$requests" -v a="$t0" -v b="$t1" 'BEGIN {printf "%.0f", r / (b - a)}')" \
      "$(us_per_request $((d1 - d0)) "$requests" 1)" >>"$file"
  done
}

dbfloor_table() {
  echo "-- the database floor: database CPU per request through the server against the same statements without it"
  echo "   (prepared: bench_dbfloor, the server's client and connections; slap: mariadb-slap, text protocol, 64 clients;"
  echo "   slap's login sets the same token every time, the server a new one; the build \"socket\": both floors through the socket)"
  awk '
    FNR == NR { k = $1 SUBSEP $2; n[k]++; rps[k] += $3; s[k] += $6; d[k] += $7; if (!(($2) in seen)) { seen[$2] = 1; builds[++nb] = $2 } next }
    { k = $1 SUBSEP $2; fn[k]++; frps[k] += $3; fdb[k] += $4; if ($2 ~ /^prepared/) { fcl[k] += $5; fco[k] += $6 }
      if (!(($1) in fseen)) { fseen[$1] = 1; order[++no] = $1 } }
    function m(a, c, k) { return c[k] ? a[k] / c[k] : 0 }
    END {
      printf "%-10s %-9s %9s %9s %7s | %9s %8s %8s %5s %7s | %9s %8s %7s\n", "scenario", "build", "server us", "db us",
        "srv/db", "floor r/s", "floor db", "client", "conns", "db/floor", "slap r/s", "slap db", "db/slap"
      for (i = 1; i <= no; i++) {
        sc = order[i]
        for (j = 1; j <= nb; j++) {
          k = sc SUBSEP builds[j]
          via = builds[j] == "socket" && fn[sc SUBSEP "prepared-socket"] ? "-socket" : ""
          p = sc SUBSEP "prepared" via; q = sc SUBSEP "slap" via
          if (!n[k]) continue
          sv = m(s, n, k); db = m(d, n, k); fp = m(fdb, fn, p); fs = m(fdb, fn, q)
          printf "%-10s %-9s %9.1f %9.1f %7.2f | %9.0f %8.1f %8.1f %5.0f %7.2f | %9.0f %8.1f %7.2f\n", sc, builds[j], sv, db,
            db ? sv / db : 0, m(frps, fn, p), fp, m(fcl, fn, p), m(fco, fn, p), fp ? db / fp : 0, m(frps, fn, q), fs,
            fs ? db / fs : 0
        }
      }
    }' "$1" "$2"
}
