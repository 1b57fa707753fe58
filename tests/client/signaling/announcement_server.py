#!/usr/bin/python3
"""Serves announcements for the download tests of remote call control on a free loopback port.

  /sound.mp3   200 with Content-Length: SIZE bytes of the pattern (byte i is i * 7 % 251)
  /chunked     200, HTTP/1.1 chunked: the same SIZE bytes in chunks of 10000
  /cut         200 announcing SIZE bytes, sends 30000 of them and closes
  /hold        200 announcing SIZE bytes, sends 70000 of them and waits (up to 20 s) for the
               client to close
  /pause      200 announcing SIZE bytes, sends 70000 of them, prints "PAUSED" and sends the rest
               once a line arrives on standard input (or after 20 s)
  /missing     404 with an HTML error body
  /moved       302 to /sound.mp3 with a body of its own
  /echo?...    200 with the request target as the body

With "--cert <file> --key <file>" it speaks https. Prints "PORT <n>" once listening and "GET <target>" for every request.
"""
import argparse
import http.server
import select
import ssl
import sys

SIZE = 200000


def pattern(n):
    return bytes((i * 7) % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def header(self, length=None, chunked=False):
        self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()

    def do_GET(self):
        print("GET " + self.path, flush=True)
        body = pattern(SIZE)
        if self.path == "/sound.mp3":
            self.header(SIZE)
            self.wfile.write(body)
        elif self.path == "/chunked":
            self.header(chunked=True)
            for at in range(0, SIZE, 10000):
                piece = body[at : at + 10000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif self.path == "/cut":
            self.header(SIZE)
            self.wfile.write(body[:30000])
            self.wfile.flush()
            self.close_connection = True
        elif self.path == "/hold":
            self.header(SIZE)
            self.wfile.write(body[:70000])
            self.wfile.flush()
            print("HELD", flush=True)
            self.connection.settimeout(20)
            try:
                while self.connection.recv(65536):
                    pass
            except OSError:
                pass
            print("CLIENT CLOSED", flush=True)
            self.close_connection = True
        elif self.path == "/pause":
            self.header(SIZE)
            self.wfile.write(body[:70000])
            self.wfile.flush()
            print("PAUSED", flush=True)
            if select.select([sys.stdin], [], [], 20)[0]:
                sys.stdin.readline()
            self.wfile.write(body[70000:])
        elif self.path == "/moved":
            text = b"moved elsewhere"
            self.send_response(302)
            self.send_header("Location", "/sound.mp3")
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)
        elif self.path.startswith("/echo"):
            text = self.path.encode()
            self.header(len(text))
            self.wfile.write(text)
        else:
            self.send_error(404)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
