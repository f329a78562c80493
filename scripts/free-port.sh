#!/usr/bin/env bash
# Prints a TCP port that nothing is bound to right now, outside the range the kernel picks local
# ports from: a port from that range can be taken by some outgoing connection before whoever asked
# for it binds it (tests run side by side and open many connections).
#   free-port.sh               one such port, at random
#   free-port.sh COUNT [BASE]  the first of COUNT such ports in a row: BASE (or why it cannot be), or
#                              without BASE the first block from 24000 on, in steps of 100
read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || { low=32768 high=60999; }
if [ $# -gt 0 ]; then
  exec python3 - "$low" "$high" "$@" <<'PY'
import socket, sys
low, high, count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
base = int(sys.argv[4]) if len(sys.argv) > 4 else None

def taken(port):
    s = socket.socket()
    # As the servers bind theirs: only a listener holds a port, not connections lingering on it.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("0.0.0.0", port))
        return False
    except OSError:
        return True
    finally:
        s.close()

def why_not(first):
    last = first + count - 1
    if first < 1024 or last > 65535:
        return f"ports {first}-{last} are not all between 1024 and 65535"
    if first <= high and last >= low:
        return (f"ports {first}-{last} overlap the kernel's local port range {low}-{high} "
                f"(/proc/sys/net/ipv4/ip_local_port_range), from which outgoing connections take theirs")
    busy = [p for p in range(first, last + 1) if taken(p)]
    if busy:
        return f"ports {first}-{last}: {', '.join(map(str, busy))} in use"
    return None

if base is not None:
    reason = why_not(base)
    if reason:
        sys.exit(f"free-port: {reason}")
    print(base)
    sys.exit(0)
for first in range(24000, 65536 - count, 100):
    if why_not(first) is None:
        print(first)
        sys.exit(0)
sys.exit(f"free-port: no {count} free ports in a row outside the local port range {low}-{high}")
PY
fi
python3 - "$low" "$high" <<'PY' 2>/dev/null && exit 0
import random, socket, sys
low, high = int(sys.argv[1]), int(sys.argv[2])
first = 10000  # below: ports services commonly use
ports = list(range(first, low)) + list(range(high + 1, 65536))
for _ in range(1000):
    port = random.choice(ports)
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    sys.exit(0)
sys.exit(1)
PY
# Without python: random ports below the range until one refuses a connection.
while :; do
  port=$((10000 + RANDOM % (low > 10000 ? low - 10000 : 20000)))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; exit 0; }
done
