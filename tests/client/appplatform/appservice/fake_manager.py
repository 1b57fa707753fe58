#!/usr/bin/python3
"""A service manager for the app-service tests: listens on a Unix-domain socket, takes one service
and plays a scenario of steps on the link (each message: 32-bit big-endian length, then JSON).

fake_manager.py <socket path> <steps as JSON>. Steps:
  {"send": {...}}      one message
  {"raw": "<hex>"}     bytes as they are (headers of our own making)
  {"expect": "<mt>"}   reads messages until one of that type came
  {"eof": true}        reads messages until the service closes the link
  {"close": true}      closes the link
Prints "READY" once listening, "RECV <json>" for every message read, "EOF" when the service closed
the link, "TIMEOUT" when an expected message did not come within 10 s; exits after the last step.
"""

import json
import os
import socket
import struct
import sys


def main():
    path, steps = sys.argv[1], json.loads(sys.argv[2])
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    print("READY", flush=True)
    listener.settimeout(10)
    connection, _ = listener.accept()
    connection.settimeout(10)
    buffered = b""
    closed = False

    def read_message():
        nonlocal buffered, closed
        while True:
            if len(buffered) >= 4:
                (length,) = struct.unpack(">I", buffered[:4])
                if len(buffered) >= 4 + length:
                    body, buffered = buffered[4:4 + length], buffered[4 + length:]
                    print("RECV " + body.decode(), flush=True)
                    return json.loads(body)
            if closed:
                return None
            data = connection.recv(65536)
            if not data:
                closed = True
                print("EOF", flush=True)
                continue
            buffered += data

    try:
        for step in steps:
            if "send" in step:
                body = json.dumps(step["send"]).encode()
                connection.sendall(struct.pack(">I", len(body)) + body)
            elif "raw" in step:
                connection.sendall(bytes.fromhex(step["raw"]))
            elif "expect" in step:
                while True:
                    message = read_message()
                    if message is None or message.get("mt") == step["expect"]:
                        break
            elif "eof" in step:
                while read_message() is not None:
                    pass
            elif "close" in step:
                connection.close()
                closed = True
    except socket.timeout:
        print("TIMEOUT", flush=True)
    connection.close()
    listener.close()
    os.unlink(path)


if __name__ == "__main__":
    main()
