# Sourced by the ctest entries of the node tests: skip() (exit 77, what ctest counts as skipped),
# need_node, and npm_ci.
#   . "$(dirname "$0")/../support/node/npm_ci.sh"
skip() { echo "SKIPPED: $*"; exit 77; }

# Skips the test unless node and npm are installed.
need_node() {
  command -v node >/dev/null || skip "node not found (scripts/install-deps.sh installs it)"
  command -v npm >/dev/null || skip "npm not found (scripts/install-deps.sh installs it)"
}

# npm_ci PACKAGE_DIR WORK: installs the packages of PACKAGE_DIR/package-lock.json into
# WORK/node_modules, again only when the lock changed since the last install.
npm_ci() {
  local here=$1 work=$2
  mkdir -p "$work"
  if ! cmp -s "$here/package-lock.json" "$work/installed-lock.json"; then
    cp "$here/package.json" "$here/package-lock.json" "$work/"
    rm -f "$work/installed-lock.json"
    (cd "$work" && npm ci --no-audit --no-fund --ignore-scripts)
    cp "$here/package-lock.json" "$work/installed-lock.json"
  fi
}
