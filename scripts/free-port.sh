#!/usr/bin/env bash
# Prints a TCP port that nothing is bound to right now, outside the range the kernel picks local
# ports from: a port from that range can be taken by some outgoing connection before whoever asked
# for it binds it (tests run side by side and open many connections).
read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || { low=32768 high=60999; }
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
