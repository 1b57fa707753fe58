#!/usr/bin/python3
"""Drives wrk against our webserver (answering through a plug-in) and against nginx with one
worker serving the same bytes (keep-alive, sendfile): a 2 KB and a 1 MiB body at 1, 16 and 256
connections, requests/s, CPU time per request of the serving process and p99 side by side, each
measure of ours right before nginx's; then the resident memory per 1000 idle connections. Where
the process may use four cores or more, ours, nginx and wrk each run on their own.
Started by bench_webserver: webserver_bench.py <our port> <folder with the files small, large>."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import bench_util  # noqa: E402
from bench_util import free_port, pin, row, rss_kb  # noqa: E402

OURS, FILES = int(sys.argv[1]), sys.argv[2]
SECONDS = os.environ.get("WEBSERVER_BENCH_SECONDS", "5")


def start_nginx(root):
    port = free_port()
    www = os.path.join(root, "www", "bench")
    os.makedirs(www)
    for name in ("small", "large"):
        shutil.copy(os.path.join(FILES, name), os.path.join(www, name))
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes 1; pid %s/nginx.pid; error_log %s/error.log;
events { worker_connections 4096; }
http { access_log off; default_type application/octet-stream; keepalive_requests 1000000; sendfile on;
  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s; uwsgi_temp_path %s; scgi_temp_path %s;
  server { listen 127.0.0.1:%d; root %s/www; } }
""" % (root, root, root, root, root, root, root, port, root))
    master = subprocess.Popen(["/usr/sbin/nginx", "-c", conf, "-p", root, "-g", "daemon off;"])
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    worker = None
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/stat" % pid) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == master.pid:
                        worker = int(pid)
            except OSError:
                pass
    return master, worker, port


def idle_rss(pid, port, count=300):
    """Resident memory per 1000 connections that each had one answer and stay open, idle (as a
    browser keeps them). Fewer than 1000: the webserver keeps at most 400 idle ones of one peer."""
    before = rss_kb(pid)
    conns = []
    for _ in range(count):
        c = socket.create_connection(("127.0.0.1", port))
        c.sendall(b"GET /bench/small HTTP/1.1\r\nHost: x\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data or len(data.split(b"\r\n\r\n", 1)[1]) < 2048:
            piece = c.recv(65536)
            if not piece:
                raise RuntimeError("connection closed before its answer")
            data += piece
        conns.append(c)
    time.sleep(1)
    after = rss_kb(pid)
    for c in conns:
        c.close()
    return (after - before) * 1000 // count


def main():
    root = tempfile.mkdtemp(prefix="webserver_bench_")
    os.chmod(root, 0o755)  # nginx's worker reads the files as another user
    master, worker, nginx = start_nginx(root)
    try:
        ours_pid = os.getppid()
        ours_core, nginx_core, wrk_cores = bench_util.bench_cores()
        pin(ours_pid, ours_core)
        pin(master.pid, nginx_core)
        if worker:
            pin(worker, nginx_core)
        if wrk_cores:
            os.sched_setaffinity(0, wrk_cores)
        # First, while no load has left freed memory behind that new connections would reuse unseen.
        ro = idle_rss(ours_pid, OURS)
        rn = idle_rss(worker, nginx) if worker else 0
        print("RSS per 1000 idle keep-alive connections: ours %d kB, nginx %d kB" % (ro, rn))
        row("webserver memory per 1000 idle keep-alive connections, kB", ro, rn)
        print("%-8s %-6s %12s %12s %7s %10s %10s %10s %10s" %
              ("body", "conns", "ours req/s", "nginx req/s", "ratio", "ours us/r", "nginx us/r", "ours p99", "nginx p99"))
        for name, label in (("small", "2 KB"), ("large", "1 MiB")):
            for c in (1, 16, 256):
                o = bench_util.wrk("http://127.0.0.1:%d/bench/%s" % (OURS, name), c, SECONDS, server_pid=ours_pid)
                n = bench_util.wrk("http://127.0.0.1:%d/bench/%s" % (nginx, name), c, SECONDS, server_pid=worker)
                print("%-8s %-6d %12.0f %12.0f %7.2f %10.1f %10.1f %10.2f %10.2f" %
                      (label, c, o[0], n[0], o[0] / n[0], o[2], n[2], o[1], n[1]), flush=True)
                row("webserver %s, %d connections: requests/s" % (label, c), o[0], n[0])
                row("webserver %s, %d connections: CPU us per request" % (label, c), o[2], n[2])
                row("webserver %s, %d connections: p99 ms" % (label, c), o[1], n[1])
    finally:
        master.send_signal(signal.SIGQUIT)
        master.wait()
        shutil.rmtree(root, ignore_errors=True)


main()
