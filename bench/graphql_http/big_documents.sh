#!/usr/bin/env bash
# Memory under large documents: POSTs 300 distinct valid queries of 10 MB each (a comment pads
# {__typename}), 8 at a time, and prints the server's resident memory before and after. Large
# documents weigh more than the query cache lets one entry take, so none stays cached.
#   bench/graphql_http/big_documents.sh BUILD_DIR      (BIG_COUNT, BIG_MB: 300 and 10 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/lib.sh"
bench_build "${1-}"
count=${BIG_COUNT:-300}
mb=${BIG_MB:-10}

bench_work bench-big-documents
bench_db
bench_absensi_db
bench_config "$work/run" absensi
bench_server "$server_bin" "$work/run"

# The shared padding once; each request puts its own number in front of it.
head -c $((mb * 1024 * 1024)) /dev/zero | tr '\0' 'x' >"$work/padding"
post() {
  { printf '{"query":"{__typename} # %s ' "$1"; cat "$work/padding"; printf '"}'; } |
    curl -s -o "$work/answer.$1" -w '%{http_code}\n' -XPOST "http://127.0.0.1:$server_port/query" \
      -H 'Content-Type: application/json' --data-binary @-
}
export -f post
export work server_port
echo "server RSS before: $(($(rss_kb "$server_pid") / 1024)) MiB"
start=$(date +%s.%N)
codes=$(seq 1 "$count" | xargs -P 8 -I{} bash -c 'post {}' | sort | uniq -c | tr '\n' ' ')
end=$(date +%s.%N)
grep -q '"__typename":"Query"' "$work/answer.$count" || { echo "unexpected answer: $(head -c 300 "$work/answer.$count")" >&2; exit 1; }
awk -v n="$count" -v mb="$mb" -v s="$start" -v e="$end" -v c="$codes" 'BEGIN {printf "%s queries of %s MB in %.1f s; status counts: %s\n", n, mb, e - s, c}'
echo "server RSS after: $(($(rss_kb "$server_pid") / 1024)) MiB"
