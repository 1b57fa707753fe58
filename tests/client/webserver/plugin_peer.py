#!/usr/bin/python3
"""A test plug-in of the local webserver and its HTTP clients.

Speaks the plug-in protocol as documented (12-byte big-endian frame header, item blocks) on the
webserver's Unix-domain socket, and drives HTTP requests with raw sockets and curl. One scenario per
run: plugin_peer.py <scenario> <socket path> <http port>. Exit status 0 means the scenario held.
"""
import os
import select
import socket
import struct
import subprocess
import sys
import time

SCENARIO, SOCK, HTTP, HTTPS = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
TIMEOUT = 10

# Message types and items as numbered by the protocol.
REGISTER, REGISTER_RESULT, REGISTER_PASSTHROUGH, WEBSOCKET_LISTEN = 1, 2, 3, 4
GET_REQUEST, POST_REQUEST, PASSTHROUGH_REQUEST = 5, 6, 8
SEND, SEND_RESULT, SEND_META_DATA, RECV, RECV_RESULT = 9, 10, 11, 12, 13
SHUTDOWN_COMPLETE, MESSAGE_HANDLER_CLOSED = 15, 18
SET_WEB_ROOT, SET_WEB_ROOT_RESULT = 31, 34
PLUGIN_ID = 0xFFFFFF00

I_REQUEST_PATH, I_REGISTERED_PATH, I_CONNECTION_FLAGS, I_HEADER_FIELDS = 0, 1, 4, 5
I_PATH_TO_REGISTER, I_TRANSFER_INFO, I_DATA_SIZE, I_CHUNKED = 7, 11, 17, 18
I_STATUS_CODE, I_STATUS_DESCRIPTION, I_REMOTE_ADDRESS, I_REMOTE_PORT = 19, 20, 21, 22


def fail(text):
    print("FAIL:", text, flush=True)
    sys.exit(1)


def check(cond, text):
    if not cond:
        fail(text)


def text_item(kind, value):
    raw = value.encode() + b"\0"
    return struct.pack(">BH", kind, len(raw)) + raw


def block(*items):
    body = b"".join(items)
    return struct.pack(">I", len(body)) + body if body else b""


def parse_block(body):
    items = {}
    if not body:
        return items
    (length,) = struct.unpack(">I", body[:4])
    check(length == len(body) - 4, "block length")
    i = 4
    while i < len(body):
        kind, n = struct.unpack(">BH", body[i:i + 3])
        items[kind] = body[i + 3:i + 3 + n]
        i += 3 + n
    return items


class Plugin:
    def __init__(self, root=None, version=2):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(TIMEOUT)
        self.s.connect(SOCK)
        if root:
            self.send(PLUGIN_ID, SET_WEB_ROOT, version, root.encode() + b"\0")
            if version:
                cid, kind, flags, _ = self.recv()
                check(kind == SET_WEB_ROOT_RESULT and flags == min(version, 2), "web root result")

    def send(self, cid, kind, flags, body=b""):
        self.s.sendall(struct.pack(">IHIH", cid, kind, flags, len(body)) + body)

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            piece = self.s.recv(n - len(data))
            if not piece:
                return None
            data += piece
        return data

    def recv(self):
        head = self.recv_exact(12)
        if head is None:
            return None
        cid, kind, flags, size = struct.unpack(">IHIH", head)
        body = self.recv_exact(size) if size else b""
        return cid, kind, flags, body

    def expect(self, kind):
        while True:
            m = self.recv()
            check(m is not None, "plug-in connection closed while waiting for %d" % kind)
            if m[1] == kind:
                return m

    def register(self, path, kind=REGISTER):
        self.send(PLUGIN_ID, kind, 0, block(text_item(I_PATH_TO_REGISTER, path)))
        m = self.expect(REGISTER_RESULT)
        check(m[0] == 0, "register result connection id")
        return m[2]

    def answer(self, cid, body, resource=274, chunked=False, status=None):
        info = struct.pack(">HH", resource, 0)
        items = []
        if status:
            items += [struct.pack(">BHI", I_STATUS_CODE, 4, status[0]), text_item(I_STATUS_DESCRIPTION, status[1])]
        if chunked:
            items.append(struct.pack(">BH", I_CHUNKED, 0))
        elif body:
            items.append(struct.pack(">BHQ", I_DATA_SIZE, 8, len(body)))
        items.append(struct.pack(">BH", I_TRANSFER_INFO, 4) + info)
        self.send(cid, SEND_META_DATA, 0, block(*items))
        size = 5 if chunked else 65535  # the largest message body
        pieces = [body[i:i + size] for i in range(0, len(body), size)]
        for p in pieces:
            self.send(cid, SEND, 0, p)
            m = self.expect(SEND_RESULT)
            check(m[0] == cid, "send result id")
        self.send(cid, MESSAGE_HANDLER_CLOSED, 0)
        m = self.expect(SHUTDOWN_COMPLETE)
        check(m[0] == cid, "shutdown complete id")

    def close(self):
        self.s.close()


class Conn:
    """An HTTP client connection that keeps bytes read beyond one response."""

    def __init__(self, source=None):
        self.s = socket.create_connection(("127.0.0.1", HTTP), timeout=TIMEOUT, source_address=source)
        self.pending = b""

    def sendall(self, data):
        self.s.sendall(data)

    def recv(self, n):
        if self.pending:
            data, self.pending = self.pending[:n], self.pending[n:]
            return data
        return self.s.recv(n)


def connect(source=None):
    return Conn(source)


def read_response(c):
    """One response: (status line, headers dict, body); None when the connection closed first."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = c.recv(65536)
        if not piece:
            return None if not data else fail("truncated header %r" % data)
        data += piece
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode().split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        headers[name.strip().lower()] = value.strip()
    if "content-length" in headers:
        n = int(headers["content-length"])
        while len(rest) < n:
            piece = c.recv(65536)
            check(piece, "truncated body")
            rest += piece
        body, extra = rest[:n], rest[n:]
    elif headers.get("transfer-encoding") == "chunked":
        body = b""
        while True:
            while b"\r\n" not in rest:
                rest += c.recv(65536)
            line, rest = rest.split(b"\r\n", 1)
            size = int(line, 16)
            while len(rest) < size + 2:
                rest += c.recv(65536)
            body += rest[:size]
            rest = rest[size + 2:]
            if size == 0:
                break
        extra = rest
    else:
        body, extra = rest, b""
    c.pending = extra
    return lines[0], headers, body


def closed(c):
    try:
        return c.recv(1) == b""
    except ConnectionResetError:
        return True


def curl(*args):
    r = subprocess.run(["curl", "-sS", "--max-time", str(TIMEOUT), *args], capture_output=True, timeout=TIMEOUT + 5)
    return r.returncode, r.stdout, r.stderr


# ---- scenarios ---------------------------------------------------------------------------------

def local_only():
    c = connect(("127.0.0.2", 0))
    c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    check(closed(c), "a peer at 127.0.0.2 got bytes")


def options_star():
    c = connect()
    c.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n")
    data = b""
    while True:
        piece = c.recv(4096)
        if not piece:
            break
        data += piece
    expected = (b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: httpd/unix-directory\r\n"
                b"Allow: GET,POST,PUT,PROPFIND,MOVE,COPY,MKCOL,DELETE,OPTIONS\r\n\r\n")
    check(len(expected) == 135 and data == expected, "OPTIONS * answer %r" % data)


def root_without_default():
    c = connect()
    c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    status, headers, body = read_response(c)
    check(status == "HTTP/1.1 400 Bad Request" and b"400 Bad Request" in body, "GET / answer " + status)
    c.sendall(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")
    status, _, _ = read_response(c)
    check(status == "HTTP/1.1 404 Not Found", "the connection did not serve again: " + status)


def methods():
    p = Plugin("/m")
    check(p.register("/m") == 0, "register /m")
    c = connect()
    c.sendall(b"HEAD /m/x HTTP/1.1\r\nHost: x\r\n\r\n")
    status, _, _ = read_response(c)
    check(status == "HTTP/1.1 501 Not Implemented", "HEAD: " + status)
    c.sendall(b"GET /m/y HTTP/1.1\r\nHost: x\r\n\r\n")
    cid, kind, _, body = p.expect(GET_REQUEST)
    items = parse_block(body)
    check(items[I_REQUEST_PATH] == b"/y\0", "request path %r" % items[I_REQUEST_PATH])
    p.answer(cid, b"hello")
    status, _, body = read_response(c)
    check(status == "HTTP/1.1 200 OK" and body == b"hello", "GET after HEAD: " + status)
    c2 = connect()
    c2.sendall(b"PATCH /m/x HTTP/1.1\r\nHost: x\r\n\r\n")
    check(closed(c2), "PATCH got an answer")
    c3 = connect()
    c3.sendall(b"GET /m/x HTTP/2.0\r\nHost: x\r\n\r\n")
    status, _, _ = read_response(c3)
    check(status == "HTTP/1.1 505 HTTP Version Not Supported", "HTTP/2.0: " + status)


def pipelined():
    p = Plugin("/p")
    check(p.register("/p") == 0, "register")
    c = connect()
    c.sendall(b"GET /p/1 HTTP/1.1\r\nHost: x\r\n\r\nGET /p/2 HTTP/1.1\r\nHost: x\r\n\r\n")
    for n in (b"1", b"2"):
        cid, _, _, body = p.expect(GET_REQUEST)
        check(parse_block(body)[I_REQUEST_PATH] == b"/" + n + b"\0", "order of pipelined requests")
        p.answer(cid, b"answer " + n)
        status, _, data = read_response(c)
        check(data == b"answer " + n, "pipelined answer %r" % data)
        if c.pending:
            fail("bytes beyond the answers")


def big_headers_in_pieces():
    # Request headers of 100 bytes to 7 KB, pipelined two by two and sent in pieces of 1 to 1500
    # bytes that cut them anywhere: each request reaches the plug-in whole, with its fields, and
    # each answer (up to 200 KB, many messages of the plug-in) comes back in order.
    p = Plugin("/p")
    check(p.register("/p") == 0, "register")
    c = connect()
    for round in range(6):
        requests, values = b"", []
        for k in range(2):
            value = ("v%d-%d-" % (round, k)) * (10 + (round * 997 + k * 331) % 600)
            values.append(value.encode())
            requests += b"GET /p/%d HTTP/1.1\r\nHost: x\r\nX-Big: %s\r\n\r\n" % (round * 2 + k, value.encode())
        at, step = 0, 1 + round * 257
        while at < len(requests):
            c.sendall(requests[at:at + step])
            at += step
            step = 1 + (step * 7) % 1500
            time.sleep(0.002)
        for k in range(2):
            cid, _, _, body = p.expect(GET_REQUEST)
            items = parse_block(body)
            check(items[I_REQUEST_PATH] == b"/%d\0" % (round * 2 + k), "order of the requests")
            check(b"X-Big\0" + values[k] + b"\0" in items[I_HEADER_FIELDS], "the big field reached the plug-in")
            answer = bytes((i * 7 + round) & 0xFF for i in range(1000 + round * 40000))
            p.answer(cid, answer)
            status, _, data = read_response(c)
            check(status.endswith("200 OK") and data == answer, "answer %d of %d bytes" % (k, len(answer)))
    check(not c.pending, "bytes beyond the answers")


def pipelined_behind_own_answers():
    # Each request answered by the connection itself, with a request for the plug-in pipelined
    # behind it in the same segment: both are answered, in order, on the one connection.
    p = Plugin("/pp")
    check(p.register("/pp") == 0, "register")
    cases = [
        (b"HEAD /pp/x HTTP/1.1\r\nHost: x\r\n\r\n", "501 Not Implemented"),
        (b"TRACE /pp/x HTTP/1.1\r\nHost: x\r\n\r\n", "501 Not Implemented"),
        (b"CONNECT /pp/x HTTP/1.1\r\nHost: x\r\n\r\n", "501 Not Implemented"),
        (b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request"),
        (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "400 Bad Request"),
        (b"GET /pp/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", "404 Not Found"),
        (b"GET /pp/x HTTP/1.2\r\nHost: x\r\n\r\n", "505 HTTP Version Not Supported"),
        (b"SYSCLIENT /%7B%7D HTTP/1.1\r\nHost: x\r\n\r\n", "401 Unauthorized"),
    ]
    for n, (first, answer) in enumerate(cases):
        c = connect()
        c.sendall(first + b"GET /pp/%d HTTP/1.1\r\nHost: x\r\n\r\n" % n)
        r = read_response(c)
        check(r is not None and r[0].endswith(answer), "%r: %r" % (first[:20], r and r[0]))
        cid, _, _, body = p.expect(GET_REQUEST)
        check(parse_block(body)[I_REQUEST_PATH] == b"/%d\0" % n, "the pipelined request of %r" % first[:20])
        p.answer(cid, b"second %d" % n)
        r = read_response(c)
        check(r is not None and r[2] == b"second %d" % n, "second answer behind %r: %r" % (first[:20], r))
        c.s.close()
    # A body that did not come whole with the header cannot be told from the next request: the
    # answer ends the connection.
    c = connect()
    c.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
    r = read_response(c)
    check(r is not None and r[0].endswith("400 Bad Request"), "chunked POST /: %r" % (r and r[0]))
    check(closed(c), "the connection stayed open behind an unread body")


def refused_requests():
    # Requests that readers could take apart differently: 400, the connection closes, and nothing
    # of them reaches the plug-in.
    p = Plugin("/rr")
    check(p.register("/rr") == 0, "register")
    cases = [
        # both framings: the smuggled request hides behind the chunked body
        b"POST /rr/a HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
        b"0\r\n\r\nGET /rr/smuggled HTTP/1.1\r\nHost: x\r\n\r\n",
        b"POST /rr/a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 48\r\n\r\n"
        b"0\r\n\r\nGET /rr/smuggled HTTP/1.1\r\nHost: x\r\n\r\n",
        # a CR alone inside a field line
        b"GET /rr/a HTTP/1.1\r\nHost: x\r\nX-A: 1\rX-Injected: 2\r\n\r\n",
        # control bytes of the target
        b"GET /rr/a\x01b HTTP/1.1\r\nHost: x\r\n\r\n",
        b"GET /rr/a\rLocation:x HTTP/1.1\r\nHost: x\r\n\r\n",
    ]
    for request in cases:
        c = connect()
        c.sendall(request)
        r = read_response(c)
        check(r is not None and r[0] == "HTTP/1.1 400 Bad Request", "%r: %r" % (request, r and r[0]))
        check("location" not in r[1] and r[1].get("connection") == "close", "fields of the refusal %r" % (r[1],))
        check(closed(c), "the connection stayed open after %r" % request)
    c = connect()
    c.sendall(b"GET /rr/fine HTTP/1.1\r\nHost: x\r\n\r\n")
    cid, _, _, body = p.expect(GET_REQUEST)
    check(parse_block(body)[I_REQUEST_PATH] == b"/fine\0", "a refused request reached the plug-in: %r" % body)
    p.answer(cid, b"ok")
    check(read_response(c)[2] == b"ok", "the next connection is served")


def raw_connect(port, source=None):
    return socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT, source_address=source)


def closed_now(s):
    """Whether the server has closed this socket by now, without waiting."""
    poller = select.poll()
    poller.register(s, select.POLLIN)
    if not poller.poll(0):
        return False
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True


def closed_within(s, seconds=60):
    s.settimeout(seconds)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def served(p, s, n):
    """A request on this raw connection reaches the plug-in and its answer comes back."""
    c = Conn.__new__(Conn)
    c.s, c.pending = s, b""
    c.sendall(b"GET /%s HTTP/1.1\r\nHost: x\r\n\r\n" % n.encode())
    cid, _, _, _ = p.expect(GET_REQUEST)
    p.answer(cid, n.encode())
    r = read_response(c)
    return r is not None and r[2] == n.encode()


def more_descriptors():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))


def idle_thousands():
    # 2100 connections that send nothing, more than the event loop's table holds: a request on a
    # new connection is still answered, and the oldest of them gave way.
    more_descriptors()
    p = Plugin("/idle")
    check(p.register("/idle") == 0, "register")
    idle = [raw_connect(HTTP) for _ in range(2100)]
    c = raw_connect(HTTP)
    check(served(p, c, "idle/late"), "a request behind 2100 idle connections")
    check(closed_within(idle[0]), "the oldest idle connection stayed")
    check(served(p, idle[-1], "idle/newest"), "the newest idle connection is served")
    # The webserver stayed below the event loop's bound for accepted descriptors (500), so the
    # program's own sockets still find room: a new plug-in connection registers and serves.
    kept = sum(not closed_now(s) for s in idle)
    check(kept <= 500, "%d idle connections kept" % kept)
    q = Plugin("/idle2")
    check(q.register("/idle2") == 0, "a plug-in after the flood")
    check(served(q, raw_connect(HTTP), "idle2/x"), "the new plug-in's path")


def bounds_per_peer_and_table():
    # Peer A holds more than one peer may: its own oldest connections give way. Then peer B fills
    # the table: the oldest waiting connections (A's) give way, and B's and a new one are served.
    more_descriptors()
    p = Plugin("/b")
    check(p.register("/b") == 0, "register")
    a = [raw_connect(HTTP, ("127.0.0.2", 0)) for _ in range(450)]
    check(served(p, a[-1], "b/a"), "A's newest connection")
    gone_a = sum(closed_now(s) for s in a)
    check(closed_now(a[0]) and gone_a >= 50, "A kept %d connections" % (450 - gone_a))
    b = [raw_connect(HTTP, ("127.0.0.3", 0)) for _ in range(200)]
    check(served(p, b[-1], "b/b"), "B's newest connection")
    check(sum(closed_now(s) for s in a) > gone_a, "A's connections did not give way to B's")
    check(not any(closed_now(s) for s in b), "B's connections gave way although A's were older")
    check(served(p, b[0], "b/b0"), "B's oldest connection")
    check(served(p, raw_connect(HTTP), "b/late"), "a new request")


def header_timeout():
    # Run on a test clock (ten times faster): connections that send no complete request header in
    # time are closed, on either listener; a kept-alive connection waits as long for its next one.
    p = Plugin("/ht")
    check(p.register("/ht") == 0, "register")
    silent = raw_connect(HTTP)
    silent_tls = raw_connect(HTTPS)
    kept = raw_connect(HTTP)
    check(served(p, kept, "ht/kept"), "a complete request")
    slow = raw_connect(HTTP)
    slow.sendall(b"GET /ht/slow HTTP/1.1\r\n")
    deadline = time.monotonic() + 60
    while not closed_now(slow):
        check(time.monotonic() < deadline, "a header sent one byte at a time was never cut off")
        try:
            slow.sendall(b"X")
        except (BrokenPipeError, ConnectionResetError):
            break
        time.sleep(0.1)
    for name, s in (("silent", silent), ("silent TLS", silent_tls), ("kept-alive", kept)):
        check(closed_within(s), "the %s connection stayed" % name)


def big_unknown():
    body = b"x" * (1024 * 1024)
    r = subprocess.run(["curl", "-sS", "--max-time", str(TIMEOUT), "-o", "/dev/null", "-w", "%{http_code}",
                        "-H", "Expect:", "--data-binary", "@-", "http://127.0.0.1:%d/unknown" % HTTP],
                       input=body, capture_output=True, timeout=TIMEOUT + 5)
    check(r.returncode == 0 and r.stdout == b"404", "1 MB POST: %r %r" % (r.stdout, r.stderr))


def plugin_drop():
    p = Plugin("/d")
    check(p.register("/d") == 0, "register")
    c = connect()
    c.sendall(b"GET /d/x HTTP/1.1\r\nHost: x\r\n\r\n")
    p.expect(GET_REQUEST)
    p.close()
    status, headers, _ = read_response(c)
    check(status == "HTTP/1.1 503 Service Unavailable" and headers.get("retry-after") == "1", "drop: " + status)
    # The path is gone with its plug-in.
    rc, out, _ = curl("-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:%d/d/x" % HTTP)
    check(out == b"404", "path after the plug-in left: %r" % out)


def registrations():
    a = Plugin("/a")
    b = Plugin("/b")
    check(a.register("/") == 1, "register /")
    check(a.register("x") == 1, "register x")
    check(a.register("/a") == 0, "register /a")
    check(b.register("/a") == 2, "taken path")
    check(b.register("/a/b") == 2, "path below another's")
    check(a.register("/a") == 2, "same kind twice")
    check(a.register("/a", WEBSOCKET_LISTEN) == 0, "websocket beside http")
    # B registers below a path nobody holds yet, then A takes the upper one; A leaving keeps B's.
    check(b.register("/c/d") == 0, "register /c/d")
    check(a.register("/c") == 0, "register /c above")
    a.close()
    time.sleep(0.2)
    c = connect()
    c.sendall(b"GET /c/d/e HTTP/1.1\r\nHost: x\r\n\r\n")
    cid, _, _, body = b.expect(GET_REQUEST)
    check(parse_block(body)[I_REGISTERED_PATH] == b"/c/d\0", "registered path of B")
    b.answer(cid, b"still here")
    status, _, data = read_response(c)
    check(data == b"still here", "B's path after A left")


def malformed_block():
    bad = Plugin("/bad")
    good = Plugin("/good")
    check(good.register("/good") == 0, "register")
    # an item that claims more bytes than the block holds
    body = struct.pack(">I", 5) + struct.pack(">BH", I_PATH_TO_REGISTER, 40) + b"/x"
    bad.send(PLUGIN_ID, REGISTER, 0, body)
    check(bad.recv() is None, "the malformed plug-in stays connected")
    c = connect()
    c.sendall(b"GET /good/1 HTTP/1.1\r\nHost: x\r\n\r\n")
    cid, _, _, _ = good.expect(GET_REQUEST)
    good.answer(cid, b"ok")
    status, _, data = read_response(c)
    check(data == b"ok", "the other plug-in is served")


def double_slash():
    p = Plugin("/client")
    check(p.register("/client") == 0, "register")
    c = connect()
    c.sendall(b"GET //client/start.htm?x=1 HTTP/1.1\r\nHost: x\r\n\r\n")
    cid, _, _, body = p.expect(GET_REQUEST)
    items = parse_block(body)
    check(items[I_REQUEST_PATH] == b"/start.htm?x=1\0", "request path %r" % items[I_REQUEST_PATH])
    check(items[I_REGISTERED_PATH] == b"/client\0", "registered path")
    check(items[I_REMOTE_ADDRESS] == b"127.0.0.1\0", "remote address")
    p.answer(cid, b"start")
    read_response(c)


def foreign_answer():
    a = Plugin("/own")
    b = Plugin("/other")
    check(a.register("/own") == 0, "register")
    c = connect()
    c.sendall(b"GET /own/x HTTP/1.1\r\nHost: x\r\n\r\n")
    cid, _, _, _ = a.expect(GET_REQUEST)
    # The other plug-in tries to answer that request.
    b.send(cid, SEND_META_DATA, 16)
    b.send(cid, MESSAGE_HANDLER_CLOSED, 0)
    time.sleep(0.2)
    a.answer(cid, b"mine")
    status, _, data = read_response(c)
    check(status == "HTTP/1.1 200 OK" and data == b"mine", "answered by %r" % data)


def chunked_both_ways():
    p = Plugin("/up")
    check(p.register("/up") == 0, "register")
    c = connect()
    c.sendall(b"POST /up/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
              b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
    cid, _, _, body = p.expect(POST_REQUEST)
    check(I_CHUNKED in parse_block(body), "chunked request item")
    received = b""
    while True:
        p.send(cid, RECV, 0)
        m = p.expect(RECV_RESULT)
        if not m[3]:
            break
        received += m[3]
    check(received == b"hello world", "request body %r" % received)
    p.answer(cid, b"12345678", chunked=True, status=(201, "Made"))
    status, headers, data = read_response(c)
    check(status == "HTTP/1.1 201 Made" and data == b"12345678", "chunked answer %s %r" % (status, data))


def default_redirect():
    c = connect()
    c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    status, headers, body = read_response(c)
    check(status == "HTTP/1.1 302 Found", "redirect: " + status)
    check(b"<script>" not in body and b"&lt;script&gt;" in body, "page not escaped: %r" % body)


def auth_config():
    a = Plugin("/a")
    b = Plugin("/b")
    check(a.register("/a") == 0, "register")
    SET_AUTH, SET_AUTH_RESULT = 32, 33

    def set_auth(p, path, *items):
        body = block(text_item(I_PATH_TO_REGISTER, path), *items)
        p.send(PLUGIN_ID, SET_AUTH, 0, body)
        m = p.expect(SET_AUTH_RESULT)
        check(m[0] == PLUGIN_ID and m[3] == body, "the result returns the block")
        return m[2]
    creds = (text_item(8, "u"), text_item(9, "p"))
    check(set_auth(a, "/a", *creds) == 2, "credentials")
    check(set_auth(a, "/a", *creds) == 2, "same credentials again")
    check(set_auth(a, "/a", struct.pack(">BH", 16, 0)) == 1, "dynamic")
    check(set_auth(a, "/a") == 0, "off")
    check(set_auth(b, "/a") == 4, "another plug-in's path")
    check(set_auth(a, "/nowhere") == 3, "unregistered path")
    a.register("/a/ws", WEBSOCKET_LISTEN)
    check(set_auth(a, "/a/ws") == 3, "a websocket path")


def web_root_version0():
    Plugin("/new", version=5)  # answered with the version both ends use, 2
    p = Plugin("/old", version=0)  # no result expected
    p.send(PLUGIN_ID, REGISTER, 0, block(text_item(I_PATH_TO_REGISTER, "/old")))
    m = p.recv()
    check(m[1] == REGISTER_RESULT and m[2] == 0, "the next message is the register result: %r" % (m,))
    c = connect()
    c.sendall(b"POST /old/x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc")
    cid, kind, flags, body = p.expect(POST_REQUEST)
    check(flags == 3 and I_DATA_SIZE not in parse_block(body), "version 0 carries the length in the flags")
    # a WebDAV-style result of version 0 on a POST is an answer of its own kind; answer plainly
    info = struct.pack(">HHI", 269, 0, 2)
    p.send(cid, SEND_META_DATA, 0, block(struct.pack(">BH", I_TRANSFER_INFO, 8) + info))
    p.send(cid, SEND, 0, b"ok")
    p.expect(SEND_RESULT)
    p.send(cid, MESSAGE_HANDLER_CLOSED, 0)
    status, headers, data = read_response(c)
    check(data == b"ok" and headers.get("content-type") == "text/plain; charset=utf-8", "version 0 answer")


def range_and_webdav():
    p = Plugin("/r", version=0)
    check(p.register("/r") == 0, "register")
    c = connect()
    c.sendall(b"GET /r/f HTTP/1.1\r\nHost: x\r\nRange: bytes=0-99\r\n\r\n")
    cid, _, _, body = p.expect(GET_REQUEST)
    rng = parse_block(body)[3]
    check(rng == struct.pack(">IBII", 1, 1, 0, 99), "version 0 range %r" % rng)
    info = struct.pack(">HHI", 257, 2, 1000)
    p.send(cid, SEND_META_DATA, 0, block(struct.pack(">BH", I_TRANSFER_INFO, 8) + info,
                                         struct.pack(">BHIBII", 3, 13, 1, 1, 0, 99)))
    p.send(cid, SEND, 0, b"r" * 100)
    p.expect(SEND_RESULT)
    p.send(cid, MESSAGE_HANDLER_CLOSED, 0)
    status, headers, data = read_response(c)
    check(status == "HTTP/1.1 206 Partial Content" and headers.get("content-range") == "bytes 0-99/1000"
          and headers.get("content-length") == "100" and len(data) == 100, "range answer " + status)
    c.sendall(b"PROPFIND /r/d HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
    cid, kind, _, _ = p.expect(19)
    xml = b"<x/>" * 75
    p.send(cid, SEND_META_DATA, 0, block(struct.pack(">BH", I_TRANSFER_INFO, 8) + struct.pack(">HHI", 259, 0, 300)))
    p.send(cid, SEND, 0, xml)
    p.expect(SEND_RESULT)
    p.send(cid, MESSAGE_HANDLER_CLOSED, 0)
    status, headers, data = read_response(c)
    check(status == "HTTP/1.1 207 Multi-Status" and headers.get("content-length") == "300"
          and headers.get("content-type") == "application/xml; charset=utf-8"
          and headers.get("quor-debug-webdav") == "resultChanged TRUE" and data == xml, "webdav " + status)
    c.sendall(b"DELETE /r/d HTTP/1.1\r\nHost: x\r\n\r\n")
    cid, kind, _, _ = p.expect(23)
    p.send(cid, SEND_META_DATA, 0, block(struct.pack(">BH", I_TRANSFER_INFO, 8) + struct.pack(">HHI", 299, 0, 0)))
    p.send(cid, MESSAGE_HANDLER_CLOSED, 0)
    status, headers, _ = read_response(c)
    check(status == "HTTP/1.1 200 OK", "an unknown WebDAV result still has a status line: " + status)


def passthrough():
    p = Plugin("/raw")
    check(p.register("/raw", REGISTER_PASSTHROUGH) == 0, "register")
    c = connect()
    c.sendall(b"PUT /raw/x?q HTTP/1.1\r\nX-Any: 1\r\nContent-Length: 4\r\n\r\nbody")
    cid, _, _, body = p.expect(PASSTHROUGH_REQUEST)
    check(I_HEADER_FIELDS not in parse_block(body), "no header fields for passthrough")
    raw = b""
    while b"body" not in raw:
        p.send(cid, RECV, 0)
        raw += p.expect(RECV_RESULT)[3]
    check(raw == b"PUT /raw/x?q HTTP/1.1\r\nX-Any: 1\r\nContent-Length: 4\r\n\r\nbody", "raw request %r" % raw)
    answer = b"HTTP/1.1 299 Own\r\nContent-Length: 2\r\n\r\nhi"
    p.send(cid, SEND, 0, answer)
    p.expect(SEND_RESULT)
    p.send(cid, MESSAGE_HANDLER_CLOSED, 0)
    status, _, data = read_response(c)
    check(status == "HTTP/1.1 299 Own" and data == b"hi", "raw answer " + status)


def controls():
    p = Plugin("/c")
    check(p.register("/c") == 0, "register")
    c = connect()
    c.sendall(b"GET /c/x HTTP/1.1\r\nHost: x\r\nIf-None-Match: \"v1\"\r\n\r\n")
    cid, _, _, body = p.expect(GET_REQUEST)
    items = parse_block(body)
    check(items[2] == b"v1\0" and struct.unpack(">I", items[I_CONNECTION_FLAGS])[0] & 0x20, "entity tag")
    p.send(cid, SEND_META_DATA, 2, block(text_item(2, "v1")))
    status, headers, _ = read_response(c)
    check(status == "HTTP/1.1 304 Not Modified" and headers.get("etag") == '"v1"', "unchanged " + status)
    p.expect(SHUTDOWN_COMPLETE)
    c.sendall(b"GET /c/y HTTP/1.1\r\nHost: x\r\n\r\n")
    cid, _, _, _ = p.expect(GET_REQUEST)
    p.send(cid, SEND_META_DATA, 1, block(text_item(15, "/n?a=<b>")))
    status, headers, data = read_response(c)
    check(status == "HTTP/1.1 307 Temporary Redirect" and headers.get("location") == "/n?a=<b>"
          and b"<b>" not in data and b"&lt;b&gt;" in data, "redirect " + status)
    p.expect(SHUTDOWN_COMPLETE)
    c.sendall(b"OPTIONS /c/z HTTP/1.1\r\nHost: x\r\n\r\n")
    cid, kind, _, _ = p.expect(24)
    p.send(cid, SEND_META_DATA, 0, block(struct.pack(">BH", I_HEADER_FIELDS, 14) + b"Allow\0GET,PUT\0"))
    p.send(cid, MESSAGE_HANDLER_CLOSED, 0)
    status, headers, _ = read_response(c)
    check(status == "HTTP/1.1 200 OK" and headers.get("allow") == "GET,PUT"
          and headers.get("content-type") == "httpd/unix-directory", "options " + status)
    check(closed(c), "OPTIONS closes the connection")


def http10_and_body():
    p = Plugin("/b")
    check(p.register("/b") == 0, "register")
    body = bytes(range(256)) * 400  # 100 kB
    c = connect()
    c.sendall(b"POST /b/u HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    cid, _, _, items = p.expect(POST_REQUEST)
    check(parse_block(items)[I_DATA_SIZE] == struct.pack(">Q", len(body)), "data size item")
    got = b""
    while True:
        p.send(cid, RECV, 4096)
        piece = p.expect(RECV_RESULT)[3]
        check(len(piece) <= 4096, "piece larger than asked")
        if not piece:
            break
        got += piece
    check(got == body, "body of %d bytes" % len(got))
    p.answer(cid, b"stored")
    status, _, data = read_response(c)
    check(status == "HTTP/1.0 200 OK" and data == b"stored", "answer " + status)
    check(closed(c), "HTTP/1.0 without keep-alive closes")


def https():
    p = Plugin("/tls")
    check(p.register("/tls") == 0, "register")
    r = subprocess.Popen(["curl", "-sS", "-k", "--max-time", str(TIMEOUT), "https://127.0.0.1:%d/tls/a" % HTTPS],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    cid, _, _, body = p.expect(GET_REQUEST)
    check(struct.unpack(">I", parse_block(body)[I_CONNECTION_FLAGS])[0] & 0x01, "the TLS flag")
    p.answer(cid, b"secure")
    out, err = r.communicate(timeout=TIMEOUT)
    check(r.returncode == 0 and out == b"secure", "https answer %r %r" % (out, err))


def https_refused():
    rc, out, err = curl("-k", "https://127.0.0.1:%d/x" % HTTPS)
    check(rc != 0, "a handshake without certificate succeeded")


SCENARIOS = {f.__name__: f for f in (idle_thousands, big_headers_in_pieces, bounds_per_peer_and_table, header_timeout,
                                     pipelined_behind_own_answers, refused_requests, https, https_refused, auth_config, web_root_version0, range_and_webdav, passthrough, controls,
                                     http10_and_body, local_only, options_star, root_without_default, methods, pipelined,
                                     big_unknown, plugin_drop, registrations, malformed_block, double_slash,
                                     foreign_answer, chunked_both_ways, default_redirect)}

if __name__ == "__main__":
    try:
        SCENARIOS[SCENARIO]()
    except (OSError, subprocess.SubprocessError) as e:
        fail("%s: %r" % (SCENARIO, e))
    print("OK", SCENARIO, flush=True)
