#!/usr/bin/python3
"""Drives wrk through the app proxy and through nginx in one run: a TLS upstream nginx (one worker)
serves the files; nginx direct serves them over plain HTTP; an nginx front (one worker) passes
plain-HTTP requests to the TLS upstream (proxy_pass with kept upstream connections), and answers
cached files from proxy_cache. Ours: the app proxy passes /appproxy/ext/localhost:<upstream>/...
to the same upstream, and answers the files of a manifest from its cache.
Prints requests/s, MB/s and p99 side by side, keep-alive on and off. APPPROXY_BENCH_ONLY=cached runs
only the cases whose name holds that text.
Started by bench_appproxy: appproxy_bench.py <bench_appproxy>."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
import bench_util  # noqa: E402
from bench_util import free_port  # noqa: E402

EXE = sys.argv[1]
SECONDS = os.environ.get("APPPROXY_BENCH_SECONDS", "5")


def wait_port(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def pki(folder):
    run = lambda *a: subprocess.run(a, check=True, capture_output=True)
    ca, cakey = folder + "/ca.pem", folder + "/ca.key"
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
        cakey, "-out", ca, "-days", "2", "-subj", "/CN=bench CA")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
        folder + "/server.key", "-out", folder + "/server.csr", "-subj", "/CN=localhost")
    with open(folder + "/ext.cnf", "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", folder + "/server.csr", "-CA", ca, "-CAkey", cakey, "-CAcreateserial",
        "-out", folder + "/server.pem", "-days", "2", "-extfile", folder + "/ext.cnf")
    return ca


def nginx(folder, name, body):
    d = os.path.join(folder, name)
    os.makedirs(d)
    conf = os.path.join(d, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes 1; pid %(d)s/nginx.pid; error_log %(d)s/error.log;
events { worker_connections 4096; }
http { access_log off; default_type application/octet-stream; keepalive_requests 1000000;
  types { text/html htm; }
  client_body_temp_path %(d)s; proxy_temp_path %(d)s; fastcgi_temp_path %(d)s; uwsgi_temp_path %(d)s;
  scgi_temp_path %(d)s;
%(body)s }
""" % {"d": d, "body": body})
    proc = subprocess.Popen(["/usr/sbin/nginx", "-c", conf, "-p", d, "-g", "daemon off;"])
    return proc


def wrk(url, connections, close):
    threads = 1 if connections == 1 else 2
    cmd = ["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ss" % SECONDS, "--latency"]
    if close:
        cmd += ["-H", "Connection: close"]
    out = subprocess.run(cmd + [url], capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"Transfer/sec:\s+([\d.]+)(B|KB|MB|GB)", out)
    mbs = float(m.group(1)) * {"B": 1e-6, "KB": 1e-3, "MB": 1.0, "GB": 1e3}[m.group(2)] if m else 0.0
    m = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", out)
    p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)] if m else 0.0
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rps, mbs, p99, int(errors.group(1)) if errors else 0


def main():
    folder = tempfile.mkdtemp(prefix="appproxy_bench_")
    os.chmod(folder, 0o755)  # nginx's workers read the files as another user
    procs = []
    ours = None
    try:
        ca = pki(folder)
        www = os.path.join(folder, "www")
        os.makedirs(os.path.join(www, "bench", "app", "1"))
        for name, size in (("2k.bin", 2048), ("5m.bin", 5 << 20)):
            with open(os.path.join(www, "bench", name), "wb") as f:
                f.write(os.urandom(size))
            shutil.copy(os.path.join(www, "bench", name), os.path.join(www, "bench", "app", "1", name))
        with open(os.path.join(www, "bench", "app", "1", "index.htm"), "w") as f:
            f.write('<html><!-- quorvalinde.manifest {"files":["2k.bin","5m.bin"]} --></html>\n')
        up, direct, front = free_port(), free_port(), free_port()
        procs.append(nginx(folder, "upstream", """
  server { listen 127.0.0.1:%d ssl; ssl_certificate %s/server.pem; ssl_certificate_key %s/server.key;
           keepalive_timeout 60; root %s; }
  server { listen 127.0.0.1:%d; root %s; }""" % (up, folder, folder, www, direct, www)))
        procs.append(nginx(folder, "front", """
  proxy_cache_path %s/cache keys_zone=c:10m max_size=100m;
  upstream up { server 127.0.0.1:%d; keepalive 64; }
  server { listen 127.0.0.1:%d;
    location /cached/ { proxy_pass https://up/; proxy_ssl_trusted_certificate %s; proxy_ssl_verify on;
                        proxy_ssl_name localhost; proxy_ssl_session_reuse on; proxy_http_version 1.1;
                        proxy_set_header Connection ""; proxy_cache c; proxy_cache_valid 200 10m; }
    location / { proxy_pass https://up; proxy_ssl_trusted_certificate %s; proxy_ssl_verify on;
                 proxy_ssl_name localhost; proxy_ssl_session_reuse on; proxy_http_version 1.1;
                 proxy_set_header Connection ""; } }""" % (folder, up, front, ca, ca)))
        for p in (up, direct, front):
            if not wait_port(p):
                raise SystemExit("nginx did not start")
        env = dict(os.environ, SSL_CERT_FILE=ca)
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(k, None)
        env["TABULO_DATA_DIR"] = folder
        # the trace goes to a file beside the cache (it would drown the figures)
        ours = subprocess.Popen([EXE, "--serve", folder], stdout=subprocess.PIPE, text=True, env=env,
                                stderr=open(os.path.join(folder, "trace.log"), "w"))
        line = ours.stdout.readline()
        port = int(line.split()[1])
        base = "http://127.0.0.1:%d/appproxy/ext/localhost:%d" % (port, up)
        # the manifest page: its files go into the proxy's cache
        subprocess.run(["curl", "-s", "-o", "/dev/null", base + "/bench/app/1/index.htm"], check=True)
        stored = os.path.join(folder, "cache", "appproxy", "ext", "localhost!%d" % up, "bench", "app", "1")
        for _ in range(200):
            sizes = [os.path.getsize(os.path.join(stored, n)) if os.path.exists(os.path.join(stored, n)) else 0
                     for n in ("2k.bin", "5m.bin")]
            if sizes == [2048, 5 << 20]:
                break
            time.sleep(0.05)
        time.sleep(0.3)
        for name in ("2k.bin", "5m.bin"):  # warm nginx's cache
            subprocess.run(["curl", "-s", "-o", "/dev/null", "http://127.0.0.1:%d/cached/bench/%s" % (front, name)])

        print("%-26s %-5s %-4s %10s %10s %9s %9s %10s %10s" % ("case", "conns", "ka", "ours req/s", "nginx req/s",
                                                             "ours MB/s", "ngx MB/s", "ours p99ms", "ngx p99ms"))
        rows = [
            ("2k forwarded / direct", base + "/bench/2k.bin", "http://127.0.0.1:%d/bench/2k.bin" % direct),
            ("2k forwarded / proxy_pass", base + "/bench/2k.bin", "http://127.0.0.1:%d/bench/2k.bin" % front),
            ("5m forwarded / proxy_pass", base + "/bench/5m.bin", "http://127.0.0.1:%d/bench/5m.bin" % front),
            ("2k cached / proxy_cache", base + "/bench/app/1/2k.bin",
             "http://127.0.0.1:%d/cached/bench/2k.bin" % front),
            ("5m cached / proxy_cache", base + "/bench/app/1/5m.bin",
             "http://127.0.0.1:%d/cached/bench/5m.bin" % front),
        ]
        only = os.environ.get("APPPROXY_BENCH_ONLY", "")  # e.g. "cached": the rows whose case names it
        table = []  # rows of what users feel, beside nginx's proxy_cache
        for name, o_url, n_url in rows:
            if only not in name:
                continue
            big = "5m" in name
            for conns in ((1, 8) if big else (1, 16, 64)):
                for close in (False, True):
                    o = wrk(o_url, conns, close)
                    n = wrk(n_url, conns, close)
                    print("%-26s %-5d %-4s %10.0f %10.0f %9.1f %9.1f %10.2f %10.2f%s" %
                          (name, conns, "off" if close else "on", o[0], n[0], o[1], n[1], o[2], n[2],
                           "  (non-2xx: %d/%d)" % (o[3], n[3]) if o[3] or n[3] else ""), flush=True)
                    if name.startswith("2k cached"):
                        table.append(("app proxy, cached 2 KB, %s, %d conn. (req/s)" %
                                      ("close" if close else "keep-alive", conns), o[0], n[0]))
        for figure, o, n in table:
            bench_util.row(figure, o, n)
        return 0
    finally:
        if ours:
            ours.send_signal(signal.SIGTERM)
            try:
                ours.wait(10)
            except subprocess.TimeoutExpired:
                ours.kill()
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
