#!/usr/bin/env bash
# GraphQL validation speed beside the reference implementation (graphql@16 under node, when present).
#   bench/graphql/validate_run.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/bench/bench_graphql_validate"
[ -x "$bin" ] || { echo "bench_graphql_validate not built (Google Benchmark missing?)" >&2; exit 1; }
out=$(mktemp "${TMPDIR:-/tmp}/graphql-validate-bench.XXXXXX")
trap 'rm -f "$out" "$out.ref"' EXIT
echo "(fastest of 5 runs on both sides)"
"$bin" --benchmark_min_time=0.2 --benchmark_repetitions=5 --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>&1
if command -v node >/dev/null && { [ -d "$here/node_modules/graphql" ] || (cd "$here" && npm install --no-audit --no-fund --silent >/dev/null 2>&1); }; then
  node "$here/ref_validate.js" >"$out.ref"
else
  echo "(node or graphql@16 not available: reference column left empty)" >&2
  : >"$out.ref"
fi
python3 - "$out" "$out.ref" <<'PY'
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
print(f'{"case":<38}{"bytes":>10}{"ours us":>12}{"graphql-js us":>15}{"ratio":>8}{"ours MB/s":>11}')
best = {}
for b in ours:
    name = b.get("run_name", b["name"]).removeprefix("BM_")
    if b.get("run_type") == "aggregate" or name.endswith(("_BigO", "_RMS")) or b.get("error_occurred"):
        continue
    if name not in best or us(b) < us(best[name]):
        best[name] = b
for name, b in best.items():
    mine = us(b)
    r = ref.get(name)
    ratio = f'{r["us"] / mine:7.1f}x' if r else "       -"
    theirs = f'{r["us"]:15.1f}' if r else f'{"-":>15}'
    mbps = b["bytes"] / mine
    print(f'{name:<38}{int(b["bytes"]):>10}{mine:12.2f}{theirs}{ratio}{mbps:11.0f}')
for b in ours:
    if b["name"].endswith("_BigO"):
        print(f'linear fit: {b["name"]}: {b["cpu_coefficient"]:.3g} {b["time_unit"]} per byte ({b.get("big_o", "")})')
PY
