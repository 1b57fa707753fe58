#!/usr/bin/python3
"""The program tabulo beside nginx (one worker) serving the same start page with the same fields
(content type, entity tag, cache-control: max-age=300): GETs and 304 answers per second and their
p99 by wrk at 1, 16 and 128 connections. Beside baresip (a SIP user agent started with an empty
configuration folder of its own and no account): the time from start to the first answered request
(baresip: to its ready line) and the resident memory after start-up and after 60 s idle.
tabulo_bench.py <tabulo> <start.htm>. Uses the ports 10008 and 10009 of the program, in a network
namespace of its own where it can."""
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
from bench_util import free_port, row, rss_kb  # noqa: E402

TABULO, PAGE = sys.argv[1], sys.argv[2]
SECONDS = os.environ.get("TABULO_BENCH_SECONDS", "5")
IDLE = float(os.environ.get("TABULO_BENCH_IDLE", "60"))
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


def start_tabulo(data_dir):
    t0 = time.monotonic()
    proc = subprocess.Popen([TABULO], env=dict(os.environ, TABULO_DATA_DIR=data_dir), stdout=subprocess.DEVNULL,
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
    root = tempfile.mkdtemp(prefix="tabulo_bench_")
    data = os.path.join(root, "data")
    try:
        # Start-up: the first start makes the local certificate (an RSA key); later ones read it.
        proc, first, _ = start_tabulo(data)
        stop(proc)
        later, anchor = [], []
        for _ in range(5):
            proc, t, _ = start_tabulo(data)
            later.append(t)
            stop(proc)
            bare, t = start_baresip(root)
            anchor.append(t)
            stop(bare)
        print("tabulo's first start (certificate made): %.1f ms" % (first * 1000))
        row("tabulo start to first answered start page, median of 5 (ms)", median(later) * 1000,
            median(anchor) * 1000)

        proc, _, tag = start_tabulo(data)
        bare, _ = start_baresip(root)
        time.sleep(1)
        row("tabulo RSS after start-up (MB)", rss_kb(proc.pid) / 1024, rss_kb(bare.pid) / 1024)
        time.sleep(IDLE)
        row("tabulo RSS after %.0f s idle (MB)" % IDLE, rss_kb(proc.pid) / 1024, rss_kb(bare.pid) / 1024)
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
