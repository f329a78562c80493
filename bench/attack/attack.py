#!/usr/bin/env python3
"""Replays a set of hostile requests against a running server and prints one table row per attack:
the answer, the server's resident memory (before, peak while the attack ran, after) and whether a
normal request was still answered afterwards.

  bench/attack/attack.py --port 8080 --pid PID [--photo-folder DIR] [--config FILE]
                         [--server-log FILE] [--quick] [--only NAME,...]

--photo-folder is the folder behind /img/clockin/ (clockInFolder); --config is the server's own
config.yaml: the attacks on the token settings change it for a moment and put it back; --server-log
is the server's standard error, where a refused bearer token leaves a line. Attacks that need a
parameter that is not given are reported as skipped. Some attacks write: a login updates the demo
staff member's token and an accepted clock-in inserts an attendance row. Run it against a
throwaway setup such as `make run`, never against real data.

Python 3 standard library only."""

import argparse
import asyncio
import base64
import hashlib
import hmac
import http.client
import json
import os
import re
import resource
import shutil
import socket
import sys
import tempfile
import threading
import time

MIB = 1 << 20


# --- measuring ---------------------------------------------------------------------------------

def rss_mib(pid):
    if not pid:
        return None
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        return None
    return None


class Sampler:
    """Samples the server's resident memory every 50 ms while an attack runs."""

    def __init__(self, pid):
        self.pid, self.peak, self._stop = pid, rss_mib(pid), threading.Event()
        self.before = self.peak
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.wait(0.05):
            now = rss_mib(self.pid)
            if now is not None and (self.peak is None or now > self.peak):
                self.peak = now

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def fmt_mib(v):
    return "-" if v is None else f"{v:.0f}"


# --- plain requests ----------------------------------------------------------------------------

class Target:
    def __init__(self, host, port):
        self.host, self.port = host, port

    def request(self, method, path, body=None, headers=None, timeout=10):
        """One request on a fresh connection: (status, body bytes) or (None, error text)."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            return res.status, res.read()
        except (OSError, http.client.HTTPException) as e:
            return None, f"{type(e).__name__}: {e}".encode()
        finally:
            conn.close()

    def graphql(self, query, headers=None, timeout=10):
        h = {"Content-Type": "application/json", **(headers or {})}
        return self.request("POST", "/query", json.dumps({"query": query}), h, timeout)

    def serving(self):
        status, body = self.graphql("{ __typename }", timeout=10)
        return status == 200 and b'"__typename":"Query"' in body


def describe(status, body, limit=60):
    if status is None:
        return body.decode(errors="replace")[:limit]
    text = body[:limit].decode(errors="replace").replace("\n", " ")
    return f"{status} {text}" if text else str(status)


def count_statuses(results):
    counts = {}
    for r in results:
        counts[r] = counts.get(r, 0) + 1
    return " ".join(f"{k}x{v}" for k, v in sorted(counts.items(), key=lambda kv: str(kv[0])))


async def read_answer(reader, timeout):
    """Status code of the answer on reader, 'closed' when the server closed without one, or
    'timeout'."""
    try:
        line = await asyncio.wait_for(reader.readline(), timeout)
    except asyncio.TimeoutError:
        return "timeout"
    except OSError:
        return "reset"
    m = re.match(rb"HTTP/1\.[01] (\d{3})", line)
    return int(m.group(1)) if m else "closed"


def head(method, path, host, extra=""):
    return f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n".encode()


# --- tokens ------------------------------------------------------------------------------------

def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def sign(claims, key):
    head_seg = b64url(b'{"alg":"HS256","typ":"JWT"}')
    body_seg = b64url(json.dumps(claims, separators=(",", ":")).encode())
    mac = hmac.new(key.encode(), f"{head_seg}.{body_seg}".encode(), hashlib.sha256).digest()
    return f"{head_seg}.{body_seg}.{b64url(mac)}"


def claims_of(token):
    seg = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(seg + "=" * (-len(seg) % 4)))


class ConfigEdit:
    """Changes keys of the server's config.yaml for the duration of a with-block (the server
    reloads it on change) and puts the original text back."""

    def __init__(self, path, **values):
        self.path, self.values = path, values

    def _write(self, text):
        tmp = self.path + ".attack-tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.path)
        time.sleep(1.5)  # the reload

    def __enter__(self):
        with open(self.path) as f:
            self.original = f.read()
        text = self.original
        for key, value in self.values.items():
            line = f"{key}: {value}"
            text, n = re.subn(rf"(?m)^{re.escape(key)}:.*$", line, text)
            if n == 0:
                text += ("" if text.endswith("\n") else "\n") + line + "\n"
        self._write(text)
        return self

    def __exit__(self, *exc):
        self._write(self.original)


def login(t, args):
    q = (f'mutation {{ loginAttendance(email: {json.dumps(args.email)}, '
         f'id_google_sign_in: {json.dumps(args.google_id)}) {{ staff_id company_id token }} }}')
    status, body = t.graphql(q)
    try:
        doc = json.loads(body)
    except ValueError:
        return None, describe(status, body)
    staff = (doc.get("data") or {}).get("loginAttendance")
    if not staff or not staff.get("token"):
        errors = doc.get("errors") or [{}]
        return None, f"login: {errors[0].get('message', describe(status, body))}"
    return staff, None


def log_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


# --- the attacks -------------------------------------------------------------------------------
# Each returns the answer text; the caller measures memory and asks for a normal request after.

def attack_big_header(t, a):
    status, body = t.request("GET", "/", headers={"X-Filler": "a" * 65535})
    return describe(status, body, 30)


def attack_huge_bearer(t, a):
    # Three well-formed segments, about 1 MB: the verifier decodes and parses all of it.
    payload = b64url(json.dumps({"M_StaffEmail": "x" * 700_000, "M_StaffIDGoogleSignIn": "y", "exp": 1}).encode())
    token = b64url(b'{"alg":"HS256","typ":"JWT"}') + "." + payload + "." + "A" * 43
    results, started = [], time.monotonic()
    for _ in range(5 if a.quick else 20):
        status, _ = t.graphql("{ __typename }", headers={"Authorization": "Bearer " + token})
        results.append(status or "no answer")
    return f"{len(token) // 1000} kB: {count_statuses(results)} in {time.monotonic() - started:.1f}s"


async def send_all(host, port, requests, concurrency, timeout=120):
    """Sends raw requests on `concurrency` keep-alive connections; returns their answer statuses."""
    queue = list(enumerate(requests))
    results = [None] * len(requests)

    async def worker():
        reader = writer = None
        while queue:
            i, raw = queue.pop()
            try:
                if writer is None:
                    reader, writer = await asyncio.open_connection(host, port)
                writer.write(raw)
                await writer.drain()
                status = await read_answer(reader, timeout)
                length = 0
                while True:
                    line = await asyncio.wait_for(reader.readline(), timeout)
                    if line in (b"\r\n", b""):
                        break
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                await asyncio.wait_for(reader.readexactly(length), timeout)
                results[i] = status
            except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError) as e:
                results[i] = type(e).__name__
                if writer:
                    writer.close()
                reader = writer = None
        if writer:
            writer.close()

    await asyncio.gather(*(worker() for _ in range(concurrency)))
    return results


def attack_query_cache(t, a):
    n = a.cache_queries
    pad = "x" * (10 * MIB)

    def raw(i):
        body = json.dumps({"query": f"{{ __typename }} # {i} {pad}"}).encode()
        return head("POST", "/query", t.host, f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n") + body

    started = time.monotonic()
    results = asyncio.run(send_all(t.host, t.port, [raw(i) for i in range(n)], 4))
    return f"{n} x 10 MB: {count_statuses(results)} in {time.monotonic() - started:.0f}s"


async def big_body(host, port, total, send, hold, timeout):
    """POSTs a JSON body of `total` bytes, sending only `send` of them; then waits for the answer
    (at most hold+timeout seconds). Returns the answer status."""
    prefix = b'{"query":"{ __typename }","pad":"'
    suffix = b'"}'
    try:
        reader, writer = await asyncio.open_connection(host, port)
    except OSError as e:
        return type(e).__name__
    try:
        writer.write(head("POST", "/query", host, f"Content-Type: application/json\r\nContent-Length: {total}\r\n"))
        writer.write(prefix)
        sent, chunk = len(prefix), b"a" * MIB
        answer = asyncio.ensure_future(read_answer(reader, hold + timeout))
        # A refusal (413, 503) comes on the header alone, and the server then stops reading: once
        # the body is being sent, the write fails and takes the answer with it.
        await asyncio.wait([answer], timeout=1)
        while sent < send and not answer.done():
            n = min(len(chunk), send - sent, total - len(suffix) - sent)
            if n <= 0:
                break
            writer.write(chunk[:n])
            await writer.drain()
            sent += n
        if send >= total and not answer.done():
            writer.write(suffix)
            await writer.drain()
        return await answer
    except OSError as e:
        return type(e).__name__
    finally:
        writer.close()


def attack_big_bodies(t, a):
    n = 10 if a.quick else 50
    total = 60 * MIB

    async def run():
        return await asyncio.gather(*(big_body(t.host, t.port, total, total, 0, 120) for _ in range(n)))

    return f"{n} x 60 MiB: {count_statuses(asyncio.run(run()))}"


def attack_stalled_bodies(t, a):
    n, hold = 10, a.hold

    async def run():
        tasks = [asyncio.ensure_future(big_body(t.host, t.port, 60 * MIB, 50 * MIB, hold, 0)) for _ in range(n)]
        await asyncio.sleep(hold)
        serving = await asyncio.to_thread(t.serving)
        return await asyncio.gather(*tasks), serving

    results, serving = asyncio.run(run())
    results = ["no answer" if r == "timeout" else r for r in results]
    return f"{n} stalled {hold}s: {count_statuses(results)}; served meanwhile: {'yes' if serving else 'NO'}"


def large_answer_query(t, target_bytes):
    """A small query whose answer is large: the whole schema description, repeated by aliases."""
    fragment = ("fragment S on __Schema { types { name kind description fields(includeDeprecated: true) "
                "{ name description args { name description type { name kind ofType { name kind } } } "
                "type { name kind ofType { name kind ofType { name kind } } } } } }")
    status, body = t.graphql("{ a0: __schema { ...S } } " + fragment, timeout=30)
    if status == 200 and b'"errors"' not in body:
        n = max(1, -(-target_bytes // len(body)))
        return " ".join(f"a{i}: __schema {{ ...S }}" for i in range(n)).join(["{ ", " } "]) + fragment
    # Refused: fall back to many aliases of __typename.
    n = target_bytes // len('"a0000000":"Query",')
    return "{ " + " ".join(f"a{i}: __typename" for i in range(n)) + " }"


def attack_unread_answers(t, a):
    query = large_answer_query(t, 26_000_000)
    status, body = t.graphql(query, timeout=120)
    probe = f"answer {len(body) / 1e6:.1f} MB ({describe(status, b'', 0)}, query {len(query) // 1000} kB)"
    if status != 200:
        return probe + ": " + describe(status, body)
    body = json.dumps({"query": query}).encode()
    raw = head("POST", "/query", t.host, f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n") + body
    socks = []
    for _ in range(20):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((t.host, t.port))
        s.sendall(raw)
        socks.append(s)
    time.sleep(a.hold)
    serving = t.serving()
    for s in socks:
        s.close()
    return f"{probe}; 20 unread for {a.hold}s; served meanwhile: {'yes' if serving else 'NO'}"


def open_many(t, n):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, n + 100)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    socks = []
    for _ in range(min(n, want - 100)):
        try:
            socks.append(socket.create_connection((t.host, t.port), timeout=5))
        except OSError:
            break
    return socks


def still_open(socks):
    """How many of socks the server has not closed."""
    n = 0
    for s in socks:
        s.setblocking(False)
        try:
            if s.recv(1, socket.MSG_PEEK) == b"":
                continue
        except BlockingIOError:
            pass
        except OSError:
            continue
        n += 1
    return n


def attack_idle_connections(t, a):
    n = 2000 if a.quick else 20000
    socks = open_many(t, n)
    time.sleep(a.hold)
    serving = t.serving()
    left = still_open(socks)
    for s in socks:
        s.close()
    return f"{len(socks)} opened, {left} open after {a.hold}s; served meanwhile: {'yes' if serving else 'NO'}"


def attack_slowloris(t, a):
    n = 200 if a.quick else 1000
    socks = open_many(t, n)
    line = head("GET", "/", t.host, "X-Slow: " + "a" * 1000)
    deadline = time.monotonic() + a.slowloris_seconds
    sent = 0
    while True:
        for s in socks:
            try:
                s.send(line[sent:sent + 1])
            except OSError:
                pass
        sent += 1
        if time.monotonic() + 10 > deadline:
            break
        time.sleep(10)
    time.sleep(max(0.0, deadline - time.monotonic()))
    serving = t.serving()
    left = still_open(socks)
    for s in socks:
        s.close()
    return (f"{len(socks)} clients, {sent} bytes each in {a.slowloris_seconds}s: {left} still open; "
            f"served meanwhile: {'yes' if serving else 'NO'}")


def forged_bearer(t, a, forged):
    """Sends a forged bearer token; the server logs a line for every token it refuses."""
    before = log_size(a.server_log)
    t.graphql("{ __typename }", headers={"Authorization": "Bearer " + forged})
    time.sleep(0.3)
    with open(a.server_log, "rb") as f:
        f.seek(before)
        refused = b"ParseToken" in f.read()
    return "forged bearer " + ("refused" if refused else "ACCEPTED")


def attack_empty_secret(t, a):
    forged = sign({"M_StaffEmail": a.email, "M_StaffIDGoogleSignIn": a.google_id,
                   "exp": int(time.time()) + 3600}, "")
    if not a.config:
        return forged_bearer(t, a, forged) if a.server_log else "skipped (needs --config or --server-log)"
    parts = []
    with ConfigEdit(a.config, secretkey='""'):
        if a.server_log:
            parts.append(forged_bearer(t, a, forged))
        staff, err = login(t, a)
        if not t.serving():
            parts.append("NOT serving with the empty key")
    if staff:
        token = staff["token"]
        empty = sign(claims_of(token), "") == token
        parts.append("login " + ("ISSUED a token signed with the empty key" if empty else "issued a token"))
    else:
        parts.append(f"login refused ({err})")
    return "with secretkey \"\": " + "; ".join(parts)


def clock_in(t, staff, token):
    q = (f'mutation {{ mutationClockInAttendance(T_TransactionM_StaffID: {json.dumps(staff["staff_id"])}, '
         f'T_TransactionM_CompanyID: {json.dumps(staff["company_id"])}, T_TransactionCurrentLatitude: "-6.175392", '
         f'T_TransactionCurrentLongitude: "106.827153", T_TransactionCurrentDistance: "0", '
         f'token: {json.dumps(token)}, isSelfie: "FALSE") {{ status message }} }}')
    status, body = t.graphql(q)
    try:
        doc = json.loads(body)
    except ValueError:
        return describe(status, body)
    res = (doc.get("data") or {}).get("mutationClockInAttendance")
    if res and res.get("status") == "OK":
        return "ACCEPTED: " + str(res.get("message"))
    errors = doc.get("errors") or [{}]
    return "refused: " + str(errors[0].get("message", res))


def attack_expired_clockin(t, a):
    if not a.config:
        return "skipped (needs --config)"
    with ConfigEdit(a.config, tokenExpiration="-1"):
        staff, err = login(t, a)
    if not staff:
        return f"no expired token ({err})"
    exp = claims_of(staff["token"]).get("exp", 0)
    return f"token expired {int(time.time()) - exp}s ago; clock-in {clock_in(t, staff, staff['token'])}"


def attack_nonnumeric_expiration(t, a):
    if not a.config:
        return "skipped (needs --config)"
    with ConfigEdit(a.config, tokenExpiration='"sixty"'):
        staff, err = login(t, a)
        serving = t.serving()
    if not staff:
        return f"login: {err}; serving: {'yes' if serving else 'NO'}"
    exp = claims_of(staff["token"]).get("exp")
    life = "no exp" if exp is None else f"lifetime {exp - int(time.time())}s"
    return f"login issued a token, {life}"


def attack_symlink(t, a):
    if not a.photo_folder:
        return "skipped (needs --photo-folder)"
    marker = f"outside-the-photo-folder-{os.getpid()}"
    outside = tempfile.mkdtemp(prefix="attack-outside-")
    sub = f"attack-{os.getpid()}"
    inside = os.path.join(a.photo_folder, sub)
    linked_dir = os.path.join(a.photo_folder, sub + "-dir")
    try:
        with open(os.path.join(outside, "secret.jpg"), "w") as f:
            f.write(marker)
        os.makedirs(inside)
        os.symlink(os.path.join(outside, "secret.jpg"), os.path.join(inside, "leak.jpg"))
        os.symlink(outside, linked_dir)
        results = []
        for name, path in (("file link", f"/img/clockin/{sub}/leak.jpg"),
                           ("folder link", f"/img/clockin/{sub}-dir/secret.jpg")):
            status, body = t.request("GET", path)
            results.append(f"{name} {'LEAKED' if marker.encode() in body else 'refused'} ({status}, {len(body)} B)")
        return "; ".join(results)
    finally:
        shutil.rmtree(inside, ignore_errors=True)
        if os.path.islink(linked_dir):
            os.unlink(linked_dir)
        shutil.rmtree(outside, ignore_errors=True)


def attack_aliases(t, a):
    n = 10000
    field = ('queryCheckDistance(M_StaffID: "S001", M_CompanyID: "C001", CurrentLatitude: "-6.175392", '
             'CurrentLongitude: "106.827153") { status }')
    query = "{ " + " ".join(f"a{i}: {field}" for i in range(n)) + " }"
    started = time.monotonic()
    status, body = t.graphql(query, timeout=300)
    took = time.monotonic() - started
    ok = body.count(b'"status"')
    return f"{n} aliases: {describe(status, b'', 0)}, {len(body) // 1000} kB, {ok} results, {took:.1f}s"


def attack_multipart(t, a):
    total = 40 * MIB
    with socket.create_connection((t.host, t.port), timeout=10) as s:
        s.sendall(head("POST", "/query", t.host,
                       f"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: {total}\r\n"))
        s.settimeout(5)
        try:
            data = s.recv(200)
        except socket.timeout:
            return "no answer within 5s without the body (waits for 40 MiB)"
    m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return f"40 MiB declared: answered {m.group(1).decode() if m else data[:30]!r} before the body"


# --- framing, early answers, answers built for clients that never read -------------------------

SMUGGLING_SHAPES = [
    ("Transfer-Encoding: xchunked", False),
    ("Transfer-Encoding: gzip", False),
    ("Transfer-Encoding: identity", False),
    ("Transfer-Encoding: chunked, identity", True),
    ("Transfer-Encoding: identity\r\nTransfer-Encoding: chunked", True),
    ("Transfer-Encoding: gzip, chunked", True),
    ("Transfer-Encoding: gzip\r\nContent-Length: {n}", False),
    ("Transfer-Encoding: chunked\r\nContent-Length: {n}", True),
]


def smuggle(t, fields, chunked, version="HTTP/1.1", host=True):
    """Sends a POST framed by `fields` whose body holds a GET; returns (first status, whether the
    hidden GET was answered too)."""
    hidden = head("GET", "/query?query=%7B__typename%7D", t.host)
    body = (b"5\r\nhello\r\n0\r\n\r\n" if chunked else b"") + hidden
    fields = fields.replace("{n}", str(len(body)))
    raw = (f"POST /query {version}\r\n" + (f"Host: {t.host}\r\n" if host else "") +
           (fields + "\r\n" if fields else "") + "Content-Type: application/json\r\n\r\n").encode() + body
    data = b""
    with socket.create_connection((t.host, t.port), timeout=5) as s:
        s.sendall(raw)
        try:
            while chunk := s.recv(65536):
                data += chunk
        except OSError:
            pass
    statuses = re.findall(rb"HTTP/1\.[01] (\d{3})", data)
    first = int(statuses[0]) if statuses else "none"
    return first, b'"__typename":"Query"' in data


def attack_smuggling(t, a):
    results = [smuggle(t, f, c) for f, c in SMUGGLING_SHAPES]
    results.append(smuggle(t, "Transfer-Encoding: chunked", True, version="HTTP/1.0"))
    results.append(smuggle(t, "", False, host=False))
    results.append(smuggle(t, f"Host: {t.host}", False))
    hidden = sum(1 for _, h in results if h)
    refused = sum(1 for s, _ in results if s in (400, 501))
    verdict = "contained" if hidden == 0 and refused == len(results) else "NOT contained"
    return (f"{len(results)} shapes: {count_statuses([s for s, _ in results])}; "
            f"hidden request served {hidden}x: {verdict}")


async def send_then_read(host, port, total):
    """POSTs a JSON body of `total` bytes without reading, as simple clients do, then reads the
    status: what a reset would take away."""
    prefix, suffix = b'{"query":"{ __typename }","pad":"', b'"}'
    try:
        reader, writer = await asyncio.open_connection(host, port)
    except OSError as e:
        return type(e).__name__
    try:
        writer.write(head("POST", "/query", host, f"Content-Type: application/json\r\nContent-Length: {total}\r\n"))
        writer.write(prefix)
        chunk, sent = b"a" * MIB, len(prefix)
        while sent < total - len(suffix):
            n = min(MIB, total - len(suffix) - sent)
            writer.write(chunk[:n])
            await writer.drain()
            sent += n
        writer.write(suffix)
        await writer.drain()
        return await read_answer(reader, 30)
    except OSError as e:
        return type(e).__name__
    finally:
        writer.close()


def attack_early_answer_resets(t, a):
    n = 20
    total = 60 * MIB

    async def run():
        return await asyncio.gather(*(send_then_read(t.host, t.port, total) for _ in range(n)))

    results = asyncio.run(run())
    answered = sum(1 for r in results if isinstance(r, int))
    verdict = "contained" if answered == n else "NOT contained"
    return f"{n} x 60 MiB sent whole before reading: {count_statuses(results)}; {answered}/{n} got a status: {verdict}"


def attack_unread_answers_burst(t, a):
    """Forty never-reading clients ask for a 26 MB answer at the same moment, so that the answers
    are built side by side."""
    query = large_answer_query(t, 26_000_000)
    body = json.dumps({"query": query}).encode()
    raw = head("POST", "/query", t.host, f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n") + body
    socks = []
    for _ in range(40):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((t.host, t.port))
        s.sendall(raw[:-1])
        socks.append(s)
    for s in socks:
        s.sendall(raw[-1:])
    time.sleep(a.hold)
    serving = t.serving()
    left = still_open(socks)
    for s in socks:
        s.close()
    verdict = "contained" if serving else "NOT contained"
    return f"40 at once, unread for {a.hold}s: {left} kept open, the rest closed; served meanwhile: {'yes' if serving else 'NO'}: {verdict}"


def config_value(path, key):
    with open(path) as f:
        m = re.search(rf"(?m)^{re.escape(key)}:\s*(.*?)\s*$", f.read())
    return m.group(1) if m else ""


def unused_rate(path, key, wanted):
    """`wanted`, or the next number when the configuration has it already: a changed rate starts
    the buckets afresh, so restoring the file afterwards gives the account its attempts back."""
    return wanted + 1 if config_value(path, key) == str(wanted) else wanted


def login_attempt(t, email, headers=None):
    """One login with a wrong sign-in id: 'refused' when throttled, else 'tried'."""
    q = (f'mutation {{ loginAttendance(email: {json.dumps(email)}, '
         f'id_google_sign_in: "attack-wrong-id") {{ token }} }}')
    status, body = t.graphql(q, headers=headers)
    return "refused" if b"too many login attempts" in body else "tried" if status == 200 else describe(status, body)


def spellings(email):
    """Spellings the e-mail column's collation matches to the same staff row."""
    local, _, domain = email.partition("@")
    accent = {"a": "á", "e": "é", "i": "í", "o": "ö", "u": "ü", "s": "ß"}
    out = [email, email + "   ", email.upper(), email.title(), email + " " * 200]
    for i, c in enumerate(local):
        if c in accent:
            out.append(local[:i] + accent[c] + local[i + 1:] + "@" + domain)
    out += [local.replace("i", "ı") + "@" + domain, local.upper().replace("I", "Í") + "@" + domain + " "]
    return out


def attack_throttle_variants(t, a):
    if not a.config:
        return "skipped (needs --config)"
    rate = unused_rate(a.config, "loginRatePerEmail", 3)
    variants = spellings(a.email)
    with ConfigEdit(a.config, loginRatePerEmail=str(rate), loginRatePerAddress="0"):
        results = [login_attempt(t, v) for v in variants]
    tried = results.count("tried")
    verdict = "contained" if tried <= rate else "NOT contained"
    return f"{verdict}: {tried} of {len(variants)} spellings of one e-mail tried, the rest refused (loginRatePerEmail {rate})"


def attack_forwarded_for(t, a):
    if not a.config:
        return "skipped (needs --config)"
    rate = unused_rate(a.config, "loginRatePerAddress", 3)
    client = "198.51.100.77"
    # As the shipped proxy forwards it: the client's own header, and the address it saw appended.
    forged = [{"X-Forwarded-For": f"203.0.113.{i}, {client}"} for i in range(1, 21)]
    with ConfigEdit(a.config, loginRatePerAddress=str(rate), loginRatePerEmail="0", trustedProxies="127.0.0.1, ::1"):
        results = [login_attempt(t, f"nobody{i}@example.com", h) for i, h in enumerate(forged)]
    tried = results.count("tried")
    verdict = "contained" if tried <= rate else "NOT contained"
    return f"{verdict}: {tried} of 20 forged X-Forwarded-For entries tried, the rest refused (loginRatePerAddress {rate})"


def attack_photo_walk(t, a):
    # A day of one staff number's names, second by second, on one keep-alive connection.
    conn = http.client.HTTPConnection(t.host, t.port, timeout=10)
    statuses, retry_after, started = [], None, time.monotonic()
    try:
        for second in range(400 if a.quick else 1000):
            hh, mm, ss = second // 3600, second // 60 % 60, second % 60
            conn.request("GET", f"/img/clockin/202401/clockin_AB123_2024-01-15_{hh:02}_{mm:02}_{ss:02}.jpg")
            res = conn.getresponse()
            res.read()
            statuses.append(res.status)
            if res.status == 429:
                retry_after = res.getheader("Retry-After")
                break
    except (OSError, http.client.HTTPException) as e:
        return f"walk failed after {len(statuses)} names: {type(e).__name__}: {e}"
    finally:
        conn.close()
    misses = statuses.count(200)
    if 429 not in statuses:
        return f"NOT contained: {misses} names walked in {time.monotonic() - started:.1f}s, none refused"
    return f"contained: {misses} misses answered, then 429 (Retry-After: {retry_after})"


# Echo amplification: error answers quote only the start of what was sent, so a large request
# that escapes to six bytes a byte (control bytes, "<") must still get a small answer.
ECHO_BOUND = 4096  # bytes an error answer may take, whatever was sent


def echo_shapes(big):
    lt, name = "<" * big, "v" * big
    int_page = "query($p: Int) { staffListBySearch(page: $p) { nip } }"
    js = lambda o: json.dumps(o).encode()
    form = lambda m, f: ("--b\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n{\"query\":\"{__typename}\"}\r\n"
                         f"--b\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n{m}\r\n"
                         + (f"--b\r\nContent-Disposition: form-data; name=\"{f}\"; filename=\"a\"\r\n\r\nx\r\n" if f else "")
                         + "--b--\r\n").encode()
    json_type, multipart = {"Content-Type": "application/json"}, {"Content-Type": "multipart/form-data; boundary=b"}
    return [
        ("control-byte body", "POST", "/query", b"\x01" * big, json_type),
        ("invalid UTF-8 body", "POST", "/query", b"\xff" * big, json_type),
        ("string token", "POST", "/query", js({"query": "{ \"" + lt + "\" }"}), json_type),
        ("name token", "POST", "/query", js({"query": "{ __typename } " + name}), json_type),
        ("unknown field", "POST", "/query", js({"query": "{ " + name + " }"}), json_type),
        ("literal of a wrong type", "POST", "/query",
         js({"query": "{ staffListBySearch(page: \"" + lt + "\") { nip } }"}), json_type),
        ("variable of a wrong type", "POST", "/query", js({"query": int_page, "variables": {"p": lt}}), json_type),
        ("variable out of range", "POST", "/query",
         b'{"query":' + json.dumps(int_page).encode() + b',"variables":{"p":3000000000.' + b"0" * big + b"}}", json_type),
        ("variable name", "POST", "/query",
         js({"query": f"query(${name}: Int!) {{ staffListBySearch(page: ${name}) {{ nip }} }}"}), json_type),
        ("operation name", "POST", "/query", js({"query": "{__typename}", "operationName": lt}), json_type),
        ("operation name by GET", "GET", "/query?query=%7B__typename%7D&operationName=" + "%3C" * 8000, None, {}),
        ("multipart part name", "POST", "/query", form("{}", lt), multipart),
        ("multipart map key", "POST", "/query", form(json.dumps({lt: ["variables.f"]}), ""), multipart),
        ("content type", "POST", "/query", js({"query": "{__typename}"}), {"Content-Type": "text/" + "<" * 8000}),
    ]


def attack_echo_shapes(t, a):
    shapes = echo_shapes(MIB)
    worst, failed = (0, ""), []
    for title, method, path, body, headers in shapes:
        status, answer = t.request(method, path, body, headers, timeout=60)
        if status is None:
            failed.append(f"{title}: {answer.decode(errors='replace')[:40]}")
            continue
        worst = max(worst, (len(answer), title))
        if len(answer) > ECHO_BOUND:
            failed.append(f"{title}: {len(answer)} B")
    verdict = "NOT contained: " + "; ".join(failed) if failed else "contained"
    return f"{verdict}: {len(shapes)} shapes of 1 MiB, largest answer {worst[0]} B ({worst[1]})"


def attack_echo_bodies(t, a):
    n, size = (4, 10 * MIB) if a.quick else (8, 10 * MIB)
    body = b"\x01" * size
    raw = head("POST", "/query", t.host, f"Content-Type: application/json\r\nContent-Length: {size}\r\n") + body

    async def one():
        try:
            reader, writer = await asyncio.open_connection(t.host, t.port)
        except OSError as e:
            return type(e).__name__, 0
        try:
            writer.write(raw)
            await writer.drain()
            status = await read_answer(reader, 60)
            length = 0
            while True:
                line = await asyncio.wait_for(reader.readline(), 60)
                if line in (b"\r\n", b""):
                    break
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            await asyncio.wait_for(reader.readexactly(length), 60)
            return status, length
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError) as e:
            return type(e).__name__, 0
        finally:
            writer.close()

    async def run():
        return await asyncio.gather(*(one() for _ in range(n)))

    results = asyncio.run(run())
    largest = max(length for _, length in results)
    verdict = "contained" if largest <= ECHO_BOUND else "NOT contained"
    return f"{verdict}: {n} x {size // MIB} MiB: {count_statuses([s for s, _ in results])}, largest answer {largest} B"


def ws_frame(payload, opcode=0x1):
    """A masked client frame (the mask is zero: the payload goes as it is)."""
    n = len(payload)
    size = bytes([0x80 | n]) if n < 126 else (bytes([0xFE]) + n.to_bytes(2, "big") if n < 65536
                                               else bytes([0xFF]) + n.to_bytes(8, "big"))
    return bytes([0x80 | opcode]) + size + b"\0\0\0\0" + payload


def ws_read_frame(sock):
    """(opcode, payload) of the next server frame, or None when the connection ends."""
    def exact(k):
        data = b""
        while len(data) < k:
            chunk = sock.recv(k - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data
    try:
        b0, b1 = exact(2)
        n = b1 & 0x7F
        if n == 126:
            n = int.from_bytes(exact(2), "big")
        elif n == 127:
            n = int.from_bytes(exact(8), "big")
        return b0 & 0x0F, exact(n)
    except (OSError, ConnectionError):
        return None


def ws_connect(t, protocol, timeout=10):
    """(socket after the upgrade, None), or (None, why) when the upgrade was refused."""
    s = socket.create_connection((t.host, t.port), timeout=timeout)
    s.sendall(head("GET", "/query", t.host, "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   f"Sec-WebSocket-Protocol: {protocol}\r\n"))
    reply = b""
    # Byte by byte up to the blank line: what follows it is the first frame.
    while not reply.endswith(b"\r\n\r\n"):
        chunk = s.recv(1)
        if not chunk:
            break
        reply += chunk
    if not reply.startswith(b"HTTP/1.1 101"):
        s.close()
        return None, "no websocket upgrade: " + reply[:40].decode(errors="replace")
    return s, None


def send_in_background(sock, data):
    """Sends data on a thread of its own, so that reading goes on meanwhile; join() the thread."""
    def run():
        try:
            sock.sendall(data)
        except OSError:
            pass
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


def close_text(frame):
    """How a connection ended, from the frame read last (None: without a close frame)."""
    if frame is None:
        return "ended without a close frame"
    payload = frame[1]
    if len(payload) < 2:
        return "close without code"
    return f"close {int.from_bytes(payload[:2], 'big')} {payload[2:].decode(errors='replace')!r}"


def attack_echo_websocket(t, a):
    """graphql-transport-ws operations whose id or query would be repeated in every answer."""
    big = 1 << 19  # within the server's default largest message
    shapes = [
        ("long id", json.dumps({"type": "subscribe", "id": "<" * big, "payload": {"query": "{__typename}"}})),
        ("bad token", json.dumps({"type": "subscribe", "id": "1", "payload": {"query": "{ \"" + "<" * big + "\" }"}})),
        ("operation name", json.dumps({"type": "subscribe", "id": "2",
                                       "payload": {"query": "{__typename}", "operationName": "<" * big}})),
    ]
    worst, notes = 0, []
    for title, message in shapes:
        s, refused = ws_connect(t, "graphql-transport-ws")
        if refused:
            return "attack failed: " + refused
        with s:
            s.sendall(ws_frame(b'{"type":"connection_init"}'))
            ws_read_frame(s)  # connection_ack
            s.sendall(ws_frame(message.encode()))
            answered = 0
            while True:
                frame = ws_read_frame(s)
                if frame is None:
                    break
                opcode, payload = frame
                answered += len(payload)
                if opcode == 0x8 or b'"type":"complete"' in payload:
                    break
            worst = max(worst, answered)
            notes.append(f"{title} {answered} B")
    verdict = "contained" if worst <= 2 * ECHO_BOUND else "NOT contained"
    return f"{verdict}: {', '.join(notes)} for 512 KiB sent"


def attack_ws_flood(t, a):
    """10,000 subscribe messages in one write, left unread for a while: the server must answer
    every one (reading pauses while answers wait) or close with a code, never reset."""
    n = 10000
    s, refused = ws_connect(t, "graphql-transport-ws", timeout=a.hold + 30)
    if refused:
        return "attack failed: " + refused
    with s:
        s.sendall(ws_frame(b'{"type":"connection_init"}'))
        ws_read_frame(s)  # connection_ack
        flood = b"".join(ws_frame(json.dumps({"id": str(i), "type": "subscribe",
                                              "payload": {"query": "{ __typename }"}}).encode()) for i in range(n))
        writer = send_in_background(s, flood)
        time.sleep(a.hold)
        nexts = completes = 0
        ended = None
        while nexts + completes < 2 * n:
            frame = ws_read_frame(s)
            if frame is None or frame[0] == 0x8:
                ended = close_text(frame)
                break
            if b'"type":"next"' in frame[1]:
                nexts += 1
            elif b'"type":"complete"' in frame[1]:
                completes += 1
        writer.join(5)
    contained = (nexts == completes == n) or (ended or "").startswith("close 10")
    verdict = "contained" if contained else "NOT contained"
    return (f"{verdict}: {n} subscribe in one write, unread {a.hold}s: {nexts} next, {completes} complete"
            f"{'; ' + ended if ended else ''}")


def attack_ws_duplicate_ids(t, a):
    """Subscribe messages that reuse a running operation's id: graphql-transport-ws closes with 4409."""
    n = 10000
    field = ('queryCheckDistance(M_StaffID: "S001", M_CompanyID: "C001", CurrentLatitude: "-6.175392", '
             'CurrentLongitude: "106.827153") { status }')
    message = json.dumps({"id": "dup", "type": "subscribe", "payload": {"query": "{ " + field + " }"}}).encode()
    s, refused = ws_connect(t, "graphql-transport-ws")
    if refused:
        return "attack failed: " + refused
    with s:
        s.sendall(ws_frame(b'{"type":"connection_init"}'))
        ws_read_frame(s)  # connection_ack
        writer = send_in_background(s, b"".join(ws_frame(message) for _ in range(n)))
        frame = ws_read_frame(s)
        while frame is not None and frame[0] != 0x8:
            frame = ws_read_frame(s)
        writer.join(5)
    ended = close_text(frame)
    verdict = "contained" if ended == "close 4409 'Subscriber for dup already exists'" else "NOT contained"
    return f"{verdict}: {n} subscribe with one id: {ended}"


ATTACKS = [
    ("big-header", "65,535-byte header value", attack_big_header),
    ("huge-bearer", "huge Bearer header", attack_huge_bearer),
    ("query-cache", "distinct 10 MB valid queries", attack_query_cache),
    ("big-bodies", "concurrent 60 MiB JSON bodies", attack_big_bodies),
    ("stalled-bodies", "stall after 50 of 60 MiB", attack_stalled_bodies),
    ("unread-answers", "never read 26 MB answers", attack_unread_answers),
    ("idle", "idle connections", attack_idle_connections),
    ("slowloris", "slowloris (1 byte/10 s)", attack_slowloris),
    ("empty-secret", "empty secretkey forging", attack_empty_secret),
    ("expired-clockin", "expired token clock-in", attack_expired_clockin),
    ("symlink", "symlink out of photo folder", attack_symlink),
    ("aliases", "10,000 queryCheckDistance aliases", attack_aliases),
    ("multipart", "multipart over 32 MiB", attack_multipart),
    ("nonnumeric-exp", "non-numeric tokenExpiration", attack_nonnumeric_expiration),
    ("smuggling", "ambiguous framing hiding a request", attack_smuggling),
    ("early-answer-resets", "60 MiB bodies sent whole before reading", attack_early_answer_resets),
    ("unread-answers-burst", "40 unread 26 MB answers at once", attack_unread_answers_burst),
    ("throttle-variants", "login e-mail spellings vs loginRatePerEmail", attack_throttle_variants),
    ("forwarded-for", "forged X-Forwarded-For vs loginRatePerAddress", attack_forwarded_for),
    ("photo-walk", "walking a day of photo names", attack_photo_walk),
    ("echo-shapes", "1 MiB quoted into error messages", attack_echo_shapes),
    ("echo-bodies", "concurrent 10 MiB control-byte bodies", attack_echo_bodies),
    ("echo-websocket", "websocket ids and queries echoed", attack_echo_websocket),
    ("ws-flood", "websocket operation flood", attack_ws_flood),
    ("ws-duplicate-ids", "websocket duplicate operation ids", attack_ws_duplicate_ids),
]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8080)
    p.add_argument("--pid", type=int, help="the server's process id, for its resident memory")
    p.add_argument("--photo-folder", help="the folder behind /img/clockin/ (clockInFolder)")
    p.add_argument("--config", help="the server's config.yaml (changed for a moment, then restored)")
    p.add_argument("--server-log", help="the server's standard error, to see refused tokens")
    p.add_argument("--email", default="budi.santoso@example.com", help="a staff member who can log in")
    p.add_argument("--google-id", default="104593812345678901234")
    p.add_argument("--quick", action="store_true", help="fewer clients and shorter holds")
    p.add_argument("--hold", type=int, help="seconds to hold stalled, unread and idle clients")
    p.add_argument("--cache-queries", type=int, help="how many distinct 10 MB queries (300; quick 30)")
    p.add_argument("--slowloris-seconds", type=int, help="how long the slowloris clients drip")
    p.add_argument("--only", help="comma-separated attack names: " + ",".join(n for n, _, _ in ATTACKS))
    a = p.parse_args()
    a.hold = a.hold if a.hold is not None else (3 if a.quick else 15)
    a.slowloris_seconds = a.slowloris_seconds if a.slowloris_seconds is not None else (12 if a.quick else 35)
    a.cache_queries = a.cache_queries if a.cache_queries is not None else (30 if a.quick else 300)
    chosen = set(a.only.split(",")) if a.only else None
    t = Target(a.host, a.port)
    if not t.serving():
        sys.exit(f"attack: no answer to {{ __typename }} on {a.host}:{a.port}")

    rows = []
    for name, title, fn in ATTACKS:
        if chosen and name not in chosen:
            continue
        print(f"... {name}", file=sys.stderr, flush=True)
        with Sampler(a.pid) as mem:
            try:
                answer = fn(t, a)
            except Exception as e:  # a broken attack is a row, not the end of the run
                answer = f"attack failed: {type(e).__name__}: {e}"
        serving = t.serving()
        after = rss_mib(a.pid)
        rows.append((title, answer, f"{fmt_mib(mem.before)}/{fmt_mib(mem.peak)}/{fmt_mib(after)}",
                     "yes" if serving else "NO"))
        if not serving and rss_mib(a.pid) is None and a.pid:
            rows.append(("(server)", "process is gone; later attacks not run", "-", "NO"))
            break

    header = ("attack", "answer", "RSS MiB before/peak/after", "still serving")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(4)]
    line = lambda r: " | ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
    print(line(header))
    print("-+-".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


if __name__ == "__main__":
    main()
