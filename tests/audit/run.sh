#!/usr/bin/env bash
# ctest entry of the GraphQL-over-HTTP audit: installs the npm packages of package-lock.json into
# WORK (npm ci, again only when the lock changed) and runs audit.js. Exit 77 (skipped) only when
# node, npm or the test database is missing.
#   run.sh SERVER_BINARY WORK_DIR
set -euo pipefail
server=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }

command -v node >/dev/null || skip "node not found (scripts/install-deps.sh installs it)"
command -v npm >/dev/null || skip "npm not found (scripts/install-deps.sh installs it)"
[ -n "${TEST_DB_HOST:-}" ] || skip "TEST_DB_HOST not set (scripts/test.sh starts a test database)"

mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/installed-lock.json"; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  rm -f "$work/installed-lock.json"
  (cd "$work" && npm ci --no-audit --no-fund --ignore-scripts)
  cp "$here/package-lock.json" "$work/installed-lock.json"
fi
NODE_PATH="$work/node_modules" exec node "$here/audit.js" "$server"
