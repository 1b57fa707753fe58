#!/usr/bin/python3
"""The notification image tests' HTTP server: prints its port, then serves
/img (a small picture), /missing (404), /big (one byte over 1 MiB, with its length), /bigstream (the same
without a length) and /hold (never answers while the test runs). Ends when its standard input closes."""
import http.server
import sys
import threading

PICTURE = bytes(range(256)) * 4
BIG = b"x" * (1024 * 1024 + 1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/img":
            self.reply(PICTURE, True)
        elif self.path == "/big":
            self.reply(BIG, True)
        elif self.path == "/bigstream":
            self.reply(BIG, False)
        elif self.path == "/hold":
            threading.Event().wait()
        else:
            self.send_error(404)

    def reply(self, body, length):
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except ConnectionError:
            pass  # the client gave up on an image over its limit


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
