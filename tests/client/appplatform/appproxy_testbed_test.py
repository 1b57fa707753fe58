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
from appproxy_peers import (Browser, Nginx, OddServer, PacServer, Pki, SessionBus, Testbed, Tinyproxy, free_port,  # noqa: E402
                            request)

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
    b = Bed(folder, extra=["--scale=5"])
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
        time.sleep(2.5)  # the keep time is 2 s at scale 5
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


def group_pac(folder):
    """The PAC script that proxy.conf names: the request to the host it names goes through tinyproxy,
    the other one directly; so do the manifest's own fetches of the application files."""
    if not os.access("/usr/libexec/glib-pacrunner", os.X_OK):
        print("SKIP: glib-networking-services is missing")
        return
    tp = Tinyproxy(folder)
    pac = PacServer('function FindProxyForURL(url, host) {\n'
                    '  if (host == "localhost") return "PROXY 127.0.0.1:%d";\n'
                    '  return "DIRECT";\n}\n' % tp.port)
    bus = SessionBus()
    write(os.path.join(folder, "proxy.conf"), "auto_proxy=%s\n" % pac.url)
    b = Bed(folder, env=bus.env())
    write(os.path.join(b.root, "app", "7", "index.htm"), manifest_page(["m.js"]))
    write(os.path.join(b.root, "app", "7", "m.js"), b"var m = 7;\n")
    bed = b.start()
    try:
        port = b.nginx.port
        for host in ("localhost", "127.0.0.1"):
            a = request(bed.port, b.url("%s:%d" % (host, port), "/a/b.js"))
            check(a.status == 200 and a.body == b"var b = 1;\n", "%s answered: %r" % (host, a.raw[:60]))
        text = tp.text()
        check(text.count("): CONNECT ") == 1 and text.count("CONNECT localhost:%d HTTP/1.1" % port) == 1,
              "one CONNECT at the proxy, for the host the script names: %r" % text[-600:])
        trace = bed.trace_text()
        check(trace.count("Connected(https://appproxy/ext/localhost:%d/a/b.js) proxy" % port) == 1,
              "localhost through the proxy")
        check("Connected(https://appproxy/ext/127.0.0.1:%d/a/b.js) proxy" % port not in trace, "127.0.0.1 directly")
        # a page's manifest: the proxy fetches its files itself (the HTTP client's path)
        for host in ("localhost", "127.0.0.1"):
            server = "%s:%d" % (host, port)
            a = request(bed.port, b.url(server, "/app/7/index.htm"))
            check(a.status == 200, "%s: the marker page is answered" % host)
            check(bed.wait_trace("Manifest(appproxy/ext/%s/app/7/) complete" % server), "%s: manifest loaded" % host)
            check(wait_content(cached(folder, server, "app/7/m.js"), b"var m = 7;\n"), "%s: m.js stored" % host)
        text = tp.text()
        # one tunnel more than the requests' own (the page may have reused the kept connection)
        page_tunnel = "Connected(https://appproxy/ext/localhost:%d/app/7/index.htm) proxy" % port in bed.trace_text()
        check(text.count("): CONNECT localhost:%d HTTP/1.1" % port) == 2 + page_tunnel and
              text.count("): CONNECT ") == text.count("): CONNECT localhost:"),
              "the manifest's fetches from localhost through the proxy, none from 127.0.0.1: %r" % text)
    finally:
        b.close()
        tp.stop()
        pac.stop()
        bus.stop()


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
        if path == "/big":
            want = int([l for l in head.split("\r\n") if l.lower().startswith("content-length:")][0].split(":")[1])
            body = rest
            while len(body) < want:
                part = conn.recv(65536)
                if not part:
                    break
                body += part
            longest = max(len(l) for l in head.split("\r\n"))
            answer = b"%d %d %d" % (len(body), sum(body) % 65521, longest)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(answer) + answer)
            time.sleep(0.3)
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
        # the server closes its kept connection after 0.3 s: the proxy notices, the next request connects anew
        time.sleep(0.6)
        big = bytes(range(256)) * 1200
        a = request(bed.port, b.url(server, "/big"), method="POST", headers=[("Content-Length", str(len(big))),
                                                                               ("X-Long", "a" * 3000)], body=big)
        check(a.body == b"%d %d %d" % (len(big), sum(big) % 65521, len("X-Long: ") + 3000),
              "a 300 kB body and a 3000-byte header line go on whole: %r" % a.raw[:200])
        check("Forward(https://appproxy/ext/%s/big) to... " % server in bed.trace_text(),
              "a kept connection the server closed is not used again")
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


def manifest_page(files):
    return ('<html><head><!-- quorvalinde.manifest {"files":[%s]} --></head><body>app</body></html>\n'
            % ",".join('"%s"' % f for f in files))


def cached(folder, server, path):
    """The cache file of a request path below the proxy."""
    return os.path.join(folder, "cache", "appproxy", "ext", server.replace(":", "!"), path)


def wait_file(path, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


def wait_content(path, data, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path) and read(path) == data:
            return True
        time.sleep(0.02)
    return False


def read(path):
    with open(path, "rb") as f:
        return f.read()


def group_cache(folder):
    import gzip
    b = Bed(folder, extra=["--scale=10"])
    port = b.nginx.port
    server = "localhost:%d" % port
    files = {
        "a.js": b"var a = 1;\n",
        "lib.js": gzip.compress(b"var lib = 2;\n"),
        "plain.js": b"var plain = 3;\n",
        "x.css": b"body { color: red }\n",
        "d/x.htm": b"<html>d/x</html>\n",
        "img.png": PNG_HEAD + b"not really",
        # several blocks of the disk reads, one ending inside a block and one on a block's end
        "big.txt": bytes((i * 31 + i // 977) & 0xFF for i in range(300001)),
        "even.txt": bytes((i * 7) & 0xFF for i in range(2 * 65472)),
    }
    page = manifest_page(["a.js", "lib.js|gzip|text/javascript", "plain.js|gzip|text/javascript", "x.css||",
                          "d/x.htm", "img.png", "big.txt", "even.txt"])
    write(os.path.join(b.root, "app", "1234", "index.htm"), page)
    for name, data in files.items():
        write(os.path.join(b.root, "app", "1234", name), data)
    write(os.path.join(b.root, "app", "1235", "index.htm"), manifest_page(["a.js"]))
    write(os.path.join(b.root, "app", "1235", "a.js"), b"var a = 5;\n")
    write(os.path.join(b.root, "app2", "5", "index.htm"), manifest_page(["gone.js"]))
    bed = b.start()
    base1234 = "appproxy/ext/%s/app/1234/" % server
    try:
        a = request(bed.port, b.url(server, "/app/1234/index.htm"))
        check(a.status == 200 and a.body == page.encode(), "the marker page is answered")
        check(bed.wait_trace("Manifest(%s) complete" % base1234), "the manifest loaded every file")
        for name, data in files.items():
            p = cached(folder, server, "app/1234/" + name)
            check(os.path.exists(p) and read(p) == data, "stored under ext/host!port/app/1234/: " + name)
        check(wait_content(cached(folder, server, "app/1234/index.htm"), page.encode()), "the page itself is stored")
        check(bed.wait_trace("AppProxy list file written"), "the list file is written")
        listing = read(os.path.join(folder, "cache", "appproxy", "manifests.json")).decode()
        check('"%sindex.htm"' % base1234 in listing, "manifests.json names the page: " + listing)
        # redirects into the versioned folder
        a = request(bed.port, b.url(server, "/app/d/x.htm?q=1"))
        check(a.status == 307 and a.headers.get("location") == "../1234/d/x.htm?q=1",
              "app/d/x.htm?q gets 307 to ../1234/d/x.htm?q: %r" % a.raw[:120])
        a = request(bed.port, b.url(server, "/app/a.js"))
        check(a.status == 307 and a.headers.get("location") == "./1234/a.js", "app/a.js to ./1234/a.js")
        # a manifest whose file the server lacks: retried requests while the server is down
        request(bed.port, b.url(server, "/app2/5/index.htm"))
        check(bed.wait_trace("Manifest(appproxy/ext/%s/app2/5/) loadFile" % server) or
              bed.wait_trace("Manifest load(https://localhost:%d/app2/5/gone.js)" % port), "gone.js asked for")
        b.nginx.stop()
        for name, data in files.items():
            a = request(bed.port, b.url(server, "/app/1234/" + name))
            check(a.status == 200 and a.headers.get("transfer-encoding") == "chunked" and a.body == data,
                  "served from disk while nginx is down: " + name)
            expect_type = {"a.js": "text/javascript", "lib.js": "text/javascript", "plain.js": "text/javascript",
                           "x.css": "text/css", "d/x.htm": "text/html", "img.png": "image/png",
                           "big.txt": "text/plain", "even.txt": "text/plain"}[name]
            check(a.headers.get("content-type") == expect_type, "type of %s: %r" % (name, a.headers))
            check(("content-encoding" in a.headers) == (name == "lib.js"),
                  "Content-Encoding only for data beginning 1F 8B: %s %r" % (name, a.headers))
            cc = a.headers.get("cache-control")
            check(cc == ("no-cache, no-store" if name == "d/x.htm" else "max-age=60"), "cache rule of %s: %r" %
                  (name, cc))
        t0 = time.time()
        a = request(bed.port, b.url(server, "/app2/5/gone.js"), timeout=20)
        took = time.time() - t0
        retries = bed.trace_text().count("Retry(https://appproxy/ext/%s/app2/5/gone.js)" % server)
        check(a.status == 503 and retries == 5, "five retries, then 503: %d %d" % (a.status, retries))
        check(1.5 <= took < 6, "retries after 50, 100, 200, 400, 800 ms at scale 10: %.2f s" % took)
        # a restart restores the cache from manifests.json before the path is served
        check(bed.end() == 0, "the testbed ends")
        bed = b.start()
        trace = bed.trace_text()
        check("Manifest(%sindex.htm) present" % base1234 in trace, "restored from manifests.json")
        check(trace.find("present") < trace.find("PathRegistered"), "the path is registered after the restore")
        a = request(bed.port, b.url(server, "/app/1234/a.js"))
        check(a.status == 200 and a.body == files["a.js"], "served from disk after the restart")
        a = request(bed.port, b.url(server, "/app/a.js"))
        check(a.status == 307 and a.headers.get("location") == "./1234/a.js", "the redirect is restored")
        # a newer version replaces the old one, whose folder goes only after the list was rewritten
        b.nginx.start()
        request(bed.port, b.url(server, "/app/1235/index.htm"))
        check(bed.wait_trace("AppProxyManifest(%s)::Removed" % base1234), "the old version is removed")
        trace = bed.trace_text()
        new = trace.find("Manifest(appproxy/ext/%s/app/1235/index.htm) new redirect" % server)
        written = trace.find("AppProxy list file written", new)
        removed = trace.find("AppProxyManifest(%s)::Remove" % base1234)
        check(0 <= new < written < removed, "list rewritten before the folder is removed: %d %d %d" %
              (new, written, removed))
        check(not os.path.exists(cached(folder, server, "app/1234")), "1234's folder is gone")
        listing = read(os.path.join(folder, "cache", "appproxy", "manifests.json")).decode()
        check("1234" not in listing, "the list no longer names 1234: " + listing)
        check(bed.wait_trace("Manifest(appproxy/ext/%s/app/1235/) complete" % server), "1235 complete")
        a = request(bed.port, b.url(server, "/app/a.js"))
        check(a.status == 307 and a.headers.get("location") == "./1235/a.js", "the redirect names 1235")
    finally:
        b.close()


def group_cacheable(folder):
    # a lone request waits 400 ms for a second one (100 ms by default): steady on a loaded machine
    b = Bed(folder, extra=["--reuse-wait=400"], nginx=False)
    served = []

    def handler(srv, conn, index):
        for target, head, _ in srv.heads(conn):
            served.append(target)
            if "upgrade: websocket" in head.lower():
                conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
                while conn.recv(4096):
                    pass
                return
            body = b"png-" + target.encode()
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: %d\r\n\r\n" % len(body)
                         + body)

    srv = OddServer(b.pki, handler)
    server = "localhost:%d" % srv.port
    # an entry stored two minutes ago, before the cacheable is registered
    old = cached(folder, server, "api/img/7.png")
    write(old, b"old seven")
    two_minutes_ago = time.time() - 120
    os.utime(old, (two_minutes_ago, two_minutes_ago))
    bed = b.start()
    try:
        bed.command("cacheable http://127.0.0.1:%d/appproxy/ext/%s/api/ img" % (bed.port, server))
        check(bed.wait_trace("AppProxy list file written"), "the cacheable is saved")
        listing = read(os.path.join(folder, "cache", "appproxy", "manifests.json")).decode()
        check('"appproxy/ext/%s/api/img"' % server in listing, "manifests.json names the cacheable: " + listing)
        bed.command("cacheable http://127.0.0.1:%d/appproxy/ext/%s/api/ img" % (bed.port, server))
        bed.command("cacheable http://127.0.0.1:%d" % bed.port)
        time.sleep(0.2)
        check(bed.trace_text().count("AppProxy list file written") == 1, "the same key or no path writes nothing")
        a = request(bed.port, b.url(server, "/api/img?v=1&x"))
        check(a.body == b"png-/api/img?v=1&x", "first answer from the server")
        check(wait_content(cached(folder, server, "api/img/1.png"), b"png-/api/img?v=1&x"), "stored as 1.png")
        time.sleep(0.1)  # the entry counts as present once the writer has reported
        n = len(served)
        a = request(bed.port, b.url(server, "/api/img?v=1&x"))
        check(a.body == b"png-/api/img?v=1&x" and len(served) == n, "the fresh entry is reused from disk")
        request(bed.port, b.url(server, "/api/img?v=2"))
        request(bed.port, b.url(server, "/api/img?v=2"))
        check(served.count("/api/img?v=2") == 2 and not os.path.exists(cached(folder, server, "api/img/2.png")),
              "a single parameter is never cached")
        for bad in ("..", "../../../../escape", "a/b"):
            a = request(bed.port, b.url(server, "/api/img?v=%s&x" % bad))
            check(a.status == 200, "a value %r is forwarded" % bad)
        check(not os.path.exists(os.path.join(folder, "cache", "appproxy", "ext", "escape.png")) and
              not os.path.exists(cached(folder, server, "api/escape.png")) and
              not os.path.exists(cached(folder, server, "api/img/a")), "a value with .. or / is never a file")
        # with a websocket open, an entry between a minute and a day old waits for company
        ws = socket.create_connection(("127.0.0.1", bed.port), timeout=5)
        ws.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
                    % b.url(server, "/ws")).encode())
        check(ws.recv(4096).startswith(b"HTTP/1.1 101"), "a websocket is open")
        n = len(served)
        results = []
        threads = [threading.Thread(target=lambda: results.append(request(bed.port, b.url(server, "/api/img?v=7&x"))))
                   for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check(len(served) == n and all(r.body == b"old seven" for r in results),
              "two requests within the wait both from disk: %r" % [r.body for r in results])
        t0 = time.time()
        a = request(bed.port, b.url(server, "/api/img?v=7&x"))
        check(len(served) == n + 1 and a.body == b"png-/api/img?v=7&x" and time.time() - t0 >= 0.39,
              "one alone is fetched after the wait: %r" % a.body)
        n = len(served)
        a = request(bed.port, b.url(server, "/api/img?v=1&x&no-cache"))
        check(len(served) == n + 1, "&no-cache makes the entry a day old: fetched while a websocket is open")
        ws.close()
    finally:
        srv.stop()
        b.close()


def group_lifecycle(folder):
    b = Bed(folder, extra=["--scale=10"], nginx=False)
    release = threading.Event()

    def handler(srv, conn, index):
        while True:
            head, rest = srv.read_head(conn)
            if head is None:
                return
            target = head.split(" ")[1]
            if target.endswith("index.htm"):
                body = manifest_page(["slow.js"]).encode()
            else:
                release.wait(10)
                body = b"slow"
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(body)
                         + body)

    srv = OddServer(b.pki, handler)
    server = "localhost:%d" % srv.port
    bed = b.start()
    try:
        request(bed.port, b.url(server, "/app3/9/index.htm"))
        check(bed.wait_trace("Manifest load(https://localhost:%d/app3/9/slow.js)" % srv.port), "the file loads")
        check(wait_file(cached(folder, server, "app3/9/index.htm")), "the page is stored")
        t0 = time.time()
        bed.command("stop")
        check(time.time() - t0 < 3, "the stop does not wait for the slow server: %.2f s" % (time.time() - t0))
        check(not os.path.exists(cached(folder, server, "app3/9")), "stop during a file load removes that folder")
        listing = os.path.join(folder, "cache", "appproxy", "manifests.json")
        before = os.path.exists(listing) and read(listing)
        bed.command("cacheable http://127.0.0.1:%d/appproxy/ext/%s/api/ img" % (bed.port, server))
        time.sleep(0.3)
        check((os.path.exists(listing) and read(listing)) == before, "Cacheable after stop writes nothing")
        a = request(bed.port, b.url(server, "/app3/9/index.htm"), headers=[("Connection", "close")])
        check(a.status != 200, "nothing is proxied after stop: %r" % a.raw[:40])
    finally:
        release.set()
        srv.stop()
        b.close()


def wait_listing(folder, texts, timeout=15):
    """The list file once it names every text."""
    path = os.path.join(folder, "cache", "appproxy", "manifests.json")
    end = time.time() + timeout
    while time.time() < end:
        listing = read(path).decode() if os.path.exists(path) else ""
        if all(t in listing for t in texts):
            return listing
        time.sleep(0.02)
    return listing


def group_restore(folder):
    # a page whose name holds ".." inside a part ("page..v2.htm"), and a manifest listed behind it
    b = Bed(folder, extra=["--scale=10"])
    server = "localhost:%d" % b.nginx.port
    page7 = manifest_page(["a.js"])
    write(os.path.join(b.root, "app", "7", "page..v2.htm"), page7)
    write(os.path.join(b.root, "app", "7", "a.js"), b"var seven = 7;\n")
    write(os.path.join(b.root, "zapp", "9", "index.htm"), manifest_page(["z.js"]))
    write(os.path.join(b.root, "zapp", "9", "z.js"), b"var z = 9;\n")
    base = "appproxy/ext/%s/" % server
    bed = b.start()
    try:
        a = request(bed.port, b.url(server, "/app/7/page..v2.htm"))
        check(a.status == 200 and a.body == page7.encode(), "the page..v2.htm page is answered: %r" % a.raw[:60])
        check(bed.wait_trace("Manifest(%sapp/7/) complete" % base), "app/7 complete")
        request(bed.port, b.url(server, "/zapp/9/index.htm"))
        check(bed.wait_trace("Manifest(%szapp/9/) complete" % base), "zapp/9 complete")
        listing = wait_listing(folder, [base + "app/7/page..v2.htm", base + "zapp/9/index.htm"])
        check(base + "app/7/page..v2.htm" in listing and base + "zapp/9/index.htm" in listing,
              "both pages listed: " + listing)
        check(wait_content(cached(folder, server, "app/7/page..v2.htm"), page7.encode()),
              "every listed page is stored, page..v2.htm too")
        # the server is gone: after a restart both come from disk
        check(bed.end() == 0, "the testbed ends")
        b.nginx.stop()
        bed = b.start()
        trace = bed.trace_text()
        check("Manifest(%sapp/7/page..v2.htm) present" % base in trace, "page..v2.htm restored")
        check("Manifest(%szapp/9/index.htm) present" % base in trace, "the manifest behind it restored")
        for path, data in (("/app/7/page..v2.htm", page7.encode()), ("/app/7/a.js", b"var seven = 7;\n"),
                           ("/zapp/9/z.js", b"var z = 9;\n")):
            a = request(bed.port, b.url(server, path))
            check(a.status == 200 and a.body == data, "%s from disk after the restart: %r" % (path, a.raw[:60]))
        # a listed page that is gone from disk costs only its own entry
        check(bed.end() == 0, "the testbed ends")
        list_path = os.path.join(folder, "cache", "appproxy", "manifests.json")
        listing = read(list_path).decode()
        gone = base + "gone/1/index.htm"
        write(list_path, listing.replace('"manifests":[', '"manifests":["%s",' % gone, 1))
        check(gone in read(list_path).decode(), "the list names a page that is not on disk")
        bed = b.start()
        trace = bed.trace_text()
        check("Manifest(%s) missing" % gone in trace, "the missing page is logged")
        check("Manifest(%szapp/9/index.htm) present" % base in trace and
              "Manifest(%sapp/7/page..v2.htm) present" % base in trace, "the entries after it are restored")
        a = request(bed.port, b.url(server, "/zapp/9/z.js"))
        check(a.status == 200 and a.body == b"var z = 9;\n", "served from disk after the missing entry")
    finally:
        b.close()


def group_pool(folder):
    # a server connection is kept for another page only after a complete request and a complete answer
    b = Bed(folder, extra=["--scale=5"])
    server = "localhost:%d" % b.nginx.port
    bed = b.start()
    try:
        for sent in (100, 10):
            before = len(b.nginx.lines())
            s = socket.create_connection(("127.0.0.1", bed.port), timeout=10)
            s.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 100\r\n\r\n"
                       % (b.url(server, "/auth"), bed.port)).encode() + b"x" * sent)
            data = b""
            while b"</html>" not in data:
                part = s.recv(4096)
                if not part:
                    break
                data += part
            check(data.startswith(b"HTTP/1.1 401"), "POST with %d of 100 bytes answered 401: %r" % (sent, data[:40]))
            s.close()  # the browser is gone
            # another page's request, its head longer than the body bytes the server may still wait for
            a = request(bed.port, b.url(server, "/a/b.js"), headers=[("X-Pad", "p" * 120)])
            check(a.status == 200 and a.body == b"var b = 1;\n",
                  "the next request after %d of 100 body bytes gets its own answer: %r" % (sent, a.raw[:60]))
            end = time.time() + 10
            while True:
                log = b.nginx.lines()[before:]
                posts = [entry for entry in log if entry[1].startswith("POST /auth")]
                gets = [entry for entry in log if entry[1] == "GET /a/b.js HTTP/1.1"]
                if (posts and gets) or time.time() > end:
                    break
            check(len(posts) == 1 and len(gets) == 1, "nginx saw the POST and the GET: %r" % log)
            if posts and gets:
                same = posts[0][0] == gets[0][0]
                check(same == (sent == 100), "the GET %s the POST's connection after %d body bytes" %
                      ("took" if same else "did not take", sent))
    finally:
        b.close()


def group_keepalive(folder):
    b = Bed(folder, extra=["--scale=10"])

    def handler(srv, conn, index):
        for path, _, rest in srv.heads(conn):
            if path == "/noframe":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the close")
                return
            if path == "/closing":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
                return
            if path == "/post":
                body = rest
                while len(body) < 10:
                    body += conn.recv(4096)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
                continue
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

    odd = OddServer(b.pki, handler)
    port = b.nginx.port
    server = "localhost:%d" % port
    write(os.path.join(b.root, "app", "1", "index.htm"), manifest_page(["a.js"]))
    write(os.path.join(b.root, "app", "1", "a.js"), b"var a = 1;\n")
    bed = b.start()
    nginx_file = b.url(server, "/a/b.js")
    try:
        a = request(bed.port, b.url(server, "/app/1/index.htm"))
        check(a.status == 200 and bed.wait_trace("Manifest(appproxy/ext/%s/app/1/) complete" % server),
              "the manifest is loaded")
        # (case, target, request options, answer status, the connection then carries the next request)
        cases = [
            ("forwarded with a length", nginx_file, {}, 200, True),
            ("from the cache, chunked", b.url(server, "/app/1/a.js"), {}, 200, True),
            ("the proxy's redirect", b.url(server, "/app/a.js"), {}, 307, True),
            ("the proxy's 503", b.url("no-such-host.invalid", "/x.js"), {}, 503, True),
            ("a POST with its body", b.url("localhost:%d" % odd.port, "/post"),
             {"method": "POST", "headers": [("Content-Length", "10")], "body": b"0123456789"}, 200, True),
            ("HTTP/1.0", nginx_file, {"version": "HTTP/1.0"}, 200, False),
            ("the browser says close", nginx_file, {"headers": [("Connection", "close")]}, 200, False),
            ("an answer that ends with the close", b.url("localhost:%d" % odd.port, "/noframe"), {}, 200, False),
            ("the server says close", b.url("localhost:%d" % odd.port, "/closing"), {}, 200, False),
            ("a malformed length", b.url("localhost:%d" % odd.port, "/post"),
             {"method": "POST", "headers": [("Content-Length", "010")], "body": b"0123456789"}, 400, False),
        ]
        for name, target, options, status, kept in cases:
            c = Browser(bed.port)
            try:
                a = c.request(target, **options)
                check(a.status == status and a.complete, "%s: answered %d: %r" % (name, status, a.raw[:60]))
                if kept:
                    again = c.request(nginx_file)
                    check(again.status == 200 and again.body == b"var b = 1;\n",
                          "%s: the next request on the same connection: %r" % (name, again.raw[:60]))
                else:
                    check(c.closes(), "%s: the connection closes after the answer" % name)
            finally:
                c.close()
        # one connection for a page's many files
        c = Browser(bed.port)
        try:
            answers = [c.request(b.url(server, "/app/1/a.js") if i % 2 else nginx_file) for i in range(40)]
            check(all(a.status == 200 for a in answers) and not c.closed, "40 requests on one connection")
        finally:
            c.close()
        # two requests in one segment: the proxy read both, so the second cannot be served on this
        # connection; the first is answered whole and the connection closes
        c = Browser(bed.port)
        try:
            one = "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (nginx_file, bed.port)
            c.sock.sendall((one * 2).encode())
            a = c.answer()
            check(a.status == 200 and a.body == b"var b = 1;\n", "the first of two pipelined requests answered")
            check(c.closes(), "then the connection closes")
        finally:
            c.close()
    finally:
        odd.stop()
        b.close()


GROUPS = {
    "forward": group_forward,
    "websocket": group_websocket,
    "proxy": group_proxy,
    "pac": group_pac,
    "framing": group_framing,
    "cache": group_cache,
    "cacheable": group_cacheable,
    "lifecycle": group_lifecycle,
    "restore": group_restore,
    "pool": group_pool,
    "keepalive": group_keepalive,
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
