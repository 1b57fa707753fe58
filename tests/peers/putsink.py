#!/usr/bin/python3
"""A recording server for the call recording tests: takes PUT requests into files.

  putsink.py FOLDER USER PASSWORD [MODE]

Prints "PORT <n>" once it listens on a free loopback port, and "REQUEST <path> <encoding>" for each
PUT. The body, chunked or with a Content-Length, is read whole first. Without the Basic
credentials USER:PASSWORD it is answered 401 with a Basic challenge ("UNAUTHORIZED <path> <bytes>"
printed); else it is written to FOLDER under the request path's last part, "PUT <path> <bytes>"
printed and 201 answered. MODE "slow" reads the body at 1 KB/s through a small receive window;
MODE "early" answers a request without the credentials 401 as soon as its header is in, and only
then reads (and drops) its body.
"""

import base64
import functools
import http.server
import os
import socket
import sys
import time


class Sink(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, folder, user, password, mode, **kwargs):
        self.folder = folder
        self.expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        self.mode = mode
        super().__init__(*args, **kwargs)

    def answer(self, code, extra=()):
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def read(self, n):
        if self.mode != "slow":
            return self.rfile.read(n)
        out = b""
        while len(out) < n:
            part = self.rfile.read(min(100, n - len(out)))
            if not part:
                break
            out += part
            time.sleep(0.1)
        return out

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return out
                out += self.read(size)
                self.rfile.readline()
        return self.read(int(self.headers.get("Content-Length", "0")))

    def do_PUT(self):
        print("REQUEST %s %s" % (self.path, self.headers.get("Transfer-Encoding", "")), flush=True)
        if self.mode == "early" and self.headers.get("Authorization") != self.expected:
            print("UNAUTHORIZED %s early" % self.path, flush=True)
            self.answer(401, [("WWW-Authenticate", 'Basic realm="recordings"')])
            self.wfile.flush()
            data = self.body()
            print("DROPPED %s %d" % (self.path, len(data)), flush=True)
            return
        # the body first, as the client expects before it repeats a request with credentials
        data = self.body()
        if self.headers.get("Authorization") != self.expected:
            print("UNAUTHORIZED %s %d" % (self.path, len(data)), flush=True)
            self.answer(401, [("WWW-Authenticate", 'Basic realm="recordings"')])
            return
        name = os.path.basename(self.path)
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)
        print("PUT %s %d" % (self.path, len(data)), flush=True)
        self.answer(201)

    def log_message(self, *args):
        pass


def main():
    folder, user, password = sys.argv[1:4]
    mode = sys.argv[4] if len(sys.argv) > 4 else "normal"
    handler = functools.partial(Sink, folder=folder, user=user, password=password, mode=mode)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler, bind_and_activate=False)
    if mode == "slow":
        # a small window, so that the sender feels the slowness soon
        server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    server.server_bind()
    server.server_activate()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
