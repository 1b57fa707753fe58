#!/usr/bin/python3
"""Plays the UC-One desktop client's add-in interface on 127.0.0.1 (port 5505 unless --port says otherwise).

POST /connect answers as told, GET /api records the command and answers as told, GET /channel is
upgraded to a websocket (RFC 6455) on which notifications are pushed. Commands come as JSON lines on
stdin, events leave as JSON lines on stdout, each with "t", seconds since the start:
  {"do": "listen"}                                   start listening (unless already, see --wait)
  {"do": "connect", "answer": "201", "session_id": "s1"}   or "body": raw body instead of session_id
  {"do": "connect", "answer": "already"|"403"|"silent"}
  {"do": "api", "answer": "200"|"500"|"silent"}
  {"do": "push", "text": "..."}                     a text frame on the open channel
  {"do": "push_binary", "data": "..."}              a binary frame
  {"do": "close"}                                    closes the channel (close frame, then the socket)
Events: ready, listening, connect (body, content_type), channel (path), channel_closed, api (path, params).
"""

import argparse
import base64
import hashlib
import json
import socket
import struct
import sys
import threading
import time
import urllib.parse

START = time.monotonic()
OUT_LOCK = threading.Lock()
STATE_LOCK = threading.Lock()
STATE = {"connect": {"answer": "201", "session_id": "s1"}, "api": {"answer": "200"}}
CHANNELS = []  # open channel sockets
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def emit(event, **fields):
    fields["event"] = event
    fields["t"] = round(time.monotonic() - START, 3)
    with OUT_LOCK:
        sys.stdout.write(json.dumps(fields) + "\n")
        sys.stdout.flush()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        rest += chunk
    return method, target, headers, rest[:length]


def answer(conn, status, reason, body=b""):
    conn.sendall(("HTTP/1.1 %d %s\r\nContent-Length: %d\r\nContent-Type: application/json\r\n"
                  "Connection: close\r\n\r\n" % (status, reason, len(body))).encode() + body)


def hold_silent(conn):
    # Never answers; the client gives up on its own.
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def frame(opcode, payload):
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([len(payload)])
    elif len(payload) < 65536:
        head += bytes([126]) + struct.pack("!H", len(payload))
    else:
        head += bytes([127]) + struct.pack("!Q", len(payload))
    return head + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def serve_channel(conn, target, headers):
    key = headers.get("sec-websocket-key", "")
    if headers.get("upgrade", "").lower() != "websocket" or not key:
        answer(conn, 400, "Bad Request")
        return
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
    with STATE_LOCK:
        CHANNELS.append(conn)
    emit("channel", path=target)
    try:
        while True:
            b1, b2 = read_exact(conn, 2)
            opcode, length = b1 & 0x0F, b2 & 0x7F
            if length == 126:
                length = struct.unpack("!H", read_exact(conn, 2))[0]
            elif length == 127:
                length = struct.unpack("!Q", read_exact(conn, 8))[0]
            mask = read_exact(conn, 4) if b2 & 0x80 else b"\0\0\0\0"
            payload = bytes(c ^ mask[i % 4] for i, c in enumerate(read_exact(conn, length)))
            if opcode == 0x8:
                try:
                    conn.sendall(frame(0x8, payload[:2]))
                except OSError:
                    pass
                break
            if opcode == 0x9:
                conn.sendall(frame(0xA, payload))
    except (EOFError, OSError, ValueError):
        pass
    with STATE_LOCK:
        if conn in CHANNELS:
            CHANNELS.remove(conn)
    emit("channel_closed")


def handle(conn):
    with conn:
        request = read_request(conn)
        if request is None:
            return
        method, target, headers, body = request
        path = urllib.parse.urlsplit(target)
        with STATE_LOCK:
            connect, api = dict(STATE["connect"]), dict(STATE["api"])
        if method == "POST" and path.path == "/connect":
            emit("connect", body=body.decode("utf-8", "replace"), content_type=headers.get("content-type", ""))
            kind = connect.get("answer")
            if kind == "already":
                answer(conn, 200, "Already connected")
            elif kind == "201":
                text = connect["body"] if "body" in connect else json.dumps({"session_id": connect["session_id"]})
                answer(conn, 201, "Created", text.encode())
            elif kind == "silent":
                hold_silent(conn)
            else:
                answer(conn, int(kind), "Forbidden")
        elif method == "GET" and path.path == "/api":
            params = urllib.parse.parse_qsl(path.query, keep_blank_values=True)
            emit("api", path=target, params=params)
            kind = api.get("answer")
            if kind == "silent":
                hold_silent(conn)
            else:
                answer(conn, int(kind), "OK" if kind == "200" else "Failed")
        elif method == "GET" and path.path == "/channel":
            serve_channel(conn, target, headers)
        else:
            answer(conn, 404, "Not Found")


def listen(port):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    emit("listening", port=port)

    def accept_loop():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=handle, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()


def push(opcode, payload):
    with STATE_LOCK:
        channels = list(CHANNELS)
    for conn in channels:
        try:
            conn.sendall(frame(opcode, payload))
        except OSError:
            pass
    return len(channels)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=5505)
    parser.add_argument("--wait", action="store_true", help="listen only when told")
    args = parser.parse_args()
    listening = False
    emit("ready")
    if not args.wait:
        listen(args.port)
        listening = True
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        command = json.loads(line)
        do = command.pop("do")
        if do == "listen" and not listening:
            listen(args.port)
            listening = True
        elif do in ("connect", "api"):
            with STATE_LOCK:
                STATE[do] = command
            emit("set", what=do)
        elif do == "push":
            emit("pushed", channels=push(0x1, command["text"].encode()))
        elif do == "push_binary":
            emit("pushed", channels=push(0x2, command["data"].encode()))
        elif do == "close":
            with STATE_LOCK:
                channels = list(CHANNELS)
            for conn in channels:
                try:
                    conn.sendall(frame(0x8, struct.pack("!H", 1000)))
                    conn.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
            emit("closing", channels=len(channels))


if __name__ == "__main__":
    main()
