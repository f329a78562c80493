#!/usr/bin/env python3
"""Opens N keep-alive connections to 127.0.0.1:PORT, makes one request on each, then holds them
open until stdin closes or HOLD seconds pass. Prints "ready N" once all are open."""
import resource
import selectors
import socket
import sys
import time

port, count, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
request = b"GET /nothing HTTP/1.1\r\nHost: bench\r\n\r\n"
socks = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    socks.append(s)
answered = 0
for s in socks:
    data = b""
    while b"\r\n\r\n" not in data or not data.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
        if data.endswith(b"404 page not found\n"):
            break
    if data.startswith(b"HTTP/1.1 404"):
        answered += 1
print("ready %d %d" % (len(socks), answered), flush=True)
deadline = time.time() + hold
sel = selectors.DefaultSelector()
sel.register(sys.stdin, selectors.EVENT_READ)
while time.time() < deadline:
    if sel.select(timeout=0.5):
        break
for s in socks:
    s.close()
