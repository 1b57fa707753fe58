#!/usr/bin/python3
"""Plays the Avaya desktop client for the Equinox bridge's tests.

Runs under the process name given (argv[0] becomes it, as the client's own process shows), listens on the
client's per-user UNIX-domain socket and speaks its framing: every message is one JSON text followed by a
NUL byte. Each request received is printed as one JSON line on standard output; the peer's own news comes
as {"peer": ...} lines. Commands, one per line on standard input:

  answer on|off      answer a registration with the registration response (on at start)
  send <json>        send the text as one message
  raw <hex>          send these bytes as they are (split messages, joined ones, no NUL at all)
  disconnect         send the client's disconnect request
  close              close the connection
"""

import json
import os
import select
import socket
import sys

MARK = "AVAYA_PEER_REEXEC"


def main():
    name, path = sys.argv[1], sys.argv[2]
    if os.environ.get(MARK) != "1":
        # The bridge finds the client by its process name; run again under that name.
        os.environ[MARK] = "1"
        os.execv(sys.executable, [name, os.path.abspath(__file__), name, path])

    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)
    say({"peer": "listening", "pid": os.getpid()})

    answer = True
    conn = None
    pending = b""
    stdin = sys.stdin.buffer
    while True:
        watched = [server, stdin] + ([conn] if conn else [])
        ready, _, _ = select.select(watched, [], [])
        if server in ready:
            new, _ = server.accept()
            if conn:
                conn.close()
            conn, pending = new, b""
            say({"peer": "connected"})
        if conn and conn in ready:
            data = conn.recv(65536)
            if not data:
                conn.close()
                conn = None
                say({"peer": "closed"})
            else:
                pending += data
                while b"\0" in pending:
                    text, pending = pending.split(b"\0", 1)
                    sys.stdout.write(text.decode("utf-8", "replace") + "\n")
                    sys.stdout.flush()
                    if answer and b"vnd.avaya.clientresources.RegisterRequest.v1" in text:
                        send(conn, b'{"vnd.avaya.clientresources.RegisterResponse.v1":{"transactionId":"1"}}\0')
        if stdin in ready:
            line = stdin.readline()
            if not line:
                return
            verb, _, arg = line.decode().rstrip("\n").partition(" ")
            if verb == "answer":
                answer = arg == "on"
            elif verb == "send" and conn:
                send(conn, arg.encode() + b"\0")
            elif verb == "raw" and conn:
                send(conn, bytes.fromhex(arg))
            elif verb == "disconnect" and conn:
                send(conn, b'{"vnd.avaya.clientresources.DisconnectRequest.v1":{}}\0')
            elif verb == "close" and conn:
                conn.close()
                conn = None
            say({"peer": "done", "verb": verb})


def send(conn, data):
    try:
        conn.sendall(data)
    except OSError:
        pass


def say(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
