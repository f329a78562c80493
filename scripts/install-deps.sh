#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, then the IDE page's
# npm packages (app/ide_assets), which the build embeds for ideAssets: embedded.
# Idempotent: does nothing (and needs no network) when everything is present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

PACKAGES=(
  build-essential cmake pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  libmariadb-dev mariadb-server mariadb-client
  libyaml-cpp-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  wrk nginx-light curl
  openssl systemd logrotate
  chromium
  prometheus
  galera-4 haproxy rsync python3
  radosgw ceph-mon ceph-osd ceph-common python3-boto3
)
# Node.js and npm for the browser test, unless another node (with its own npm) is on PATH.
command -v node >/dev/null || PACKAGES+=(nodejs)
command -v npm >/dev/null || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Never let the package scripts start a system database service: the project runs its own.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# The IDE page's files: npm ci of the committed lock (integrity-checked by npm), again only when
# the lock changed, as the invoking user (the folder is the source tree's). Without them the
# build still succeeds and only ideAssets: embedded is refused, so a registry out of reach is a
# warning here, not a failure.
ide="$root/app/ide_assets"
if ! cmp -s "$ide/package-lock.json" "$ide/node_modules/.installed-lock.json"; then
  echo "installing: the IDE page's npm packages into app/ide_assets/node_modules"
  if (cd "$ide" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error); then
    cp "$ide/package-lock.json" "$ide/node_modules/.installed-lock.json"
  else
    echo "install-deps: npm ci in app/ide_assets failed: this build will not serve ideAssets: embedded" >&2
  fi
fi
