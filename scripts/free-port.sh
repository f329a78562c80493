#!/usr/bin/env bash
# Prints a TCP port on 127.0.0.1 that nothing listens on right now.
python3 - <<'PY' 2>/dev/null && exit 0
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
# Without python: random ports until one refuses a connection.
while :; do
  port=$((20000 + RANDOM % 20000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; exit 0; }
done
