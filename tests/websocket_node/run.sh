#!/usr/bin/env bash
# ctest entry of the websocket test with the ws package's client: installs the npm packages of
# package-lock.json into WORK (npm ci, again only when the lock changed) and runs ws_test.js.
# Exit 77 (skipped) only when node, npm or the test database is missing.
#   run.sh SERVER_BINARY WORK_DIR
set -euo pipefail
server=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/node/npm_ci.sh"

need_node
[ -n "${TEST_DB_HOST:-}" ] || skip "TEST_DB_HOST not set (scripts/test.sh starts a test database)"

npm_ci "$here" "$work"
NODE_PATH="$work/node_modules" exec node "$here/ws_test.js" "$server"
