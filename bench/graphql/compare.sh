# compare_with_reference BIN REF_JS [BENCHMARK_FLAGS...]: runs the Google Benchmark binary BIN
# and the graphql@16 script REF_JS under node (when present), and prints one row a case with
# the fastest run of each side.
compare_with_reference() {
  local bin=$1 ref_js=$2 here out
  shift 2
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  [ -x "$bin" ] || { echo "$(basename "$bin") not built (Google Benchmark missing?)" >&2; return 1; }
  out=$(mktemp "${TMPDIR:-/tmp}/graphql-bench.XXXXXX")
  local status=0
  "$bin" "$@" --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>&1 || status=$?
  if command -v node >/dev/null && { [ -d "$here/node_modules/graphql" ] || (cd "$here" && npm install --no-audit --no-fund --silent >/dev/null 2>&1); }; then
    node "$here/$ref_js" >"$out.ref"
  else
    echo "(node or graphql@16 not available: reference column left empty)" >&2
    : >"$out.ref"
  fi
  [ "$status" = 0 ] && python3 - "$out" "$out.ref" <<'PY' || status=$?
import json, sys
ours = json.load(open(sys.argv[1]))["benchmarks"]
ref = {}
for line in open(sys.argv[2]):
    if line.strip():
        r = json.loads(line)
        ref[r["name"]] = r
def us(b):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
    return b["real_time"] * scale
best = {}
for b in ours:
    name = b.get("run_name", b["name"]).removeprefix("BM_")
    if b.get("run_type") == "aggregate" or b.get("error_occurred"):
        continue
    if name not in best or us(b) < us(best[name]):
        best[name] = b
width = max([38] + [len(n) + 2 for n in best])
print(f'{"case":<{width}}{"bytes":>10}{"ours us":>12}{"graphql-js us":>15}{"ratio":>8}{"ours MB/s":>11}')
for name, b in best.items():
    mine = us(b)
    r = ref.get(name)
    ratio = f'{r["us"] / mine:7.1f}x' if r else "       -"
    theirs = f'{r["us"]:15.1f}' if r else f'{"-":>15}'
    mbps = b["bytes"] / mine
    print(f'{name:<{width}}{int(b["bytes"]):>10}{mine:12.2f}{theirs}{ratio}{mbps:11.0f}')
for b in ours:
    if b.get("aggregate_name") == "BigO":
        print(f'linear fit: {b["name"]}: {b["cpu_coefficient"]:.3g} {b["time_unit"]} per byte ({b.get("big_o", "")})')
PY
  rm -f "$out" "$out.ref"
  return $status
}
