#!/usr/bin/python3
"""The web windows' test pages: files of a folder over HTTP on loopback, with a few answers of its own.

  page_server.py <folder> [port]     prints "port <n>" once it listens.
  /auth/<file>     Basic authentication, user "user", password "secret", realm "Tabulo Test".
  ?cd=<text>       the answer carries Content-Disposition: <text>.
  ?ct=<type>       the answer's Content-Type.
Every request is printed as "GET <path>" (after the headers are read).
"""
import base64
import http.server
import os
import sys
import urllib.parse

ROOT = sys.argv[1]
PORT = int(sys.argv[2]) if len(sys.argv) > 2 else 0
EXPECTED = "Basic " + base64.b64encode(b"user:secret").decode()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        print("GET " + self.path, flush=True)
        path = url.path
        if path.startswith("/auth/"):
            if self.headers.get("Authorization") != EXPECTED:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="Tabulo Test"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            path = path[len("/auth"):]
        file = os.path.join(ROOT, os.path.normpath(path).lstrip("/"))
        if not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        ext = os.path.splitext(file)[1]
        types = {".htm": "text/html", ".html": "text/html", ".js": "text/javascript", ".pdf": "application/pdf"}
        self.send_header("Content-Type", query.get("ct", [types.get(ext, "application/octet-stream")])[0])
        if "cd" in query:
            self.send_header("Content-Disposition", query["cd"][0])
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
