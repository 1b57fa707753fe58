#!/usr/bin/python3
"""An app store for the update service's tests: Python's http.server over a folder.

  update_store.py FOLDER

Prints "PORT <n>" once it listens on a free loopback port, then "GET <path>" for every request.
A file whose name ends in ".cut" is answered under its name without that suffix with a
Content-Length of twice its size and then closed: a body cut short.
"""

import functools
import http.server
import os
import sys


class Store(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        print("GET %s" % self.path, flush=True)
        cut = self.translate_path(self.path) + ".cut"
        if os.path.isfile(cut):
            with open(cut, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(2 * len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return
        super().do_GET()

    def log_message(self, *args):
        pass


def main():
    handler = functools.partial(Store, directory=sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
