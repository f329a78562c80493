#!/usr/bin/env bash
# ctest entry of the browser test: installs the npm packages of package-lock.json into WORK
# (npm ci, again only when the lock changed) and runs ide_test.js. Exit 77 (skipped) only when
# node, npm, Chromium or the test database is missing.
#   run.sh SERVER_BINARY WORK_DIR
set -euo pipefail
server=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/node/npm_ci.sh"

need_node
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || skip "chromium not found (scripts/install-deps.sh installs it)"
[ -n "${TEST_DB_HOST:-}" ] || skip "TEST_DB_HOST not set (scripts/test.sh starts a test database)"

npm_ci "$here" "$work"
NODE_PATH="$work/node_modules" exec node "$here/ide_test.js" "$server" "$browser"
