#!/usr/bin/python3
"""The app proxy behind the real webserver (appproxy_testbed) against nginx over TLS with a test CA,
tinyproxy with BasicAuth and small TLS servers of ours for odd answers.

appproxy_testbed_test.py <appproxy_testbed> <group>. Exit status 0 when every check held."""
import os
import socket
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from appproxy_peers import (Nginx, OddServer, Pki, Testbed, Tinyproxy, free_port, request)  # noqa: E402

TESTBED = sys.argv[1]
GROUP = sys.argv[2]
failures = []


def check(cond, text):
    if not cond:
        failures.append(text)
        print("FAIL:", text, flush=True)
    else:
        print("ok:", text, flush=True)


PNG_HEAD = b"\x89PNG\r\n\x1a\n"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


class Bed:
    """The folder, the CA, nginx and the testbed of one group."""

    def __init__(self, folder, extra=(), env=None, nginx=True):
        self.folder = folder
        self.pki = Pki(folder)
        self.root = os.path.join(folder, "www")
        write(os.path.join(self.root, "a", "b.js"), "var b = 1;\n")
        write(os.path.join(self.root, "index.html"), "<html>index</html>\n")
        self.nginx = None
        if nginx:
            nf = os.path.join(folder, "nginx")
            os.makedirs(nf, exist_ok=True)
            self.nginx = Nginx(nf, self.pki, self.root)
            self.nginx.start()
        self.extra = extra
        self.env = env
        self.bed = None

    def start(self, extra=None, env=None):
        self.bed = Testbed(TESTBED, self.folder, self.pki, extra if extra is not None else self.extra,
                           env if env is not None else self.env)
        self.bed.expect("READY")
        return self.bed

    def url(self, server, path=""):
        return "/appproxy/ext/%s%s" % (server, path)

    def close(self):
        if self.bed:
            check(self.bed.end() == 0, "the testbed ends with status 0 on SIGTERM")
        if self.nginx:
            self.nginx.stop()


def group_forward(folder):
    b = Bed(folder, extra=["--scale=10"])
    bed = b.start()
    port = b.nginx.port
    try:
        # an IPv6 literal: no name lookup, the path behind the server, its Host
        a = request(bed.port, b.url("[::1]:%d" % port, "/a/b.js"))
        check(a.status == 200 and a.body == b"var b = 1;\n", "[::1] literal answered: %r" % a.raw[:80])
        log = b.nginx.lines()
        check(log and log[-1][1] == "GET /a/b.js HTTP/1.1" and log[-1][2] == "[::1]:%d" % port,
              "nginx saw GET /a/b.js with Host [::1]:port: %r" % log[-1:])
        trace = bed.trace_text()
        check("Forward(https://appproxy/ext/[::1]:%d/a/b.js) to... https://[::1]:%d" % (port, port) in trace,
              "the literal was connected without a lookup")
        # the server alone asks for "/"
        a = request(bed.port, b.url("localhost:%d" % port))
        check(a.status == 200 and b"index" in a.body, "server alone answered with /")
        check(b.nginx.lines()[-1][1] == "GET / HTTP/1.1", "nginx saw GET /")
        # an absolute location becomes an address of the proxy, in plain-HTTP mode without "s"
        a = request(bed.port, b.url("localhost:%d" % port, "/moved"))
        check(a.status == 302 and a.headers.get("location") == "http://127.0.0.1:%d/appproxy/ext/srv/x" % bed.port,
              "location rewritten: %r" % a.headers.get("location"))
        # a second request within the keep time reuses the connection
        lines_before = len(b.nginx.lines())
        request(bed.port, b.url("localhost:%d" % port, "/a/b.js"))
        request(bed.port, b.url("localhost:%d" % port, "/a/b.js"))
        log = b.nginx.lines()[lines_before:]
        check(len(log) == 2 and log[0][0] == log[1][0], "second request on the kept connection: %r" % log)
        time.sleep(1.3)  # the keep time is 1 s at scale 10
        request(bed.port, b.url("localhost:%d" % port, "/a/b.js"))
        log2 = b.nginx.lines()
        check(log2[-1][0] != log[-1][0], "after the keep time a new connection: %r" % log2[-2:])
        # the referer of the start page (it carries the password) is dropped; one below the base passes
        secret = "http://127.0.0.1:%d/client/start.htm?pwd=secret" % bed.port
        request(bed.port, b.url("localhost:%d" % port, "/a/b.js"), headers=[("Referer", secret)])
        check(b.nginx.lines()[-1][3] == "-", "foreign referer dropped: %r" % b.nginx.lines()[-1])
        below = "http://127.0.0.1:%d/appproxy/ext/localhost:%d/index.html" % (bed.port, port)
        request(bed.port, b.url("localhost:%d" % port, "/a/b.js"), headers=[("Referer", below)])
        check(b.nginx.lines()[-1][3] == below, "referer below the base kept: %r" % b.nginx.lines()[-1])
        # unresolvable names: the 503 answer, or the placeholder picture
        a = request(bed.port, b.url("no-such-host.invalid", "/x.js"))
        check(len(a.raw) == 107 and a.status == 503 and a.headers.get("retry-after") == "10",
              "503 of 107 bytes: %d %r" % (len(a.raw), a.raw[:40]))
        a = request(bed.port, b.url("no-such-host.invalid", "/pic.PNG"))
        check(a.status == 200 and a.headers.get("content-type") == "image/png" and len(a.body) == 277 and
              a.body.startswith(PNG_HEAD), "placeholder png: %d %r" % (len(a.body), a.raw[:60]))
        # connection reports
        bed.command("reports 1")
        request(bed.port, b.url("localhost:%d" % port, "/a/b.js"))
        conns = bed.collect("CONN ", 1.0)
        text = "CONN https://localhost:%d/a/b.js" % port
        check(text + " 0" in conns and text + " 1" in conns, "connection reports: %r" % conns)
    finally:
        b.close()


def group_websocket(folder):
    b = Bed(folder, extra=["--scale=10"], nginx=False)

    def handler(srv, conn, index):
        while True:
            head, rest = srv.read_head(conn)
            if head is None:
                return
            if "upgrade: websocket" in head.lower():
                conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
                if rest:
                    conn.sendall(rest)
                while True:
                    data = conn.recv(4096)
                    if not data:
                        return
                    conn.sendall(data)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

    srv = OddServer(b.pki, handler)
    silent = OddServer(b.pki, None, tls=False)
    bed = b.start()
    try:
        a = request(bed.port, b.url("localhost:%d" % srv.port, "/plain"))
        check(a.status == 200 and a.body == b"ok", "plain request to the ws server")
        s = socket.create_connection(("127.0.0.1", bed.port), timeout=5)
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                   % (b.url("localhost:%d" % srv.port, "/ws"), bed.port)).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(4096)
        check(data.startswith(b"HTTP/1.1 101"), "101 relayed: %r" % data[:40])
        s.sendall(b"hello through")
        echo = b""
        while len(echo) < 13:
            part = s.recv(4096)
            if not part:
                break
            echo += part
        check(echo == b"hello through", "websocket bytes relayed both ways: %r" % echo)
        s.close()
        check(srv.connections == 2, "a websocket never takes the kept connection: %d" % srv.connections)
        # a websocket whose server never answers the TLS handshake: 503 after the connect time
        t0 = time.time()
        s = socket.create_connection(("127.0.0.1", bed.port), timeout=10)
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
                   % b.url("localhost:%d" % silent.port, "/ws")).encode())
        data = b""
        while True:
            part = s.recv(4096)
            if not part:
                break
            data += part
        took = time.time() - t0
        check(data.startswith(b"HTTP/1.1 503") and len(data) == 107, "silent websocket server: 503 %r" % data[:30])
        check(0.25 <= took < 2.5, "after the connect time (300 ms at scale 10): %.2f s" % took)
        check("Abort(wss://appproxy/ext/localhost:%d/ws)" % silent.port in bed.trace_text(), "Abort logged")
    finally:
        srv.stop()
        silent.stop()
        b.close()


def group_proxy(folder):
    tp = Tinyproxy(folder, "pxuser", "s3cr.t-9")
    env = {"https_proxy": "http://pxuser:s3cr%%2Et-9@127.0.0.1:%d" % tp.port}
    b = Bed(folder, env=env)
    bed = b.start()
    try:
        a = request(bed.port, b.url("localhost:%d" % b.nginx.port, "/a/b.js"))
        check(a.status == 200 and a.body == b"var b = 1;\n", "answered through the proxy: %r" % a.raw[:60])
        text = tp.text()
        connects = text.count("CONNECT localhost:%d HTTP/1.1" % b.nginx.port)
        check(connects == 2 and text.count("Established connection") == 1,
              "two CONNECTs at the proxy, the second one let through: %r" % text[-600:])
        trace = bed.trace_text()
        check(trace.count("Connected(https://appproxy/ext/localhost:%d/a/b.js) proxy" % b.nginx.port) == 2,
              "one CONNECT without, one with credentials")
        check("proxy authentication" in trace, "the 407 round was taken")
        check(b.nginx.lines()[-1][1] == "GET /a/b.js HTTP/1.1", "nginx saw the request through the tunnel")
    finally:
        b.close()
        tp.stop()


def group_framing(folder):
    b = Bed(folder, nginx=False)
    events = []

    def handler(srv, conn, index):
        head, rest = srv.read_head(conn)
        if head is None:
            return
        path = head.split(" ")[1]
        events.append(path)
        if path == "/noframe":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst part ")
            time.sleep(0.2)
            conn.sendall(b"second part ")
            time.sleep(0.2)
            conn.sendall(b"last part")
            return  # the close ends the body
        if path == "/badchunk":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n")
            time.sleep(0.1)
            conn.sendall(b"zz\r\nmore\r\n0\r\n\r\n")
            time.sleep(0.5)
            return
        if path == "/badlength":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 010\r\n\r\n0123456789")
            time.sleep(0.5)
            return
        if path == "/chunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
            time.sleep(0.5)
            return
        if path == "/head":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")
            time.sleep(0.5)
            return
        if path.startswith("/post"):
            body = rest
            want = 10
            while len(body) < want:
                body += conn.recv(4096)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            time.sleep(0.3)

    srv = OddServer(b.pki, handler)
    bed = b.start()
    server = "localhost:%d" % srv.port
    try:
        a = request(bed.port, b.url(server, "/post"), method="POST", headers=[("Content-Length", "010")],
                    body=b"0123456789")
        check(a.status == 400, "Content-Length 010 refused: %r" % a.raw[:40])
        a = request(bed.port, b.url(server, "/post2"), method="POST", headers=[("Content-Length", "10")],
                    body=b"0123456789")
        check(a.status == 200 and a.body == b"0123456789", "a decimal length passes with its body: %r" % a.raw[-20:])
        check("/post" not in events and "/post2" in events, "the refused request never reached the server")
        a = request(bed.port, b.url(server, "/noframe"))
        check(a.status == 200 and a.body == b"first part second part last part",
              "a body without length relayed until the close: %r" % a.body)
        a = request(bed.port, b.url(server, "/chunked"))
        check(a.complete and a.body == b"hello world", "chunks relayed: %r" % a.raw_body)
        a = request(bed.port, b.url(server, "/badchunk"))
        check(not a.complete and b"more" not in a.raw_body, "a bad chunk size cancels: %r" % a.raw[-40:])
        check("Appproxy malformed chunk size" in bed.trace_text(), "malformed chunk size logged")
        a = request(bed.port, b.url(server, "/badlength"))
        check(b"0123456789" not in a.raw, "an answer with length 010 is not relayed: %r" % a.raw[:60])
        a = request(bed.port, b.url(server, "/head"), method="HEAD")
        check(a.status == 200 and a.body == b"", "HEAD answer has no body and ends: %r" % a.raw[:60])
    finally:
        srv.stop()
        b.close()


GROUPS = {
    "forward": group_forward,
    "websocket": group_websocket,
    "proxy": group_proxy,
    "framing": group_framing,
}


def main():
    with tempfile.TemporaryDirectory(prefix="appproxy-") as folder:
        os.chmod(folder, 0o755)
        GROUPS[GROUP](folder)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
