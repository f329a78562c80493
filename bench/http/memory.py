#!/usr/bin/env python3
"""Memory of the server under clients that send or hold large bodies and answers.
   memory.py PORT PID
Loads: 50 concurrent 60 MiB JSON bodies; 200 concurrent 2 MiB ones; 10 clients that stall after 50 MiB of a 60 MiB body;
20 clients that never read ~26 MB answers. For each: the peak resident memory, whether a small
request from another client was answered meanwhile, and the resident memory 3 s after the
clients left."""
import socket
import sys
import threading
import time

port, pid = int(sys.argv[1]), int(sys.argv[2])
MiB = 1 << 20


def rss_mib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


class Sampler:
    def __init__(self):
        self.peak, self.stop = 0, False
        self.t = threading.Thread(target=self.run)
        self.t.start()

    def run(self):
        while not self.stop:
            self.peak = max(self.peak, rss_mib())
            time.sleep(0.02)

    def end(self):
        self.stop = True
        self.t.join()
        return self.peak


def small_request_ok():
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        body = b'{"query":"{__typename}"}'
        s.sendall(b"POST /query HTTP/1.1\r\nHost: b\r\nContent-Type: application/json\r\nConnection: close\r\n"
                  b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        data = s.recv(4096)
        s.close()
        return data.startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def head(length):
    return (f"POST /query HTTP/1.1\r\nHost: b\r\nContent-Type: application/json\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def json_body(size):
    # A query document that is mostly a comment: parsed whole, answered small.
    prefix, suffix = b'{"query":"#', b'\\n{__typename}"}'
    return prefix + b"x" * (size - len(prefix) - len(suffix)) + suffix


def report(name, peak, answered, extra=""):
    time.sleep(3)
    print(f"{name:<44} peak RSS {peak:5d} MiB, small request answered meanwhile: {answered}, "
          f"RSS 3 s later {rss_mib():5d} MiB{extra}", flush=True)


def load_bodies(count=50, size=60 * MiB):
    body = json_body(size)
    statuses = []

    def one():
        s = socket.create_connection(("127.0.0.1", port), timeout=120)
        try:
            s.sendall(head(len(body)) + body)
        except OSError:
            pass  # refused before the body was read: the answer is waiting
        try:
            statuses.append(s.recv(64).split(b" ")[1].decode())
        except (OSError, IndexError) as e:
            statuses.append(type(e).__name__)
        s.close()

    sampler = Sampler()
    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    time.sleep(1)
    answered = small_request_ok()
    for t in threads:
        t.join()
    counts = {k: statuses.count(k) for k in sorted(set(statuses))}
    report(f"{count} concurrent {size // MiB} MiB JSON bodies", sampler.end(), answered, f", statuses {counts}")


def load_medium_bodies():
    # Below the allocator's mapping threshold: these live in the threads' heaps.
    load_bodies(200, 2 * MiB)


def load_stalled():
    body = json_body(60 * MiB)
    socks = []
    sampler = Sampler()
    for _ in range(10):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=120)
            s.sendall(head(len(body)) + body[:50 * MiB])
            socks.append(s)
        except OSError:
            pass
    time.sleep(2)
    held = rss_mib()
    answered = small_request_ok()
    for s in socks:
        s.close()
    report("10 clients stalled after 50 of 60 MiB", sampler.end(), answered, f", {held} MiB while held")


def load_unread_answers():
    # An unknown field named by 26 MB of letters: the error message that names it is the answer.
    name = "f" * (26 * 1000 * 1000)
    body = ('{"query":"{' + name + '}"}').encode()
    socks = []
    sampler = Sampler()
    for _ in range(20):
        s = socket.create_connection(("127.0.0.1", port), timeout=120)
        try:
            s.sendall(head(len(body)) + body)
        except OSError:
            pass
        socks.append(s)
    time.sleep(5)
    answered = small_request_ok()
    for s in socks:
        s.close()
    report("20 clients never reading 26 MB answers", sampler.end(), answered)


print(f"RSS at start {rss_mib()} MiB", flush=True)
for load in (load_bodies, load_medium_bodies, load_stalled, load_unread_answers):
    load()
