#!/usr/bin/env python3
"""Failover load for a cluster started by scripts/cluster.sh.

Many clients log in and clock in (every fourth with a selfie) through the public address, each
clock-in with an Idempotency-Key of its own, and retry a failed one with the same key. While they
run, one server replica and then the database node that takes the writes are killed with SIGKILL.
Afterwards every acknowledged clock-in must have its row, no clock-in more than one, and every
stored selfie must be served through the public address. Prints the longest time without a
successful answer and the load carried before, during and after the failures.

  scripts/cluster_load.py DIR [--clients N] [--seconds S] [--kill-app-at S] [--kill-db-at S]
"""
import argparse
import base64
import http.client
import json
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid

# A 1x1 baseline JPEG; each client adds its own comment segment so photos differ.
JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB"
    "AQEBAQEBAQEBAQEBAQEBAQH/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/EABQQAQAAAAAAAAAAAAAAAAAA"
    "AAD/2gAIAQEAAAA/AD//2Q==")

LOGIN = ("mutation($e: String!, $g: String!) { loginAttendance(email: $e, id_google_sign_in: $g)"
         " { staff_id token } }")
CLOCK_IN = ("mutation($s: String!, $d: String!, $t: String!, $p: String, $selfie: String!) {"
            " mutationClockInAttendance(T_TransactionM_StaffID: $s, T_TransactionM_CompanyID: \"C001\","
            " T_TransactionCurrentLatitude: \"-6.175392\", T_TransactionCurrentLongitude: \"106.827153\","
            " T_TransactionCurrentDistance: $d, T_TransactionSelfiePhoto: $p, token: $t, isSelfie: $selfie)"
            " { status message } }")


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                k, v = line.rstrip("\n").split("=", 1)
                env[k] = v
    return env


class Stats:
    """Successful answers by second, shared by the client threads under one lock (cheap next to a request)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.ok_times = []
        self.failures = 0
        self.acked = {}  # distance marker -> (staff, photo bytes or None)

    def ok(self, when):
        with self.lock:
            self.ok_times.append(when)

    def fail(self):
        with self.lock:
            self.failures += 1


class Client(threading.Thread):
    def __init__(self, index, url, stats, stop):
        super().__init__(daemon=True)
        self.index, self.stats, self.stop = index, stats, stop
        u = urllib.parse.urlparse(url)
        self.host, self.port = u.hostname, u.port
        self.conn = None
        self.staff = "L%03d" % index
        self.token = None
        self.seq = 0
        self.pending = None  # (marker, photo, variables, key) of the clock-in not yet acknowledged

    def post(self, query, variables, key=None):
        body = json.dumps({"query": query, "variables": variables})
        headers = {"Content-Type": "application/json"}
        if key is not None:
            headers["Idempotency-Key"] = key
        for _ in range(2):  # one fresh connection when a kept one was closed under us
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection(self.host, self.port, timeout=30)
                self.conn.request("POST", "/query", body, headers)
                resp = self.conn.getresponse()
                data = resp.read()
                if resp.status != 200:
                    return None
                return json.loads(data)
            except (OSError, http.client.HTTPException, ValueError):
                self.conn.close()
                self.conn = None
        return None

    def login(self):
        answer = self.post(LOGIN, {"e": "load%03d@example.com" % self.index, "g": "g%03d" % self.index})
        try:
            self.token = answer["data"]["loginAttendance"]["token"]
            return True
        except (TypeError, KeyError):
            return False

    def run(self):
        while not self.stop.is_set():
            if self.token is None:
                if self.login():
                    self.stats.ok(time.monotonic())
                else:
                    self.stats.fail()
                    time.sleep(0.05)
                continue
            if self.pending is None:  # a new clock-in; a failed one is sent again as it was
                self.seq += 1
                marker = "%d%05d%06d" % (9, self.index, self.seq)
                photo = None
                variables = {"s": self.staff, "d": marker, "p": None, "selfie": "FALSE"}
                if self.seq % 4 == 0:
                    photo = JPEG[:2] + b"\xff\xfe\x00\x0e" + marker.encode()[:12].ljust(12, b"0") + JPEG[2:]
                    variables["p"] = "data:image/jpeg;base64," + base64.b64encode(photo).decode() + ","
                    variables["selfie"] = "TRUE"
                self.pending = (marker, photo, variables, str(uuid.uuid4()))
            marker, photo, variables, key = self.pending
            variables["t"] = self.token
            answer = self.post(CLOCK_IN, variables, key)
            try:
                status = answer["data"]["mutationClockInAttendance"]["status"]
            except (TypeError, KeyError):
                status = None
            if status == "OK":
                self.pending = None
                with self.stats.lock:
                    self.stats.acked[marker] = (self.staff, photo)
                self.stats.ok(time.monotonic())
            else:
                self.stats.fail()
                # A failure may be a token that no longer matches: log in again before retrying.
                if answer is not None and answer.get("data") is not None and status != "OK":
                    self.token = None
                time.sleep(0.05)


def sql(env, statement):
    out = subprocess.run(
        ["mariadb", "--no-defaults", "-h", env["DB_HOST"], "-P", env["DB_PORT"], "-u", env["DB_USER"],
         "-p" + env["DB_PASS"], env["DB_NAME"], "-N", "-B", "-e", statement],
        check=True, capture_output=True, text=True)
    return [line.split("\t") for line in out.stdout.splitlines()]


def pid_of(folder, name):
    with open(os.path.join(folder, "pids", name + ".pid")) as f:
        return int(f.read().strip())


def writer_node(folder):
    """The node haproxy sends connections to: the first node that runs (balance first)."""
    for n in (1, 2, 3):
        try:
            os.kill(pid_of(folder, "db%d" % n), 0)
            return "db%d" % n
        except (OSError, ValueError):
            continue
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--clients", type=int, default=32)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--kill-app-at", type=float, default=15)
    ap.add_argument("--kill-db-at", type=float, default=30)
    args = ap.parse_args()
    env = read_env(os.path.join(args.dir, "cluster.env"))

    rows = ",".join("('L%03d','N%03d','Load %03d','load%03d@example.com','C001','Y','N','g%03d')" % ((i,) * 5)
                    for i in range(args.clients))
    sql(env, "INSERT IGNORE INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID,"
             " M_StaffIsActive, M_StaffIsLogin, M_StaffIDGoogleSignIn) VALUES " + rows)
    before_rows = int(sql(env, "SELECT COUNT(*) FROM t_transaction")[0][0])

    stats, stop = Stats(), threading.Event()
    clients = [Client(i, env["URL"], stats, stop) for i in range(args.clients)]
    start = time.monotonic()
    for c in clients:
        c.start()
    events = []
    killed_app = killed_db = False
    while time.monotonic() - start < args.seconds:
        t = time.monotonic() - start
        if not killed_app and t >= args.kill_app_at:
            os.kill(pid_of(args.dir, "app1"), signal.SIGKILL)
            events.append((t, "kill -9 app1"))
            killed_app = True
        if not killed_db and t >= args.kill_db_at:
            node = writer_node(args.dir)
            os.kill(pid_of(args.dir, node), signal.SIGKILL)
            events.append((t, "kill -9 %s (the writer)" % node))
            killed_db = True
        time.sleep(0.05)
    stop.set()
    for c in clients:
        c.join(timeout=40)
    end = time.monotonic()

    times = sorted(stats.ok_times)
    edges = [start] + times + [end]
    gap = max(b - a for a, b in zip(edges, edges[1:]))
    first_kill = args.kill_app_at
    recovered = args.kill_db_at + 15

    def rate(lo, hi):
        n = sum(1 for x in times if lo <= x - start < hi)
        return n / max(hi - lo, 1e-9)

    for t, what in events:
        print("t=%5.1fs  %s" % (t, what))
    print("successful answers/s: before %.0f, during %.0f, after %.0f" % (
        rate(0, first_kill), rate(first_kill, recovered), rate(recovered, args.seconds)))
    print("answers ok %d, failed attempts %d (retried)" % (len(times), stats.failures))
    print("longest time without a successful answer: %.2f s (target under 20 s)" % gap)

    # Every acknowledged clock-in has its row; every stored selfie is served by the public address.
    markers = {r[0]: r for r in sql(env, "SELECT T_TransactionCurrentDistance, T_TransactionFileName,"
                                         " DATE_FORMAT(T_TransactionDate, '%Y%m') FROM t_transaction")}
    missing = [m for m in stats.acked if m not in markers]
    # A clock-in sent again after a lost answer must not have added a second row.
    duplicates = int(sql(env, "SELECT COALESCE(SUM(n - 1), 0) FROM (SELECT COUNT(*) AS n FROM t_transaction"
                              " GROUP BY T_TransactionCurrentDistance HAVING n > 1) AS d")[0][0])
    u = urllib.parse.urlparse(env["URL"])
    bad_photos = 0
    photos = 0
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
    for marker, (_, photo) in stats.acked.items():
        if photo is None or marker not in markers:
            continue
        photos += 1
        _, name, month = markers[marker]
        conn.request("GET", "/img/clockin/%s/%s" % (month, name))
        resp = conn.getresponse()
        if resp.read() != photo:
            bad_photos += 1
    print("acknowledged clock-ins %d, rows %d new, missing %d, duplicates %d; selfies %d, not served %d" % (
        len(stats.acked), int(sql(env, "SELECT COUNT(*) FROM t_transaction")[0][0]) - before_rows,
        len(missing), duplicates, photos, bad_photos))
    ok = not missing and duplicates == 0 and bad_photos == 0 and gap < 20 and len(stats.acked) > 0
    print("cluster test: %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
