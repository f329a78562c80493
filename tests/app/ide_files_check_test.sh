#!/usr/bin/env bash
# The build's check of the IDE page's files (app/ide_assets/embed.cmake) on a small fixture: files
# that match their hashes are embedded; a byte more, or a missing file, fails with its name.
#   ide_files_check_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "${1:?source folder}")
work=$(mktemp -d "${TMPDIR:-/tmp}/ide-files-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
mkdir -p "$work/packages/x/dist" "$work/packages/@s/y"
printf 'a' >"$work/packages/x/dist/a.js"
printf 'abc' >"$work/packages/@s/y/b.css"
a='x@1.0.0/dist/a.js|sha384-VKWbnyKwuAiA2EJ+VIt8I6vYc0huHwNdzpzWl+hRdQM8qojm1XvDXvrgta/TFF8x'
b='@s/y@2.0.0/b.css|sha384-ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP/W+2AhgcroefMI1i67KE0yCWn'
# check NAME STATUS PATTERN FILES: runs the check; its status and a line of its output.
check() {
  local name=$1 want=$2 pattern=$3 status=0 out
  out=$(cmake -DOUT="$work/out.S" -DPACKAGES="$work/packages" "-DFILES=$4" -P "$src/app/ide_assets/embed.cmake" 2>&1) ||
    status=$?
  [ "$status" = "$want" ] || fail "$name: exit status $status, want $want; output: $out"
  grep -qE -- "$pattern" <<<"$(tr -s ' \n' ' ' <<<"$out")" || fail "$name: nothing matching '$pattern' in: $out"
}

check matching 0 '' "$a;$b"
grep -qF ".incbin \"$work/packages/x/dist/a.js\"" "$work/out.S" || fail "matching: no .incbin of a.js in $(cat "$work/out.S")"
grep -qF ".incbin \"$work/packages/@s/y/b.css\"" "$work/out.S" || fail "matching: no .incbin of b.css"
if command -v cc >/dev/null; then
  cc -c "$work/out.S" -o "$work/out.o" || fail "matching: the assembler file does not assemble"
fi
printf 'b' >>"$work/packages/x/dist/a.js"
check tampered 1 'IDE file x@1.0.0/dist/a.js: .* has the hash sha384-[^ ]+, the page names sha384-VKWb' "$a;$b"
rm "$work/packages/x/dist/a.js"
check missing 1 'IDE file x@1.0.0/dist/a.js: .*/x/dist/a.js is missing; scripts/install-deps.sh installs' "$b;$a"
[ "$failed" = 0 ] && echo "ok"
exit "$failed"
