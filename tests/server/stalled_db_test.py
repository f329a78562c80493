#!/usr/bin/env python3
"""The server over a database that stops answering (SIGSTOP): 10,000 distance checks in flight at
once, each on its own connection, must all be answered (an error answer counts) within the
database time-outs plus a margin, on fewer than 64 threads and under 512 MiB resident; after
SIGCONT a distance check must succeed again within a second.

    stalled_db_test.py SERVER_BINARY SOURCE_DIR

Starts its own MariaDB (scripts/mariadb.sh) with the schema and the demo data, so it needs no
TEST_DB_* settings.
"""
import asyncio
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REQUESTS = 10_000
MAX_THREADS = 64
MAX_RSS_MIB = 512
RECOVERY_S = 1.0
# The database settings written for the server. A stalled request meets at most, in turn: the
# wait in line for a connection (the pool's 5 s, no setting), a statement on a kept connection
# (DBreadTimeout, DBwriteTimeout) and the connect of a fresh one (DBconnectTimeout).
DB_TIMEOUT_S = 2
QUEUE_S = 5
DB_SETTINGS = {
    "DBconnectTimeout": DB_TIMEOUT_S,
    "DBreadTimeout": DB_TIMEOUT_S,
    "DBwriteTimeout": DB_TIMEOUT_S,
    "DBmaxOpen": 4,  # connections per event loop: most requests wait in line
    "DBmaxIdle": 4,
}
ANSWER_LIMIT_S = QUEUE_S + 2 * DB_TIMEOUT_S + 3  # plus a margin for 10,000 at once
GIVE_UP_S = ANSWER_LIMIT_S + 10       # a request still unanswered then counts as never answered

DISTANCE = json.dumps({"query": '{ queryCheckDistance(M_StaffID: "S001", M_CompanyID: "C001", '
                       'CurrentLatitude: "-6.175392", CurrentLongitude: "106.827153") '
                       '{ status message max_distance current_distance } }'}).encode()


def request_bytes(port):
    return (b"POST /query HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % (port, len(DISTANCE))) + DISTANCE


async def read_response(reader):
    """(status, body) of one HTTP/1.1 response with a Content-Length or chunked body."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    if "content-length" in headers:
        body = await reader.readexactly(int(headers["content-length"]))
    elif headers.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
            chunk = await reader.readexactly(size + 2)
            if size == 0:
                break
            body += chunk[:-2]
    else:
        body = b""
    return status, body


async def one_request(port, connecting, start_gate, stats):
    try:
        async with connecting:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError as e:
        stats["connect_errors"].append(str(e))
        return
    stats["connected"] += 1
    try:
        await start_gate.wait()
        writer.write(request_bytes(port))
        await writer.drain()
        sent = time.monotonic()
        stats["in_flight"] += 1
        stats["peak_in_flight"] = max(stats["peak_in_flight"], stats["in_flight"])
        try:
            status, body = await asyncio.wait_for(read_response(reader), GIVE_UP_S)
            stats["answers"].append((time.monotonic() - sent, status, body[:200]))
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, ConnectionError, ValueError) as e:
            stats["unanswered"].append(f"{type(e).__name__} after {time.monotonic() - sent:.1f} s")
        finally:
            stats["in_flight"] -= 1
    finally:
        writer.close()


def threads_of(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def thread_names(pid):
    names = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        names[name] = names.get(name, 0) + 1
    return names


async def watch(pid, stats, stop):
    while not stop.is_set():
        count = threads_of(pid)
        if count > stats["max_threads"]:
            stats["max_threads"], stats["thread_names"] = count, thread_names(pid)
        stats["max_rss"] = max(stats["max_rss"], rss_mib(pid))
        await asyncio.sleep(0.02)


async def flood(port, pid):
    stats = {"answers": [], "unanswered": [], "connect_errors": [], "connected": 0, "in_flight": 0,
             "peak_in_flight": 0, "max_threads": 0, "thread_names": {}, "max_rss": 0.0}
    stop = asyncio.Event()
    watcher = asyncio.create_task(watch(pid, stats, stop))
    gate = asyncio.Event()
    # Connections first (a few hundred at a time, within the listen backlog), then every request
    # at once, so that all of them are in flight together.
    connecting = asyncio.Semaphore(500)
    tasks = [asyncio.create_task(one_request(port, connecting, gate, stats)) for _ in range(REQUESTS)]
    deadline = time.monotonic() + 30
    while stats["connected"] + len(stats["connect_errors"]) < REQUESTS and time.monotonic() < deadline:
        await asyncio.sleep(0.02)
    gate.set()
    await asyncio.gather(*tasks)
    stop.set()
    await watcher
    return stats


def post(port, timeout):
    """(status, parsed body) of one distance check over a fresh connection."""
    async def go():
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        try:
            writer.write(request_bytes(port))
            await writer.drain()
            return await read_response(reader)
        finally:
            writer.close()
    status, body = asyncio.run(asyncio.wait_for(go(), timeout))
    return status, json.loads(body or b"null")


def distance_ok(answer):
    status, body = answer
    return status == 200 and isinstance(body, dict) and not body.get("errors") and \
        (body.get("data") or {}).get("queryCheckDistance", {}).get("status") is not None


def free_port(src):
    return int(subprocess.check_output([f"{src}/scripts/free-port.sh"]).strip())


def wait_port(port, seconds):
    import socket
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    server_bin, src = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < REQUESTS + 1000:
        print(f"SKIP: the descriptor limit {hard} is below {REQUESTS + 1000}")
        return 0
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    work = tempfile.mkdtemp(prefix="stalled-db-test.")
    db_dir = os.path.join(work, "db")
    server = None
    db_pid = None
    failures = []
    try:
        db_port = free_port(src)
        subprocess.run([f"{src}/scripts/mariadb.sh", "start", db_dir, str(db_port)], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(db_dir, "pid")) as f:
            db_pid = int(f.read().strip())
        client = ["mariadb", "--no-defaults", "-S", os.path.join(db_dir, "sock"), "-uroot"]
        subprocess.run(client + ["-e", "CREATE DATABASE absensi"], check=True)
        for name in ("schema.sql", "seed.sql"):
            with open(os.path.join(src, "db", name), "rb") as f:
                subprocess.run(client + ["absensi"], stdin=f, check=True)

        run = os.path.join(work, "run")
        os.makedirs(run)
        settings = {"DBuser": "test", "DBpass": "test", "DBhost": "127.0.0.1", "DBport": str(db_port),
                    "DBname": "absensi", "secretkey": "stalled-db-test", "logSQL": "false", **DB_SETTINGS}
        with open(os.path.join(run, "config.yaml"), "w") as f:
            for k, v in settings.items():
                f.write(f'{k}: "{v}"\n')
        port = free_port(src)
        log = open(os.path.join(work, "server.log"), "wb")
        env = {k: v for k, v in os.environ.items() if not k.startswith("DB")}
        env["PORT"] = str(port)
        server = subprocess.Popen([server_bin], cwd=run, env=env, stdout=log, stderr=subprocess.STDOUT)
        if not wait_port(port, 15):
            failures.append("the server did not start")
            return 1
        if not distance_ok(post(port, 10)):
            failures.append(f"no distance check before the stall: {post(port, 10)}")
            return 1

        os.kill(db_pid, signal.SIGSTOP)
        began = time.monotonic()
        stats = asyncio.run(flood(port, server.pid))
        flood_s = time.monotonic() - began
        answers = stats["answers"]
        slowest = max((a[0] for a in answers), default=0.0)
        statuses = {}
        for _, status, _ in answers:
            statuses[status] = statuses.get(status, 0) + 1
        print(f"{len(answers)} answered of {REQUESTS} in {flood_s:.1f} s; peak {stats['peak_in_flight']} "
              f"in flight; slowest answer {slowest:.2f} s (limit {ANSWER_LIMIT_S} s); statuses {statuses}; "
              f"at most {stats['max_threads']} threads, {stats['max_rss']:.0f} MiB resident")
        if stats["connect_errors"]:
            failures.append(f"{len(stats['connect_errors'])} connects failed, e.g. {stats['connect_errors'][0]}")
        if stats["unanswered"]:
            failures.append(f"{len(stats['unanswered'])} requests unanswered, e.g. {stats['unanswered'][0]}")
        late = [a for a in answers if a[0] > ANSWER_LIMIT_S]
        if late:
            failures.append(f"{len(late)} answers later than {ANSWER_LIMIT_S} s (slowest {slowest:.1f} s)")
        if stats["max_threads"] >= MAX_THREADS:
            failures.append(f"{stats['max_threads']} threads in the server, want fewer than {MAX_THREADS}: "
                            f"{stats['thread_names']}")
        if stats["max_rss"] >= MAX_RSS_MIB:
            failures.append(f"{stats['max_rss']:.0f} MiB resident, want under {MAX_RSS_MIB}")
        succeeded = [a for a in answers if a[1] == 200 and b'"errors"' not in a[2]]
        if succeeded:
            failures.append(f"{len(succeeded)} answers without an error from a stopped database: {succeeded[0]}")

        os.kill(db_pid, signal.SIGCONT)
        resumed = time.monotonic()
        last = None
        while time.monotonic() - resumed < RECOVERY_S:
            try:
                last = post(port, max(0.05, RECOVERY_S - (time.monotonic() - resumed)))
                if distance_ok(last):
                    break
            except (asyncio.TimeoutError, OSError, ValueError) as e:
                last = repr(e)
            time.sleep(0.02)
        took = time.monotonic() - resumed
        if last is None or not isinstance(last, tuple) or not distance_ok(last) or took > RECOVERY_S:
            failures.append(f"no distance check within {RECOVERY_S} s of SIGCONT (last: {str(last)[:300]})")
        else:
            print(f"a distance check succeeded {took:.2f} s after SIGCONT")
        if server.poll() is not None:
            failures.append(f"the server ended with status {server.returncode}")
        return 1 if failures else 0
    finally:
        if db_pid is not None:
            try:
                os.kill(db_pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        if server is not None and server.poll() is None:
            server.kill()
            server.wait()
        for f in failures:
            print("FAIL:", f)
        if failures and os.path.exists(os.path.join(work, "server.log")):
            with open(os.path.join(work, "server.log"), "rb") as f:
                tail = f.read()[-3000:].decode("utf-8", "replace")
            print("server log (end):\n" + tail)
        subprocess.run([f"{src}/scripts/mariadb.sh", "stop", db_dir], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
        if not failures:
            print("ok")


if __name__ == "__main__":
    sys.exit(main())
