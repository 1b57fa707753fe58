#!/usr/bin/python3
"""Serves one HTML page at / on a free port of 127.0.0.1; prints the port, then serves until ended.
Each POST's body is printed as one line: the page's reports to the test.

Usage: page_server.py PAGEFILE
"""
import http.server
import sys

with open(sys.argv[1], "rb") as f:
    page = f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        print(body.replace("\n", " "), flush=True)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
