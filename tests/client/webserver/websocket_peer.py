#!/usr/bin/python3
"""Websocket scenarios against the webserver: a plug-in (plugin_peer.py's helpers) that echoes
every message, and browsers played with raw sockets framing after RFC 6455 here, independently of
the server. websocket_peer.py <scenario> <socket path> <http port> <https port>; 0 means it held.
"""
import base64
import hashlib
import os
import socket
import struct
import subprocess
import sys

from plugin_peer import HTTP, TIMEOUT, Plugin, check, closed, connect, fail, parse_block, read_response, \
    WEBSOCKET_LISTEN

LISTEN_RESULT, MESSAGE = 16, 17
ACCEPT, REJECT, CONNECT_COMPLETE, SEND, SEND_RESULT, RECV, RECV_RESULT, CLOSE, CLOSE_COMPLETE = range(9)
TEXT, FRAGMENT = 0x8000, 0x4000
# The example of RFC 6455 section 1.3.
RFC_KEY, RFC_ACCEPT = "dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="


class EchoPlugin(Plugin):
    def ws(self, cid, kind, flags=0, body=b""):
        self.send(cid, MESSAGE, (flags << 16) | kind, body)

    def ws_expect(self, cid, *kinds):
        while True:
            m = self.recv()
            check(m is not None, "plug-in connection closed while waiting for %r" % (kinds,))
            if m[1] == MESSAGE and m[0] == cid and (m[2] & 0xFFFF) in kinds:
                return m[2] & 0xFFFF, m[2] >> 16, m[3]

    def accept(self):
        cid, _, _, body = self.expect(LISTEN_RESULT)
        self.ws(cid, ACCEPT)
        self.ws_expect(cid, CONNECT_COMPLETE)
        return cid, parse_block(body)

    def echo(self, cid, count):
        """Echoes count messages; returns the close code if the websocket ends first."""
        for _ in range(count):
            self.ws(cid, RECV)
            kind, flags, data = self.ws_expect(cid, RECV_RESULT, CLOSE_COMPLETE)
            if kind == CLOSE_COMPLETE:
                return struct.unpack(">H", data)[0]
            check(not flags & FRAGMENT, "a whole message came as a fragment")
            self.ws(cid, SEND, flags & TEXT, data)
            kind, _, data = self.ws_expect(cid, SEND_RESULT, CLOSE_COMPLETE)
            if kind == CLOSE_COMPLETE:
                return struct.unpack(">H", data)[0]
        return None

    def close_code(self, cid):
        _, _, data = self.ws_expect(cid, CLOSE_COMPLETE)
        return struct.unpack(">H", data)[0]


def upgrade(c, key=RFC_KEY, version=13, connection="Upgrade", path="/ws/chat"):
    lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1:%d" % HTTP, "Upgrade: websocket",
             "Connection: %s" % connection, "Sec-WebSocket-Version: %d" % version]
    if key:
        lines.append("Sec-WebSocket-Key: " + key)
    c.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())


def read_101(c):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = c.recv(1)
        check(piece, "closed before the handshake answer")
        data += piece
    head = data.decode()
    check(head.startswith("HTTP/1.1 101 Switching Protocols\r\n"), "handshake: " + head)
    return {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in head.split("\r\n")[1:] if l)}


def frame(opcode, payload, mask=True):
    head = bytes([0x80 | opcode])
    n = len(payload)
    bit = 0x80 if mask else 0
    if n < 126:
        head += bytes([bit | n])
    elif n < 65536:
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def exact(c, n):
    data = b""
    while len(data) < n:
        piece = c.recv(n - len(data))
        check(piece, "closed inside a frame")
        data += piece
    return data


def read_frame(c):
    b0, b1 = exact(c, 2)
    check(not b1 & 0x80, "the server masked a frame")
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", exact(c, 2))[0]
    elif n == 127:
        n = struct.unpack(">Q", exact(c, 8))[0]
    return b0 & 0x0F, exact(c, n) if n else b""


def read_message(c):
    """A whole message: the server may split a long one into fragments. Pings of the webserver's
    cycle may come between them and are answered."""
    opcode, payload = read_data_frame(c)
    fin = opcode[1]
    opcode = opcode[0]
    while not fin:
        (more, fin), piece = read_data_frame(c)
        check(more == 0x0, "a fragment continued with opcode %d" % more)
        payload += piece
    return opcode, payload


def read_data_frame(c):
    while True:
        (opcode, fin), payload = read_frame_fin(c)
        if opcode == 0x9:
            c.sendall(frame(0xA, payload))
            continue
        return (opcode, fin), payload


def read_frame_fin(c):
    b0, b1 = exact(c, 2)
    check(not b1 & 0x80, "the server masked a frame")
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", exact(c, 2))[0]
    elif n == 127:
        n = struct.unpack(">Q", exact(c, 8))[0]
    return (b0 & 0x0F, bool(b0 & 0x80)), exact(c, n) if n else b""


def open_ws(p):
    c = connect()
    upgrade(c)
    cid, items = p.accept()
    headers = read_101(c)
    check(headers.get("sec-websocket-accept") == RFC_ACCEPT, "accept value %r" % headers)
    return c, cid, items


def expect_close(c, code):
    while True:
        opcode, payload = read_frame(c)
        if opcode == 0x8:
            got = struct.unpack(">H", payload[:2])[0] if payload else None
            check(got == code, "close code %r, expected %d" % (got, code))
            return
        check(opcode == 0x9, "unexpected frame %d" % opcode)


# ---- scenarios ---------------------------------------------------------------------------------

def ws_handshake():
    p = EchoPlugin("/ws")
    p.register("/ws", WEBSOCKET_LISTEN)
    # The RFC's example key gets the RFC's answer; the plug-in hears the request with its paths.
    c, cid, items = open_ws(p)
    check(items[0] == b"/chat\0" and items[1] == b"/ws\0", "paths %r" % items)
    check(items[6] == ("127.0.0.1:%d\0" % HTTP).encode(), "host %r" % items.get(6))
    # Refused before the plug-in is asked: the wrong version, a missing or malformed key, no upgrade.
    cases = ((dict(version=8), "426 Upgrade Required"), (dict(key=None), "400 Bad Request"),
             (dict(key="c2hvcnQ="), "400 Bad Request"), (dict(key="!" * 22 + "=="), "400 Bad Request"),
             (dict(connection="keep-alive"), "400 Bad Request"))
    for args, status in cases:
        c2 = connect()
        upgrade(c2, **args)
        line, headers, _ = read_response(c2)
        check(line == "HTTP/1.1 " + status, "%r: %s" % (args, line))
        if "426" in status:
            check(headers.get("sec-websocket-version") == "13", "426 without the version")
    # A refusal is answered 501 and the connection closes.
    c3 = connect()
    upgrade(c3)
    cid3, _, _, _ = p.expect(LISTEN_RESULT)
    p.ws(cid3, REJECT)
    line, _, _ = read_response(c3)
    check(line == "HTTP/1.1 501 Not Implemented", "reject: " + line)
    check(closed(c3), "the connection stayed after a refusal")
    # An HTTP-only path has no websockets.
    p.register("/plain")
    c4 = connect()
    upgrade(c4, path="/plain/x")
    line, _, _ = read_response(c4)
    check(line == "HTTP/1.1 404 Not Found", "websocket on an HTTP path: " + line)


def ws_echo():
    p = EchoPlugin("/ws")
    p.register("/ws", WEBSOCKET_LISTEN)
    c, cid, _ = open_ws(p)
    messages = [(0x1, b"hello"), (0x2, bytes(range(256)) * 4), (0x1, b""), (0x2, b"\x00" * 125),
                (0x2, os.urandom(126)), (0x1, b"x" * 65535), (0x2, os.urandom(65535))]
    for opcode, payload in messages:
        c.sendall(frame(opcode, payload))
        check(p.echo(cid, 1) is None, "closed during the echo of %d bytes" % len(payload))
        got = read_message(c)
        check(got == (opcode, payload), "echo of %d bytes (opcode %d) came back as %d bytes (opcode %d)" %
              (len(payload), opcode, len(got[1]), got[0]))
    # One byte beyond the largest message: closed with 1009, the plug-in hears code 3.
    c.sendall(frame(0x2, b"y" * 65536))
    expect_close(c, 1009)
    p.ws(cid, RECV)
    check(p.close_code(cid) == 3, "too large: plug-in code")


def ws_unmasked():
    p = EchoPlugin("/ws")
    p.register("/ws", WEBSOCKET_LISTEN)
    c, cid, _ = open_ws(p)
    c.sendall(frame(0x1, b"plain", mask=False))
    p.ws(cid, RECV)
    expect_close(c, 1002)
    check(p.close_code(cid) == 3, "unmasked: plug-in code")


def ws_close_by_service():
    p = EchoPlugin("/ws")
    p.register("/ws", WEBSOCKET_LISTEN)
    c, cid, _ = open_ws(p)
    p.ws(cid, CLOSE)
    (opcode, _), payload = read_data_frame(c)
    check(opcode == 0x8 and struct.unpack(">H", payload[:2])[0] == 1000, "service close %r" % payload)
    c.sendall(frame(0x8, payload[:2]))
    check(p.close_code(cid) == 0, "normal close code")
    check(closed(c), "the connection stayed after the close")


def ws_ping():
    # The harness pings every 300 ms: a browser that answers stays, one that does not is closed.
    p = EchoPlugin("/ws")
    p.register("/ws", WEBSOCKET_LISTEN)
    c, cid, _ = open_ws(p)
    for _ in range(4):
        opcode, payload = read_frame(c)
        check(opcode == 0x9, "expected a ping, got %d" % opcode)
        c.sendall(frame(0xA, payload))
    c.sendall(frame(0x1, b"still here"))
    check(p.echo(cid, 1) is None, "closed although every ping was answered")
    check(read_frame(c) == (0x1, b"still here"), "echo after the pings")
    opcode, _ = read_frame(c)
    check(opcode == 0x9, "ping")
    # No pong from now on.
    check(p.close_code(cid) == 3, "ping timeout: plug-in code")


def ws_browser_leaves():
    p = EchoPlugin("/ws")
    p.register("/ws", WEBSOCKET_LISTEN)
    c = connect()
    upgrade(c)
    cid, _, _, _ = p.expect(LISTEN_RESULT)
    c.s.close()
    check(p.close_code(cid) == 2, "browser left: plug-in code")


def pong(c, timeout=TIMEOUT):
    """Reads the next frame, a ping, and answers it; False when none comes in time."""
    c.s.settimeout(timeout)
    try:
        opcode, payload = read_frame(c)
    except socket.timeout:
        return False
    check(opcode == 0x9, "expected a ping, got %d" % opcode)
    c.sendall(frame(0xA, payload))
    return True


def ws_ping_after_close():
    # Other pages and a last one answer a cycle of pings; then the webserver's loop holds (the
    # harness, asked over PEER_CONTROL_FD) while the last page sends its close, and every other page
    # must go on being pinged every 300 ms. Then the other pages leave, and the next try has one
    # more.
    control = socket.socket(fileno=int(os.environ["PEER_CONTROL_FD"]))
    p = EchoPlugin("/ws")
    p.register("/ws", WEBSOCKET_LISTEN)
    for others in range(1, 7):
        pages = [open_ws(p)[:2] for _ in range(others)]
        last, cid = open_ws(p)[:2]
        p.ws(cid, RECV)
        for c, _ in pages + [(last, cid)]:
            check(pong(c), "a first ping")
        control.sendall(b"h")
        check(control.recv(1) == b"h", "the loop holds")
        last.sendall(frame(0x8, struct.pack(">H", 1000)))
        control.sendall(b"s")
        expect_close(last, 1000)
        check(p.close_code(cid) == 0, "the last page's close")
        for cycle in range(2):
            for i, (c, _) in enumerate(pages):
                check(pong(c, 5), "%d other pages: page %d not pinged in cycle %d after the last one closed" %
                      (others, i, cycle + 1))
        for c, page in pages:
            c.s.close()
            check(p.close_code(page) == 2, "a page left")


SCENARIOS = {f.__name__: f for f in (ws_handshake, ws_echo, ws_unmasked, ws_close_by_service, ws_ping,
                                     ws_browser_leaves, ws_ping_after_close)}

if __name__ == "__main__":
    try:
        SCENARIOS[sys.argv[1]]()
    except (OSError, subprocess.SubprocessError) as e:
        fail("%s: %r" % (sys.argv[1], e))
    print("OK", sys.argv[1], flush=True)
