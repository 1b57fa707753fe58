#!/usr/bin/python3
"""The program tabulo beside nginx (one worker) serving the same start page with the same fields
(content type, entity tag, cache-control: max-age=300): GETs and 304 answers per second and their
p99 by wrk at 1, 16 and 128 connections. Beside baresip (a SIP user agent started with an empty
configuration folder of its own and no account): the time from start to the first answered request
(baresip: to its ready line) and the resident memory after start-up and after 60 s idle. Against the
test PBX of the tests on loopback: the time from the registration request of the web user interface
("SetRegistration" on "/signaling") to its "RegistrationUp", p50 and p99 over repeated registrations;
and the time from an outgoing call's start by remote call control ("UserCall" of the "RCC" API on
"/signaling") to its "r-conn" report with the PBX's "answer" peer, p50 and p99 over 100 calls, split at
the PBX's event line of the setup (no anchor for either: no open program registers or calls at this
PBX).
The start and memory rows are taken for tabulo and for tabulo-headless, resident memory (RSS) beside
the proportional set size (PSS: shared library pages divided among the processes that map them).
tabulo_bench.py <tabulo> <start.htm> [<tabulo-headless>]. Uses the ports 10008 and 10009 of the program, in a network
namespace of its own where it can."""
import asyncio
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import bench_util  # noqa: E402
from bench_util import free_port, pss_kb, row, rss_kb, wakeups_per_second  # noqa: E402

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support")
TESTPBX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers", "testpbx.py")
sys.path.insert(0, SUPPORT)
from running_tabulo import (RunningTabulo, connect_pbx, next_call_info, next_message, rcc_request,  # noqa: E402
                            register, signaling_login)
from test_pbx import TestPbx  # noqa: E402
from media_netns import MEDIA_ADDRESS, make_media_link  # noqa: E402

TABULO, PAGE = sys.argv[1], sys.argv[2]
HEADLESS = sys.argv[3] if len(sys.argv) > 3 else None
SECONDS = os.environ.get("TABULO_BENCH_SECONDS", "5")
IDLE = float(os.environ.get("TABULO_BENCH_IDLE", "60"))
REGISTRATIONS = int(os.environ.get("TABULO_BENCH_REGISTRATIONS", "200"))
CALLS = int(os.environ.get("TABULO_BENCH_CALLS", "100"))
PATH = "/client/1611053/start.htm"


def get(port, extra=""):
    """One GET on a fresh connection: (status, entity tag) or None while nothing answers."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%sConnection: close\r\n\r\n" % (PATH, extra)).encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return None
    m = re.match(rb"HTTP/1\.\d (\d+)", data)
    if not m:
        return None
    tag = re.search(rb"(?i)\r\netag: *([^\r\n]+)", data)
    return int(m.group(1)), tag.group(1).decode() if tag else None


def start_tabulo(data_dir, program=None):
    t0 = time.monotonic()
    proc = subprocess.Popen([program or TABULO], env=dict(os.environ, TABULO_DATA_DIR=data_dir), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    while True:
        answer = get(10008)
        if answer and answer[0] == 200:
            return proc, time.monotonic() - t0, answer[1]
        if proc.poll() is not None or time.monotonic() - t0 > 30:
            raise RuntimeError("tabulo did not answer")
        time.sleep(0.002)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)


def start_baresip(root):
    """baresip with an empty configuration folder of its own: (process, seconds to its ready line)."""
    config = tempfile.mkdtemp(prefix="baresip_", dir=root)
    t0 = time.monotonic()
    # Standard input stays a pipe: its console module needs a descriptor it can poll.
    proc = subprocess.Popen(["/usr/bin/baresip", "-f", config], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    for line in proc.stdout:
        if b"baresip is ready." in line:
            # The rest of its output goes nowhere, so it never blocks on a full pipe.
            subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
            return proc, time.monotonic() - t0
    raise RuntimeError("baresip ended before its ready line")


def median(values):
    return sorted(values)[len(values) // 2]


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


PBX_PASSWORD = "bench-pbx-password"


async def bench_login(http, password, pbx_port):
    """The web user interface's stand-in logged in on "/signaling", the PBX connected."""
    ws = await signaling_login(http, password, domain="bench.test", sip="bench")
    await connect_pbx(ws, pbx_port, PBX_PASSWORD, "bench", "bench.test", sip="bench")
    return ws


async def register_repeatedly(http, password, pbx_port, count):
    """Logs in on "/signaling", connects the PBX, then registers count times, each with a new hardware
    id (the new registration replaces the old one): seconds from each SetRegistration to RegistrationUp."""
    ws = await bench_login(http, password, pbx_port)
    try:
        times = []
        for i in range(count):
            if i:
                # without a hardware id the registration goes, so the next one is made anew
                await ws.send(json.dumps({"mt": "SetRegistration", "src": "u", "phys": "phone-1"}))
                await next_message(ws, "SetRegistrationResult", "u")
            t0 = time.monotonic()
            await register(ws, "hw-%d" % i)
            times.append(time.monotonic() - t0)
        return times
    finally:
        await ws.close()


async def pbx_setups(stdout, setups):
    """The test PBX's SETUP lines, each with the time this loop read it, into the queue."""
    while True:
        line = await stdout.readline()
        if not line:
            return
        if line.startswith(b"SETUP "):
            setups.put_nowait((time.monotonic(), line.decode().rstrip("\n")))


async def call_repeatedly(http, password, count):
    """Starts the test PBX, logs in on "/signaling", connects the PBX and registers, starts a user of
    remote call control, then count times: "UserCall" to the PBX's "answer" peer, waits for "r-conn",
    clears the call and waits for its "del". Per call: seconds from sending UserCall to "r-conn", and
    from the PBX's line of the setup to "r-conn" (the PBX's peer answering and relaying, and the
    client taking the answer)."""
    # The PBX's lines are read on this loop, not on a thread of their own: under load a reader thread
    # stamped lines only after the answer they preceded.
    pbx = await asyncio.create_subprocess_exec("/usr/bin/python3", TESTPBX, "--password", PBX_PASSWORD,
                                               "--demo", "--media-address", CALL_MEDIA_ADDRESS, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                               stderr=subprocess.DEVNULL)
    setups = asyncio.Queue()
    reader = None
    try:
        listen = (await asyncio.wait_for(pbx.stdout.readline(), 30)).decode()
        if not listen.startswith("LISTEN "):
            raise RuntimeError("the test PBX did not listen: %r" % listen)
        reader = asyncio.ensure_future(pbx_setups(pbx.stdout, setups))
        ws = await bench_login(http, password, int(listen.split()[1]))
        try:
            await register(ws, "hw-calls")
            await rcc_request(ws, "UserInitialize", "bench")
            reply = await next_message(ws, "UserInitializeResult")
            if "user" not in reply:
                raise RuntimeError("no remote-call-control user: %s" % reply)
            user = reply["user"]
            to_conn, setup_to_conn = [], []
            for i in range(count):
                t0 = time.monotonic()
                await rcc_request(ws, "UserCall", "bench", user=user, e164="answer")
                reply = await next_message(ws, "UserCallResult")
                if not reply.get("call"):
                    raise RuntimeError("no call started: %s" % reply)
                call = reply["call"]
                await next_call_info(ws, call, "r-conn")
                t1 = time.monotonic()
                at, setup = await asyncio.wait_for(setups.get(), 5)
                if setup.split()[3] != "ok":
                    raise RuntimeError("the PBX took no right setup for call %d: %s" % (i, setup))
                to_conn.append(t1 - t0)
                setup_to_conn.append(t1 - at)
                await rcc_request(ws, "UserClear", "bench", call=call)
                await next_call_info(ws, call, "del")
            return to_conn, setup_to_conn
        finally:
            await ws.close()
    finally:
        pbx.stdin.close()
        try:
            await asyncio.wait_for(pbx.wait(), 10)
        except asyncio.TimeoutError:
            pbx.kill()
            await pbx.wait()
        if reader is not None:
            await reader


SERVICE_PASSWORD = "bench-service-password-000000001"
CALL_MEDIA_ADDRESS = "127.0.0.1"


def registration_times(root, count):
    """tabulo on ports of its own beside the test PBX: the registration times."""
    pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--demo")
    program = RunningTabulo(TABULO, os.path.join(root, "registration-data"), SERVICE_PASSWORD)
    try:
        return asyncio.run(register_repeatedly(program.http, SERVICE_PASSWORD, pbx.port, count))
    finally:
        program.stop()
        pbx.stop()


def call_times(root, count):
    """tabulo on ports of its own beside the test PBX: the call set-up times."""
    program = RunningTabulo(TABULO, os.path.join(root, "call-data"), SERVICE_PASSWORD)
    try:
        return asyncio.run(call_repeatedly(program.http, SERVICE_PASSWORD, count))
    finally:
        program.stop()


def start_nginx(root):
    port = free_port()
    www = os.path.join(root, "www", "client", "1611053")
    os.makedirs(www)
    shutil.copy(PAGE, os.path.join(www, "start.htm"))
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes 1; pid %(r)s/nginx.pid; error_log %(r)s/error.log;
events { worker_connections 4096; }
http { access_log off; keepalive_requests 1000000; types { "text/html; charset=utf-8" htm; }
  client_body_temp_path %(r)s; proxy_temp_path %(r)s; fastcgi_temp_path %(r)s; uwsgi_temp_path %(r)s;
  scgi_temp_path %(r)s;
  server { listen 127.0.0.1:%(p)d; root %(r)s/www; etag on; add_header cache-control "max-age=300"; } }
""" % {"r": root, "p": port})
    master = subprocess.Popen(["/usr/sbin/nginx", "-c", conf, "-p", root, "-g", "daemon off;"])
    for _ in range(200):
        if get(port):
            break
        time.sleep(0.01)
    return master, port


def wrk(port, connections, header=None):
    return bench_util.wrk("http://127.0.0.1:%d%s" % (port, PATH), connections, SECONDS, header)


def main():
    bench_util.own_network_namespace()
    global CALL_MEDIA_ADDRESS
    # the calls' media on a test link of the namespace, as the tests run them (never the loopback)
    if os.environ.get("BENCH_NETNS") and make_media_link():
        CALL_MEDIA_ADDRESS = MEDIA_ADDRESS
    root = tempfile.mkdtemp(prefix="tabulo_bench_")
    data = os.path.join(root, "data")
    try:
        # Start-up: the first start makes the local certificate (an RSA key); later ones read it.
        proc, first, _ = start_tabulo(data)
        stop(proc)
        print("tabulo's first start (certificate made): %.1f ms" % (first * 1000))
        programs = [("tabulo", TABULO)] + ([("tabulo-headless", HEADLESS)] if HEADLESS else [])
        for name, program in programs:
            later, anchor = [], []
            for _ in range(5):
                proc, t, _ = start_tabulo(data, program)
                later.append(t)
                stop(proc)
                bare, t = start_baresip(root)
                anchor.append(t)
                stop(bare)
            print("%s starts: %s ms; baresip: %s ms" % (name, " ".join("%.0f" % (t * 1000) for t in sorted(later)),
                                                       " ".join("%.0f" % (t * 1000) for t in sorted(anchor))))
            row("%s start to first answered start page, median of 5 (ms)" % name, median(later) * 1000,
                median(anchor) * 1000)
        for name, program in programs[1:]:
            proc, _, _ = start_tabulo(data, program)
            bare, _ = start_baresip(root)
            time.sleep(1)
            row("%s RSS after start-up (MB)" % name, rss_kb(proc.pid) / 1024, rss_kb(bare.pid) / 1024)
            row("%s PSS after start-up (MB)" % name, pss_kb(proc.pid) / 1024, pss_kb(bare.pid) / 1024)
            stop(bare)
            stop(proc)
        times = registration_times(root, REGISTRATIONS)
        row("registration request to RegistrationUp, p50 of %d (ms)" % len(times), percentile(times, 50) * 1000)
        row("registration request to RegistrationUp, p99 of %d (ms)" % len(times), percentile(times, 99) * 1000)
        to_conn, setup_to_conn = call_times(root, CALLS)
        n = len(to_conn)
        row("call UserCall to r-conn, no open peer, p50 of %d (ms)" % n, percentile(to_conn, 50) * 1000)
        row("call UserCall to r-conn, no open peer, p99 of %d (ms)" % n, percentile(to_conn, 99) * 1000)
        row("call PBX setup line to r-conn, no open peer, p50 of %d (ms)" % n, percentile(setup_to_conn, 50) * 1000)
        row("call PBX setup line to r-conn, no open peer, p99 of %d (ms)" % n, percentile(setup_to_conn, 99) * 1000)

        proc, _, tag = start_tabulo(data)
        bare, _ = start_baresip(root)
        time.sleep(1)
        row("tabulo RSS after start-up (MB)", rss_kb(proc.pid) / 1024, rss_kb(bare.pid) / 1024)
        row("tabulo PSS after start-up (MB)", pss_kb(proc.pid) / 1024, pss_kb(bare.pid) / 1024)
        time.sleep(IDLE)
        row("tabulo RSS after %.0f s idle (MB)" % IDLE, rss_kb(proc.pid) / 1024, rss_kb(bare.pid) / 1024)
        ours, threads = wakeups_per_second(proc.pid, 10)
        anchor, anchor_threads = wakeups_per_second(bare.pid, 10)
        row("idle wake-ups, no peer (per s; %d / %d threads)" % (threads, anchor_threads), ours, anchor)
        stop(bare)
        master, nginx = start_nginx(root)
        ngtag = get(nginx)[1]
        try:
            print("%-16s %-6s %12s %12s %8s %12s %12s" % ("answer", "conns", "tabulo req/s", "nginx req/s", "ratio",
                                                         "tabulo p99ms", "nginx p99ms"))
            for kind, ours_header, nginx_header in (("200 start.htm", None, None),
                                                    ("304", "If-None-Match: " + tag, "If-None-Match: " + ngtag)):
                for c in (1, 16, 128):
                    o = wrk(10008, c, ours_header)
                    n = wrk(nginx, c, nginx_header)
                    print("%-16s %-6d %12.0f %12.0f %8.2f %12.3f %12.3f" % (kind, c, o[0], n[0], o[0] / n[0], o[1],
                                                                           n[1]), flush=True)
        finally:
            master.send_signal(signal.SIGQUIT)
            master.wait()
            stop(proc)
    finally:
        shutil.rmtree(root, ignore_errors=True)


main()
