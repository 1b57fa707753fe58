#!/usr/bin/python3
"""The webserver of a running tabulo under the attacks of hostile local peers, in a loop, beside a
legitimate client: idle connections by the thousand, headers sent a byte at a time, requests that
smuggle a second one (Content-Length with Transfer-Encoding), malformed requests (a bare CR, a control
byte in the target) and requests pipelined behind answers the connection gives itself. The legitimate
client asks for the start page on a new connection every 100 ms; every request must be answered.
Prints the legitimate requests' figures, what each attack met, and the program's memory (resident set)
and descriptors, once a minute and at the end.

Not part of scripts/test or scripts/bench: run by hand, e.g.
  bench/webserver_attack.py build/release/client/tabulo [seconds]   (default 600)
Exit status 0 when every legitimate request was answered, every attack was met as it should be and
the program stopped in order."""
import multiprocessing
import os
import resource
import select
import socket
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from running_tabulo import RunningTabulo  # noqa: E402

PAGE = "/client/1611053/start.htm"
IDLE = 2100  # idle connections the flood keeps open (the server closes what it must)
SLOW = 50  # connections that send their header a byte at a time
LEGIT_EVERY = 0.1
LEGIT_TIMEOUT = 10


def connect(port, timeout=LEGIT_TIMEOUT):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)


def closed_now(s):
    p = select.poll()
    p.register(s, select.POLLIN)
    if not p.poll(0):
        return False
    try:
        return s.recv(4096) == b""
    except OSError:
        return True


def read_response(s, pending=b""):
    """(status line, headers, body, rest) of one answer; None when the connection closed first."""
    data = pending
    while b"\r\n\r\n" not in data:
        piece = s.recv(65536)
        if not piece:
            return None
        data += piece
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    n = int(headers.get("content-length", "0"))
    while len(rest) < n:
        piece = s.recv(65536)
        if not piece:
            return None
        rest += piece
    return lines[0], headers, rest[:n], rest[n:]


def closes(s):
    try:
        s.settimeout(LEGIT_TIMEOUT)
        while True:
            if not s.recv(65536):
                return True
    except ConnectionResetError:
        return True
    except OSError:
        return False


# ---- attacks, each in a process of its own until the deadline -----------------------------------

def idle_flood(port, deadline, out):
    """Keeps IDLE connections open that send nothing; replaces what the server closed, and starts
    over with new ones every minute."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    opened = closed = 0
    held = []
    started = time.monotonic()
    while time.monotonic() < deadline:
        if time.monotonic() - started > 60:
            for s in held:
                s.close()
            held, started = [], time.monotonic()
        alive = []
        for s in held:
            if closed_now(s):
                closed += 1
                s.close()
            else:
                alive.append(s)
        held = alive
        while len(held) < IDLE and time.monotonic() < deadline:
            try:
                held.append(connect(port, 5))
                opened += 1
            except OSError:
                break
        time.sleep(1)
    out.put(("idle", {"opened": opened, "closed by the server": closed}))


def slow_headers(port, deadline, out):
    """SLOW connections that each send one byte of an endless header every second."""
    started = cut = 0
    conns = []
    while time.monotonic() < deadline:
        while len(conns) < SLOW:
            try:
                s = connect(port, 5)
                s.sendall(b"GET " + PAGE.encode() + b" HTTP/1.1\r\nHost: x\r\nX-Slow: ")
                conns.append((s, time.monotonic()))
                started += 1
            except OSError:
                break
        kept = []
        for s, since in conns:
            try:
                s.sendall(b"a")
                kept.append((s, since))
            except OSError:
                cut += 1
                s.close()
        conns = kept
        time.sleep(1)
    out.put(("slow headers", {"started": started, "cut off by the server": cut}))


SMUGGLED = (b"POST " + PAGE.encode() + b" HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
            b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /client/smuggled HTTP/1.1\r\nHost: x\r\n\r\n")
MALFORMED = [SMUGGLED,
             b"GET " + PAGE.encode() + b" HTTP/1.1\r\nHost: x\r\nX-A: 1\rX-B: 2\r\n\r\n",
             b"GET /client/a\x01b HTTP/1.1\r\nHost: x\r\n\r\n"]


def smuggling(port, deadline, out):
    """Requests that readers could split differently: each must get 400 and a close, nothing more."""
    sent = refused = wrong = 0
    while time.monotonic() < deadline:
        for request in MALFORMED:
            sent += 1
            try:
                s = connect(port, 5)
                s.sendall(request)
                r = read_response(s)
                if r and r[0].endswith(" 400 Bad Request") and not r[3] and closes(s):
                    refused += 1
                else:
                    wrong += 1
                s.close()
            except OSError:
                wrong += 1
        time.sleep(0.05)
    out.put(("smuggling and malformed", {"sent": sent, "refused (400, closed)": refused, "otherwise": wrong}))


PIPELINE = [(b"HEAD " + PAGE.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n", " 501 "),
            (b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", " 400 "),
            (b"GET " + PAGE.encode() + b" HTTP/1.2\r\nHost: x\r\n\r\n", " 505 "),
            (b"GET " + PAGE.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n", " 200 ")]


def pipelining(port, deadline, out):
    """All of PIPELINE in one segment: every answer must come, in order."""
    sent = whole = broken = 0
    while time.monotonic() < deadline:
        sent += 1
        try:
            s = connect(port, 5)
            s.sendall(b"".join(r for r, _ in PIPELINE))
            rest, ok = b"", True
            for _, status in PIPELINE:
                r = read_response(s, rest)
                if not r or status not in r[0] + " ":
                    ok = False
                    break
                rest = r[3]
            whole += ok
            broken += not ok
            s.close()
        except OSError:
            broken += 1
        time.sleep(0.05)
    out.put(("pipelining", {"sent": sent, "answered whole, in order": whole, "otherwise": broken}))


# ---- the legitimate client and the program's figures ---------------------------------------------

def legit(port):
    """One GET of the start page on a new connection: seconds to its whole answer, None when none came."""
    begin = time.monotonic()
    try:
        with connect(port) as s:
            s.sendall(b"GET " + PAGE.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            r = read_response(s)
    except OSError:
        return None
    return time.monotonic() - begin if r and r[0].endswith(" 200 OK") else None


def program_figures(pid):
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return rss, len(os.listdir("/proc/%d/fd" % pid))


def main():
    tabulo = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 600
    data = tempfile.mkdtemp(prefix="tabulo-attack-")
    program = RunningTabulo(tabulo, data, "attack-test-password")
    if not program.serving():
        print("tabulo did not start")
        return 1
    port = program.http
    if legit(port) is None:
        print("the start page %s is not served" % PAGE)
        program.stop()
        return 1
    rss0, fds0 = program_figures(program.process.pid)
    print("tabulo pid %d, http %d: %d kB resident, %d descriptors before the attacks" % (
        program.process.pid, port, rss0, fds0), flush=True)

    deadline = time.monotonic() + seconds
    out = multiprocessing.Queue()
    attackers = [multiprocessing.Process(target=f, args=(port, deadline, out))
                 for f in (idle_flood, slow_headers, smuggling, pipelining)]
    for a in attackers:
        a.start()
    latencies, failures, samples = [], 0, []
    next_sample = time.monotonic() + 60
    minute = 0
    while time.monotonic() < deadline:
        t = legit(port)
        if t is None:
            failures += 1
        else:
            latencies.append(t)
        if time.monotonic() >= next_sample:
            minute += 1
            rss, fds = program_figures(program.process.pid)
            samples.append(rss)
            recent = latencies[-600:] or [0]
            print("minute %2d: %d kB resident, %d descriptors, %d legitimate answered, %d not, "
                  "p50 %.1f ms, max %.1f ms" % (minute, rss, fds, len(latencies), failures,
                                               1000 * statistics.median(recent), 1000 * max(recent)), flush=True)
            next_sample += 60
        time.sleep(LEGIT_EVERY)
    results = dict(out.get(timeout=120) for _ in attackers)
    for a in attackers:
        a.join()
    rss, fds = program_figures(program.process.pid)
    status = program.stop()

    ok = failures == 0 and status == 0
    print("\nlegitimate requests: %d answered, %d not; latency p50 %.1f ms, p99 %.1f ms, max %.1f ms" % (
        len(latencies), failures, 1000 * statistics.median(latencies),
        1000 * statistics.quantiles(latencies, n=100)[98], 1000 * max(latencies)))
    for name, figures in results.items():
        print("%s: %s" % (name, ", ".join("%s %d" % kv for kv in figures.items())))
    ok = ok and results["smuggling and malformed"]["otherwise"] == 0 and results["pipelining"]["otherwise"] == 0
    print("resident memory: %d kB before, %s kB each minute, %d kB at the end; descriptors %d before, %d at the end"
          % (rss0, " ".join(str(s) for s in samples), rss, fds0, fds))
    print("tabulo stopped with %s" % status)
    print("attack test bed: %s" % ("held" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
