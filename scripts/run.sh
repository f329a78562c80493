#!/usr/bin/env bash
# make run: local MariaDB with demo data, demo configuration in run/, server in the foreground.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
echo "make run: not wired yet" >&2
exit 1
