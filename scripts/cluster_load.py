#!/usr/bin/env python3
"""Failure drills under load for a cluster started by scripts/cluster.sh.

Many clients log in and clock in (every fourth with a selfie) through the public address, each
clock-in with an Idempotency-Key of its own; a clock-in that gets no answer, or an error, is sent
again as it was, key and all, until it is acknowledged.
While they run, each drill strikes the host of the database writer:
  kill    SIGKILL to every process of the host, then scripts/cluster.sh up starts them again
  cut     the host's link down (its processes keep running), then up again (hosts layout only)
  freeze  SIGSTOP to the writer node for 10 s, then SIGCONT
After each drill every acknowledged clock-in must have exactly its row (none lost, no duplicate), every stored selfie must be
served through the public address on the first request (with the object store each replica has a
photo folder of its own, so only the store serves them all), and the struck node must hold every
acknowledged row. Prints per drill the acknowledged clock-ins, the lost ones, the duplicate rows, the longest time without a
successful answer and the time until the host rejoined. --soak S then keeps the load on for S seconds,
in which the group must keep its view and no proxy may mark a node or replica down (no false
suspicion under load).

  scripts/cluster_load.py DIR [--build BUILD_DIR] [--clients N] [--drills kill,cut,freeze] [--soak SECONDS]
"""
import argparse
import base64
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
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
    """What the clients saw, shared by their threads under one lock (cheap next to a request)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.ok_times = []
        self.failures = 0
        self.acked = {}  # distance marker -> (staff, photo bytes or None, time acknowledged)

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

    def next_clock_in(self):
        self.seq += 1
        marker = "%d%05d%06d" % (9, self.index, self.seq)
        photo = None
        variables = {"s": self.staff, "d": marker, "p": None, "selfie": "FALSE"}
        if self.seq % 4 == 0:
            photo = JPEG[:2] + b"\xff\xfe\x00\x0e" + marker.encode()[:12].ljust(12, b"0") + JPEG[2:]
            variables["p"] = "data:image/jpeg;base64," + base64.b64encode(photo).decode() + ","
            variables["selfie"] = "TRUE"
        return marker, photo, variables, str(uuid.uuid4())

    def run(self):
        pending = None  # the clock-in not yet acknowledged: sent again as it is, with its key
        while not self.stop.is_set():
            if self.token is None:
                if self.login():
                    self.stats.ok(time.monotonic())
                else:
                    self.stats.fail()
                    time.sleep(0.05)
                continue
            if pending is None:
                pending = self.next_clock_in()
            marker, photo, variables, key = pending
            answer = self.post(CLOCK_IN, dict(variables, t=self.token), key)
            try:
                status = answer["data"]["mutationClockInAttendance"]["status"]
            except (TypeError, KeyError):
                status = None
            if status == "OK":
                now = time.monotonic()
                with self.stats.lock:
                    self.stats.acked[marker] = (self.staff, photo, now)
                self.stats.ok(now)
                pending = None
            else:
                self.stats.fail()
                # A failure may be a token that no longer matches: log in again before retrying.
                if answer is not None and answer.get("data") is not None:
                    self.token = None
                time.sleep(0.05)


def sql(env, statement):
    out = subprocess.run(
        ["mariadb", "--no-defaults", "-h", env["DB_HOST"], "-P", env["DB_PORT"], "-u", env["DB_USER"],
         "-p" + env["DB_PASS"], env["DB_NAME"], "-N", "-B", "-e", statement],
        check=True, capture_output=True, text=True, timeout=60)
    return [line.split("\t") for line in out.stdout.splitlines()]


def pid_of(folder, name):
    with open(os.path.join(folder, "pids", name + ".pid")) as f:
        return int(f.read().strip())


def node_sql(folder, n, statement, timeout=2):
    """Rows of a statement on node n itself, over its socket; None when it does not answer in time."""
    try:
        out = subprocess.run(
            ["mariadb", "--no-defaults", "-S", os.path.join(folder, "db%d" % n, "sock"), "-uroot", "-N", "-B",
             "-e", statement], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if out.returncode != 0:
        return None
    return [line.split("\t") for line in out.stdout.splitlines()]


def node_status(folder, n):
    """State, group size and group view (wsrep_cluster_conf_id) of node n."""
    rows = node_sql(folder, n, "SHOW STATUS WHERE Variable_name IN"
                               " ('wsrep_local_state_comment', 'wsrep_cluster_size', 'wsrep_cluster_conf_id')")
    return dict(r for r in rows if len(r) == 2) if rows else {}


def app_up(env, n):
    """Whether the public proxy has replica n up."""
    try:
        with urllib.request.urlopen(env["STATS_URL"] + ";csv", timeout=2) as resp:
            lines = resp.read().decode().splitlines()
    except OSError:
        return False
    head = lines[0].lstrip("# ").split(",")
    for line in lines[1:]:
        row = dict(zip(head, line.split(",")))
        if row.get("pxname") == "apps" and row.get("svname") == "app%d" % n:
            return row.get("status") == "UP"
    return False


def group_view(folder, n):
    """The view number a healthy node other than n is in."""
    for other in (1, 2, 3):
        if other != n:
            conf = node_status(folder, other).get("wsrep_cluster_conf_id")
            if conf:
                return int(conf)
    return None


def wait_rejoined(folder, env, n, view_before, limit=120):
    """Whether node n is synced again, in a 3-node view at least two past view_before (it was
    dropped and taken back: a node that was frozen still believes in the old view when it wakes),
    and replica n is up in the public proxy."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        st = node_status(folder, n)
        view = group_view(folder, n)
        if (st.get("wsrep_local_state_comment") == "Synced" and st.get("wsrep_cluster_size") == "3"
                and view is not None and st.get("wsrep_cluster_conf_id") == str(view)
                and view >= view_before + 2 and app_up(env, n)):
            return True
        time.sleep(0.1)
    return False


def caught_up(folder, env, n, markers):
    """How many of the given acknowledged clock-ins node n lacks (read causally, after it applied
    everything the group committed before the read)."""
    have = node_sql(folder, n, "SET SESSION wsrep_sync_wait = 1; SELECT T_TransactionCurrentDistance FROM %s"
                               ".t_transaction WHERE T_TransactionCurrentDistance LIKE '9%%'" % env["DB_NAME"],
                    timeout=60)
    if have is None:
        return len(markers)
    have = {r[0] for r in have}
    return sum(1 for m in markers if m not in have)


def transfers(folder, n):
    """How many incremental (IST) and full (SST) state transfers node n received so far."""
    try:
        with open(os.path.join(folder, "logs", "db%d.log" % n), errors="replace") as f:
            text = f.read()
    except OSError:
        return 0, 0
    return text.count("WSREP: IST received"), text.count("WSREP: SST received")


def writer_host(env):
    """The host whose node takes the writes: the one the database proxies send connections to."""
    return int(sql(env, "SELECT @@wsrep_node_name")[0][0][2:])


def host_processes(env, n):
    names = ["db%d" % n, "app%d" % n]
    if env.get("HOSTS"):
        names.append("haproxy-db%d" % n)
    return names


class Drill:
    def __init__(self, name, args, env):
        self.name, self.args, self.env = name, args, env

    def strike(self, n):
        """Starts the failure on host n; returns what happened, for the log."""
        folder = self.args.dir
        if self.name == "kill":
            for name in host_processes(self.env, n):
                os.kill(pid_of(folder, name), signal.SIGKILL)
            return "kill -9 " + " ".join(host_processes(self.env, n))
        if self.name == "cut":
            link = self.env["HOST%d_LINK" % n]
            subprocess.run(["ip", "link", "set", link, "down"], check=True)
            return "ip link set %s down (host %d)" % (link, n)
        os.kill(pid_of(folder, "db%d" % n), signal.SIGSTOP)
        return "kill -STOP db%d" % n

    def heal(self, n):
        folder = self.args.dir
        if self.name == "kill":
            subprocess.run(["bash", os.path.join(os.path.dirname(__file__), "cluster.sh"), "up", folder,
                            self.args.build], check=True, stdout=subprocess.DEVNULL)
            return "cluster.sh up (host %d started again)" % n
        if self.name == "cut":
            link = self.env["HOST%d_LINK" % n]
            subprocess.run(["ip", "link", "set", link, "up"], check=True)
            return "ip link set %s up" % link
        os.kill(pid_of(folder, "db%d" % n), signal.SIGCONT)
        return "kill -CONT db%d" % n


def check(env, stats, lo, hi, begin):
    """Rows and selfies of the clock-ins acknowledged in [lo, hi): (acked, lost, duplicates, selfies, bad)."""
    with stats.lock:
        acked = {m: v for m, v in stats.acked.items() if lo <= v[2] < hi}
    counts = {}
    files = {}
    for marker, name, month in sql(env, "SELECT T_TransactionCurrentDistance, T_TransactionFileName,"
                                        " DATE_FORMAT(T_TransactionDate, '%Y%m') FROM t_transaction"
                                        " WHERE T_TransactionCurrentDistance LIKE '9%'"):
        counts[marker] = counts.get(marker, 0) + 1
        files[marker] = (name, month)
    lost = sum(1 for m in acked if m not in counts)
    duplicates = sum(counts[m] - 1 for m in acked if counts.get(m, 0) > 1)
    u = urllib.parse.urlparse(env["URL"])
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
    photos = bad = 0
    for marker, (_, photo, when) in acked.items():
        if photo is None or marker not in files:
            continue
        photos += 1
        name, month = files[marker]
        try:
            conn.request("GET", "/img/clockin/%s/%s" % (month, name))
            resp = conn.getresponse()
            body = resp.read()
            ok = body == photo
            why = "%d, %d bytes" % (resp.status, len(body))
        except (OSError, http.client.HTTPException) as e:
            conn.close()
            conn = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
            ok, why = False, str(e)
        if not ok:
            bad += 1
            if bad <= 3:
                print("  selfie of clock-in %s (acknowledged at t=%.1fs) not served: %s (%s)" % (
                    marker, when - begin, name, why), flush=True)
    return len(acked), lost, duplicates, photos, bad


def longest_gap(stats, lo, hi):
    """The longest time without a successful answer in [lo, hi), and when it began."""
    with stats.lock:
        times = sorted(t for t in stats.ok_times if lo <= t < hi)
    edges = [lo] + times + [hi]
    return max((b - a, a) for a, b in zip(edges, edges[1:]))


def proxy_downs(folder):
    """How often each proxy has marked each server down so far: {"proxy/server": count}."""
    counts = {}
    for name in sorted(os.listdir(folder)):
        if not (name.startswith("haproxy-") and name.endswith(".sock")):
            continue
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(2)
                s.connect(os.path.join(folder, name))
                s.sendall(b"show stat\n")
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
        except OSError:
            continue
        lines = data.decode().splitlines()
        head = lines[0].lstrip("# ").split(",")
        for line in lines[1:]:
            row = dict(zip(head, line.split(",")))
            if row.get("svname") not in (None, "FRONTEND", "BACKEND") and row.get("chkdown"):
                counts["%s/%s" % (name[:-5], row["svname"])] = int(row["chkdown"])
    return counts


def soak_start(folder, env):
    return group_view(folder, 0), proxy_downs(folder), time.monotonic()


def soak_end(folder, env, start, stats):
    """(view changes, servers marked down, longest gap) since soak_start."""
    view, downs, lo = start
    now_downs = proxy_downs(folder)
    marked = ["%s x%d" % (k, v - downs.get(k, 0)) for k, v in sorted(now_downs.items()) if v > downs.get(k, 0)]
    return group_view(folder, 0) - view, marked, longest_gap(stats, lo, time.monotonic())[0]


# Longest time without a successful answer allowed per drill (seconds).
GAP_LIMIT = {"kill": 3.0, "cut": 5.0, "freeze": 3.0}
# How long each failure lasts before it is healed (seconds).
OUTAGE = {"kill": 8.0, "cut": 8.0, "freeze": 10.0}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    ap.add_argument("--clients", type=int, default=32)
    ap.add_argument("--drills", default=None, help="comma-separated, of kill, cut, freeze")
    ap.add_argument("--settle", type=float, default=4, help="seconds of plain load before and after each drill")
    ap.add_argument("--soak", type=float, default=0,
                    help="seconds of plain load after the drills, in which no view may change and no proxy mark"
                         " a node or replica down")
    args = ap.parse_args()
    env = read_env(os.path.join(args.dir, "cluster.env"))
    drills = (args.drills if args.drills is not None else "kill,cut,freeze" if env.get("HOSTS") else "kill,freeze")
    drills = [d for d in drills.split(",") if d]
    if "cut" in drills and not env.get("HOSTS"):
        ap.error("the cut drill needs the hosts layout (HOSTS=3)")

    rows = ",".join("('L%03d','N%03d','Load %03d','load%03d@example.com','C001','Y','N','g%03d')" % ((i,) * 5)
                    for i in range(args.clients))
    sql(env, "INSERT IGNORE INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffM_CompanyID,"
             " M_StaffIsActive, M_StaffIsLogin, M_StaffIDGoogleSignIn) VALUES " + rows)

    stats, stop = Stats(), threading.Event()
    clients = [Client(i, env["URL"], stats, stop) for i in range(args.clients)]
    begin = time.monotonic()
    for c in clients:
        c.start()
    stamp = lambda: "t=%6.1fs" % (time.monotonic() - begin)
    results = []
    passed = True
    try:
        for name in drills:
            drill = Drill(name, args, env)
            lo = time.monotonic()
            time.sleep(args.settle)
            n = writer_host(env)
            view_before = group_view(args.dir, 0)
            ist_before, sst_before = transfers(args.dir, n)
            struck = time.monotonic()
            print("%s  %s: %s" % (stamp(), name, drill.strike(n)), flush=True)
            time.sleep(OUTAGE[name])
            healing = time.monotonic()
            print("%s  %s: %s" % (stamp(), name, drill.heal(n)), flush=True)
            rejoin = None
            if wait_rejoined(args.dir, env, n, view_before):
                rejoin = time.monotonic() - healing
            ist, sst = transfers(args.dir, n)
            how = "IST" if ist > ist_before else "SST" if sst > sst_before else "no transfer"
            print("%s  %s: host %d %s (%s)" % (stamp(), name, n, "rejoined" if rejoin is not None else "did not rejoin",
                                              how), flush=True)
            time.sleep(args.settle)
            hi = time.monotonic()
            with stats.lock:
                markers = [m for m, v in stats.acked.items() if v[2] < hi]
            behind = caught_up(args.dir, env, n, markers)
            results.append((name, lo, struck, healing, hi, rejoin, how, behind))
        if args.soak > 0:
            soak = soak_start(args.dir, env)
            time.sleep(args.soak)
            soak = soak_end(args.dir, env, soak, stats)
    finally:
        stop.set()
        for c in clients:
            c.join(timeout=40)

    # The longest gap is timed from the strike, or from the heal (+h) when it began after it.
    print("%-7s %12s %5s %10s %20s %16s %12s %12s" % (
        "drill", "acknowledged", "lost", "duplicates", "longest gap (from)", "time to rejoin", "rows behind",
        "selfies"))
    for name, lo, struck, healing, hi, rejoin, how, behind in results:
        acked, lost, dups, photos, bad = check(env, stats, lo, hi, begin)
        gap, gap_from = longest_gap(stats, lo, hi)
        when = "+h%.1f s" % (gap_from - healing) if gap_from >= healing else "+%.1f s" % (gap_from - struck)
        ok = (acked > 0 and lost == 0 and dups == 0 and bad == 0 and gap <= GAP_LIMIT[name]
              and rejoin is not None and behind == 0)
        passed = passed and ok
        print("%-7s %12d %5d %10d %20s %16s %12d %12s  %s" % (
            name, acked, lost, dups, "%.2f s (%s)" % (gap, when),
            "%.1f s, %s" % (rejoin, how) if rejoin is not None else "never",
            behind, "%d/%d" % (photos - bad, photos),
            "ok" if ok else "FAILED (the longest gap allowed is %.0f s)" % GAP_LIMIT[name]))
    if args.soak > 0:
        views, downs, gap = soak
        ok = views == 0 and not downs
        passed = passed and ok
        print("soak %.0f s: view changes %d, marked down by a proxy: %s, longest gap %.2f s  %s" % (
            args.soak, views, ", ".join(downs) or "none", gap, "ok" if ok else "FAILED"))
    print("answers ok %d, failed attempts %d (retried); photo store %s" % (
        len(stats.ok_times), stats.failures, env.get("PHOTO_STORE", "folders")))
    print("cluster test: %s" % ("passed" if passed else "FAILED"))
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
