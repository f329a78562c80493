#!/usr/bin/env python3
"""Clients that read a large photo slowly, and the server's resident memory meanwhile.
   slow_readers.py PORT PID TARGET CLIENTS SECONDS
Each client sends one GET for TARGET and reads 16 KiB every 100 ms (160 KiB/s). Prints the resident
memory before, its peak while they read, the bytes they got, and how long a small request took
meanwhile."""
import socket
import sys
import threading
import time

port, pid, target, clients, seconds = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5])


def rss_mib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def reader(got, stop):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
    s.sendall(f"GET {target} HTTP/1.1\r\nHost: bench\r\n\r\n".encode())
    n = 0
    while not stop.is_set():
        data = s.recv(16 << 10)
        if not data:
            break
        n += len(data)
        time.sleep(0.1)
    got.append(n)
    s.close()


before = rss_mib()
stop = threading.Event()
got = []
threads = [threading.Thread(target=reader, args=(got, stop)) for _ in range(clients)]
for t in threads:
    t.start()
peak = before
end = time.time() + seconds
small = None
while time.time() < end:
    peak = max(peak, rss_mib())
    if small is None and time.time() > end - seconds / 2:
        t0 = time.time()
        c = socket.create_connection(("127.0.0.1", port))
        c.sendall(b"GET /img/clockin/nowhere/none.jpg HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
        while c.recv(65536):
            pass
        c.close()
        small = time.time() - t0
    time.sleep(0.05)
stop.set()
for t in threads:
    t.join()
print("%d clients reading %s slowly for %.0f s: resident memory %.1f MiB before, peak %.1f MiB; "
      "%.1f MiB read in all; a placeholder meanwhile in %.1f ms" % (
          clients, target, seconds, before, peak, sum(got) / (1 << 20), (small or 0) * 1000))
