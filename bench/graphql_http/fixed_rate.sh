# Sourced by run.sh after its rounds: tails at equal load. Each scenario at 50% and 80% of a peak,
# a fixed number of requests per second from rate_load (wrk has no fixed rate; see rate_load.cpp),
# with p50/p99/p99.9 measured from when each request was due, and the server's and the
# database's CPU per request at that load.
# The peak is the lower of this server's (the rounds' mean of the current build) and the other
# server's peak of the reference table below (requests/s on this kind of machine, 64 connections),
# which is not run here. BENCH_RATE_SECONDS: seconds per measurement (default BENCH_SECONDS);
# BENCH_RATES: the percentages (default "50 80"); BENCH_RATES= (empty) skips the section.
rate_bin="$build/bench/rate_load"
if [ -n "${BENCH_RATES-50 80}" ] && [ ! -x "$rate_bin" ]; then
  echo "-- fixed rate: skipped, $rate_bin is not built"
elif [ -n "${BENCH_RATES-50 80}" ]; then
  declare -A reference_peak=([typename]=430971 [introspection]=14445 [distance]=38694 [login]=31400
    [timecheck]=46141 [clockin]=35191)
  rate_seconds=${BENCH_RATE_SECONDS:-$duration}
  rate_results="$work/rate-results"
  : >"$rate_results"
  echo "-- fixed rate: rate_load, 64 connections, ${rate_seconds}s each; latency from when each request was due"
  for scenario in typename introspection distance login timecheck clockin; do
    ours=$(awk -v s="$scenario" '$1 == s && $2 == "current" {n++; r += $3} END {printf "%.0f", n ? r / n : 0}' "$results")
    peak=${reference_peak[$scenario]}
    from="the reference table"
    if [ "$ours" -gt 0 ] && [ "$ours" -lt "$peak" ]; then peak=$ours from="this server"; fi
    for pct in ${BENCH_RATES-50 80}; do
      rate=$((peak * pct / 100))
      for b in $(seq 0 $((${#names[@]} - 1))); do
        name=${names[$b]} port=${ports[$b]} pid=${pids[$b]}
        # The time check before the clock-in, both on an emptied t_transaction (see run.sh).
        [ "$scenario" != timecheck ] && [ "$scenario" != clockin ] || empty_transactions
        s_before=$(cpu_ticks "$pid")
        d_before=$(cpu_ticks "$db_pid")
        line=$("$rate_bin" "$port" "$work/$scenario.json" "$rate" "$rate_seconds" 64 4 || true)
        s_after=$(cpu_ticks "$pid")
        d_after=$(cpu_ticks "$db_pid")
        read -r _ req _ sent _ p50 _ p99 _ p999 _ max _ late _ errors _ bad <<<"$line"
        s_cpu=$(us_per_request $((s_after - s_before)) "${req:-0}" 1)
        d_cpu=$(us_per_request $((d_after - d_before)) "${req:-0}" 1)
        printf '%-14s %-9s %3s%% of %6s req/s (%s): %7s req/s  p50 %6s us  p99 %6s us  p99.9 %6s us  max %6s us; %6s us CPU/req server, %6s us database%s\n' \
          "$scenario" "$name" "$pct" "$peak" "$from" "$sent" "$p50" "$p99" "$p999" "$max" "$s_cpu" "$d_cpu" \
          "$([ "${late:-0}" = 0 ] || echo "; $late sent late")$([ "${errors:-0}" = 0 ] || echo "; $errors connection errors")$([ "${bad:-0}" = 0 ] || echo "; $bad non-2xx")"
        echo "$scenario $name $pct $rate $p50 $p99 $p999 $s_cpu $d_cpu" >>"$rate_results"
      done
    done
  done
fi
