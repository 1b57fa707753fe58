#!/usr/bin/python3
"""Drives wrk against our webserver (answering through a plug-in) and against nginx with one
worker serving the same bytes; prints requests/s and p99 side by side, and RSS per 1000 idle
connections. Started by bench_webserver: webserver_bench.py <our port> <body file>."""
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
from bench_util import free_port, rss_kb  # noqa: E402

OURS, BODY = int(sys.argv[1]), sys.argv[2]
SECONDS = os.environ.get("WEBSERVER_BENCH_SECONDS", "5")


def start_nginx(root):
    port = free_port()
    www = os.path.join(root, "www", "bench")
    os.makedirs(www)
    shutil.copy(BODY, os.path.join(www, "file"))
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes 1; pid %s/nginx.pid; error_log %s/error.log;
events { worker_connections 4096; }
http { access_log off; default_type text/plain; keepalive_requests 1000000;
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


def wrk(port, connections):
    return bench_util.wrk("http://127.0.0.1:%d/bench/file" % port, connections, SECONDS)


def idle_rss(pid, port, count=1000):
    before = rss_kb(pid)
    conns = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
    time.sleep(1)  # let the server accept them all
    after = rss_kb(pid)
    for c in conns:
        c.close()
    return after - before


def main():
    root = tempfile.mkdtemp(prefix="webserver_bench_")
    master, worker, nginx = start_nginx(root)
    try:
        ours_pid = os.getppid()
        print("%-12s %14s %14s %8s %12s %12s" % ("connections", "ours req/s", "nginx req/s", "ratio", "ours p99 ms",
                                                 "nginx p99 ms"))
        for c in (1, 16, 128):
            o = wrk(OURS, c)
            n = wrk(nginx, c)
            print("%-12d %14.0f %14.0f %8.2f %12.3f %12.3f" % (c, o[0], n[0], o[0] / n[0], o[1], n[1]), flush=True)
        ro = idle_rss(ours_pid, OURS)
        rn = idle_rss(worker, nginx) if worker else 0
        print("RSS per 1000 idle connections: ours %d kB, nginx %d kB" % (ro, rn))
    finally:
        master.send_signal(signal.SIGQUIT)
        master.wait()
        shutil.rmtree(root, ignore_errors=True)


main()
