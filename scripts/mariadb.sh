#!/usr/bin/env bash
# A private MariaDB server for runs and tests, no system service involved.
#   scripts/mariadb.sh start DATADIR PORT [OPTION...]   initialise DATADIR if new, start (with the
#                                           further mariadbd options given), wait until it answers
#   scripts/mariadb.sh stop DATADIR         stop the server started on DATADIR
# Once started, the account test/test (all privileges, from localhost over TCP) exists.
set -euo pipefail

cmd=${1:?start|stop}
dir=${2:?data folder}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
user=$(id -un)

client() { mariadb --no-defaults -S "$dir/sock" -uroot "$@"; }

case "$cmd" in
  start)
    # A temporary folder of its own: set-ups running side by side in one /tmp can clash on the
    # names of their temporary tables.
    mkdir -p "$dir/tmp"
    if [ ! -d "$dir/data/mysql" ]; then
      mkdir -p "$dir/data"
      mariadb-install-db --no-defaults --user="$user" --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 ||
        { echo "mariadb: setting up $dir/data failed:" >&2; grep -i error "$dir/install.log" >&2; exit 1; }
    fi
    if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      echo "mariadb already running on $dir"
      exit 0
    fi
    port=${3:?port}
    shift 3
    # A port in use would only show after the wait below, as a failed start.
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "mariadb: port $port on 127.0.0.1 is already in use; start on another port" >&2
      exit 1
    fi
    nohup mariadbd --no-defaults --user="$user" --datadir="$dir/data" --socket="$dir/sock" \
      --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/pid" --tmpdir="$dir/tmp" --skip-log-bin \
      --max-connections=2000 --innodb-flush-log-at-trx-commit=2 --skip-name-resolve \
      --log-error="$dir/error.log" "$@" </dev/null >/dev/null 2>&1 &
    mariadbd_pid=$!
    for _ in $(seq 1 300); do
      if client -e 'SELECT 1' >/dev/null 2>&1; then
        client -e "CREATE USER IF NOT EXISTS 'test'@'127.0.0.1' IDENTIFIED BY 'test';
                   CREATE USER IF NOT EXISTS 'test'@'localhost' IDENTIFIED BY 'test';
                   GRANT ALL PRIVILEGES ON *.* TO 'test'@'127.0.0.1' WITH GRANT OPTION;
                   GRANT ALL PRIVILEGES ON *.* TO 'test'@'localhost' WITH GRANT OPTION;"
        exit 0
      fi
      kill -0 "$mariadbd_pid" 2>/dev/null || break  # it gave up: no need to wait on
      sleep 0.1
    done
    echo "mariadb did not start; see $dir/error.log" >&2
    tail -20 "$dir/error.log" >&2 || true
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      pid=$(cat "$dir/pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$dir/pid"
    fi
    ;;
  *) echo "usage: $0 start|stop DATADIR [PORT]" >&2; exit 2 ;;
esac
