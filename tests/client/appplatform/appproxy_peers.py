"""Peers of the app proxy tests: a test CA, nginx over TLS, tinyproxy with BasicAuth, small TLS
servers of ours for odd answers, the testbed process and a raw HTTP client."""
import os
import queue
import shutil
import signal
import socket
import ssl
import subprocess
import threading
import time


def free_port(family=socket.AF_INET):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, host="127.0.0.1", limit=10):
    end = time.time() + limit
    while time.time() < end:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.02)
    return False


class Pki:
    """A CA and one server certificate for localhost, 127.0.0.1 and ::1."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = os.path.join(folder, "ca.pem")
        self.cert = os.path.join(folder, "server.pem")
        self.key = os.path.join(folder, "server.key")
        cakey = os.path.join(folder, "ca.key")
        run = lambda *a: subprocess.run(a, check=True, capture_output=True)
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", cakey, "-out", self.ca, "-days", "2", "-subj", "/CN=appproxy test CA")
        csr = os.path.join(folder, "server.csr")
        run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", self.key, "-out", csr, "-subj", "/CN=localhost")
        ext = os.path.join(folder, "ext.cnf")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n")
        run("openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", cakey, "-CAcreateserial",
            "-out", self.cert, "-days", "2", "-extfile", ext)

    def server_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, self.key)
        return ctx


class Nginx:
    """nginx over TLS on 127.0.0.1 and ::1 serving a folder; the access log names the connection."""

    def __init__(self, folder, pki, root, port=None):
        self.folder = folder
        self.root = root
        self.port = port or free_port()
        self.log = os.path.join(folder, "access.log")
        conf = os.path.join(folder, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""daemon off; master_process off; worker_processes 1; pid %(d)s/nginx.pid;
error_log %(d)s/error.log warn;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  types { text/html htm html; text/javascript js; text/css css; image/png png; }
  log_format t '$connection|$request|$http_host|$http_referer|$status';
  access_log %(log)s t;
  client_body_temp_path %(d)s/body; proxy_temp_path %(d)s/proxy; fastcgi_temp_path %(d)s/fcgi;
  uwsgi_temp_path %(d)s/uwsgi; scgi_temp_path %(d)s/scgi;
  keepalive_timeout 60;
  server {
    listen 127.0.0.1:%(port)d ssl; listen [::1]:%(port)d ssl;
    ssl_certificate %(cert)s; ssl_certificate_key %(key)s;
    root %(root)s;
    location = /moved { return 302 https://srv/x; }
    location = /moved-local { return 307 https://localhost:%(port)d/a/b.js; }
    location = /auth { return 401; }
  }
}
""" % {"d": folder, "log": self.log, "port": self.port, "cert": pki.cert, "key": pki.key, "root": root})
        self.conf = conf
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["nginx", "-p", self.folder, "-c", self.conf, "-e", self.folder + "/error.log"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_port(self.port), "nginx did not start"

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
            self.proc = None

    def lines(self):
        """The access log so far, each line split at "|"."""
        time.sleep(0.05)  # nginx writes the line after the answer
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.rstrip("\n").split("|") for line in f if line.strip()]


class Tinyproxy:
    """tinyproxy on loopback; with a user it asks for BasicAuth."""

    def __init__(self, folder, user=None, password=None):
        self.port = free_port()
        self.log = os.path.join(folder, "tinyproxy.log")
        conf = os.path.join(folder, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write('Port %d\nListen 127.0.0.1\nTimeout 30\nLogFile "%s"\nLogLevel Connect\nMaxClients 20\n'
                    % (self.port, self.log))
            if user:
                f.write('BasicAuth %s %s\n' % (user, password))
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        assert wait_port(self.port), "tinyproxy did not start"

    def text(self):
        time.sleep(0.1)
        with open(self.log, errors="replace") as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class OddServer:
    """A TLS server of ours: handler(conn, index) runs in a thread per connection (conn is the TLS
    socket, index counts connections from 0). tls=False accepts plain TCP and never answers."""

    def __init__(self, pki, handler, tls=True):
        self.handler = handler
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.ctx = pki.server_context() if tls else None
        self.connections = 0
        self.times = []
        self.requests = []
        self.stopped = False
        self.held = []
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        while not self.stopped:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.times.append(time.time())
            index = self.connections
            self.connections += 1
            if self.ctx is None:
                self.held.append(conn)  # never answered
                continue
            threading.Thread(target=self.serve, args=(conn, index), daemon=True).start()

    def serve(self, conn, index):
        try:
            tconn = self.ctx.wrap_socket(conn, server_side=True)
        except (OSError, ssl.SSLError):
            conn.close()
            return
        try:
            self.handler(self, tconn, index)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                tconn.close()
            except OSError:
                pass

    def read_head(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return None, b""
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        self.requests.append(head.decode("latin-1"))
        return head.decode("latin-1"), rest

    def heads(self, conn):
        """The requests of one connection until it ends: (target, head, bytes after the head)."""
        while True:
            head, rest = self.read_head(conn)
            if head is None:
                return
            yield head.split(" ")[1], head, rest

    def stop(self):
        self.stopped = True
        self.sock.close()
        for c in self.held:
            c.close()


class Testbed:
    """The testbed process: its output lines are kept in a queue, its trace in a file."""

    def __init__(self, exe, folder, pki, extra=(), env=None):
        self.folder = folder
        e = dict(os.environ)
        e["SSL_CERT_FILE"] = pki.ca
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                  "NO_PROXY"):
            e.pop(k, None)
        e["TABULO_DATA_DIR"] = folder
        if env:
            e.update(env)
        self.trace_path = os.path.join(folder, "trace-%d.log" % time.time_ns())
        self.trace = open(self.trace_path, "w")
        self.proc = subprocess.Popen([exe, folder] + list(extra), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.trace, env=e, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        port = self.expect("PORT ")
        self.port = int(port.split()[1])

    def read(self):
        for line in self.proc.stdout:
            self.lines.put((time.time(), line.rstrip("\n")))
        self.lines.put((time.time(), None))

    def expect(self, prefix, timeout=15):
        """The next output line beginning with prefix (others are dropped)."""
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                raise AssertionError("no line " + prefix)
            try:
                _, line = self.lines.get(timeout=left)
            except queue.Empty:
                raise AssertionError("no line " + prefix)
            if line is None:
                raise AssertionError("testbed ended waiting for " + prefix)
            if line.startswith(prefix):
                return line

    def collect(self, prefix, seconds):
        """Every output line beginning with prefix within the time."""
        out = []
        end = time.time() + seconds
        while time.time() < end:
            try:
                _, line = self.lines.get(timeout=max(0.01, end - time.time()))
            except queue.Empty:
                break
            if line and line.startswith(prefix):
                out.append(line)
        return out

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.expect("OK " + text.split()[0]) if text != "stop" else self.expect("STOPPED")

    def trace_text(self):
        self.trace.flush()
        with open(self.trace_path, errors="replace") as f:
            return f.read()

    def wait_trace(self, text, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.trace_text():
                return True
            time.sleep(0.02)
        return False

    def end(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.trace.close()
        return self.proc.returncode


class Answer:
    def __init__(self, raw):
        self.raw = raw
        head, _, body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0] if lines else ""
        parts = self.status_line.split(" ")
        self.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        self.headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                self.headers.setdefault(k.strip().lower(), v.strip())
        self.raw_body = body
        self.complete = True
        if self.headers.get("transfer-encoding", "").lower() == "chunked":
            self.body, self.complete = dechunk(body)
        else:
            self.body = body
            if "content-length" in self.headers:
                self.complete = len(body) == int(self.headers["content-length"])


def dechunk(data):
    out = b""
    while True:
        line, sep, rest = data.partition(b"\r\n")
        if not sep:
            return out, False
        try:
            size = int(line.split(b";")[0], 16)
        except ValueError:
            return out, False
        if size == 0:
            return out, rest.startswith(b"\r\n")
        if len(rest) < size + 2:
            return out + rest[:size], False
        out += rest[:size]
        data = rest[size + 2:]


def answer_end(data, method="GET"):
    """Where the first answer in data ends by its framing; None while it is incomplete or runs until
    the close."""
    head_end = data.find(b"\r\n\r\n")
    if head_end < 0:
        return None
    head = Answer(data[:head_end + 4])
    end = head_end + 4
    if method == "HEAD" or 100 <= head.status < 200 or head.status in (204, 304):
        return end
    if head.headers.get("transfer-encoding", "").lower() == "chunked":
        while True:
            line_end = data.find(b"\r\n", end)
            if line_end < 0:
                return None
            try:
                size = int(data[end:line_end].split(b";")[0], 16)
            except ValueError:
                return None  # a broken chunk: the close ends it
            end = line_end + 2 + size + 2
            if len(data) < end:
                return None
            if size == 0:
                return end
    if "content-length" in head.headers:
        end += int(head.headers["content-length"])
        return end if len(data) >= end else None
    return None


class Browser:
    """A browser's connection to the local webserver: requests one after another on it, each answer
    read as far as its framing says, or up to the close."""

    def __init__(self, port, timeout=10):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.pending = b""
        self.closed = False

    def send(self, target, headers=(), body=b"", method="GET", host=None, version="HTTP/1.1"):
        h = "Host: %s\r\n" % (host or "127.0.0.1:%d" % self.port)
        for k, v in headers:
            h += "%s: %s\r\n" % (k, v)
        self.sock.sendall(("%s %s %s\r\n%s\r\n" % (method, target, version, h)).encode("latin-1") + body)

    def answer(self, method="GET"):
        data = self.pending
        while True:
            end = answer_end(data, method)
            if end is not None:
                break
            try:
                chunk = self.sock.recv(65536)
            except (socket.timeout, ConnectionResetError):
                chunk = b""
            if not chunk:
                self.closed = True
                end = len(data)
                break
            data += chunk
        self.pending = data[end:]
        return Answer(data[:end])

    def request(self, target, headers=(), body=b"", method="GET", host=None, version="HTTP/1.1"):
        self.send(target, headers, body, method, host, version)
        return self.answer(method)

    def closes(self):
        """Awaits the webserver's close: True when it comes before any further byte."""
        if self.closed:
            return True
        if self.pending:
            return False
        try:
            self.closed = self.sock.recv(1) == b""
        except ConnectionResetError:
            self.closed = True
        except socket.timeout:
            return False
        return self.closed

    def close(self):
        self.sock.close()


def request(port, target, headers=(), body=b"", method="GET", timeout=10, host=None):
    """One request to the local webserver on a connection of its own."""
    b = Browser(port, timeout)
    try:
        return b.request(target, headers, body, method, host)
    finally:
        b.close()


class SessionBus:
    """A session bus of the test's own (the system's session configuration, so glib-networking's PAC
    runner starts when asked); env() names it for a child process."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        assert self.address, "dbus-daemon gave no address"

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class PacServer:
    """Serves a PAC script over plain HTTP on 127.0.0.1 (a thread of its own)."""

    def __init__(self, script):
        import http.server

        body = script.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/proxy.pac" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
