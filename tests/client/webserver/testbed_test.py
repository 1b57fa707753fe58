#!/usr/bin/python3
"""HTTP clients (curl) against the test bed: the real webserver with a plug-in whose embedded files
and service answer every request kind.

testbed_test.py <webserver_testbed> <its web folder>. Exit status 0 when every check held."""
import gzip
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading

TESTBED, WEB = sys.argv[1], sys.argv[2]
failures = []


def check(cond, text):
    if not cond:
        failures.append(text)
        print("FAIL:", text, flush=True)


def source(name):
    with open(os.path.join(WEB, name), "rb") as f:
        return f.read()


class Answer:
    def __init__(self, status, reason, headers, body):
        self.status, self.reason, self.headers, self.body = status, reason, headers, body

    def header(self, name):
        return self.headers.get(name.lower())


def curl(url, *options, data=None):
    """One request; the last status block of the headers counts."""
    with tempfile.NamedTemporaryFile() as head, tempfile.NamedTemporaryFile() as body:
        cmd = ["curl", "-s", "-o", body.name, "-D", head.name, "--max-time", "20", *options, url]
        if data is not None:
            cmd[1:1] = ["--data-binary", "@-"]
        subprocess.run(cmd, input=data, check=False)
        text = open(head.name, "rb").read().decode("latin-1")
        payload = open(body.name, "rb").read()
    blocks = [b for b in text.split("\r\n\r\n") if b.strip()]
    if not blocks:
        return Answer(0, "", {}, payload)
    lines = blocks[-1].split("\r\n")
    m = re.match(r"HTTP/\d\.\d (\d+) ?(.*)", lines[0])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return Answer(int(m.group(1)), m.group(2), headers, payload)


def main():
    folder = tempfile.mkdtemp(prefix="testbed-")
    proc = subprocess.Popen([TESTBED, folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    m = re.match(r"PORTS (\d+) (\d+)", line)
    if not m:
        proc.kill()
        print("FAIL: the test bed did not start:", line)
        return 1
    http = int(m.group(1))
    base = "http://127.0.0.1:%d/testbed" % http

    # Embedded files behind the prefix.
    page = curl(base + "/7/page.htm")
    check(page.status == 200 and page.body == source("page.htm"), "page byte-exact")
    check(page.header("content-type") == "text/html; charset=utf-8", "page content type %r" % page.header("content-type"))
    check(page.header("cache-control") == "max-age=300", "page cache-control")
    etag = page.header("etag")
    check(etag is not None and len(etag.strip('"')) == 32, "page etag %r" % etag)
    check(page.header("access-control-allow-origin") is None, "no any-origin field on a page")
    check(page.header("content-encoding") is None, "no encoding on a page")
    unchanged = curl(base + "/7/page.htm", "-H", "If-None-Match: %s" % etag)
    check(unchanged.status == 304 and unchanged.body == b"", "304 on the entity tag (%d)" % unchanged.status)

    for name in ("web/lib.js", "web/noise.bin"):
        packed = curl(base + "/7/" + name)
        check(packed.header("content-encoding") == "gzip", name + " sent gzip-encoded")
        try:
            check(gzip.decompress(packed.body) == source(name), name + " gunzips to its source")
        except OSError:
            check(False, name + " is gzip data")
    font = curl(base + "/7/font.ttf")
    check(font.header("access-control-allow-origin") == "*", "any-origin field on a font")

    big = source("big.bin")
    whole = curl(base + "/7/big.bin")
    check(whole.status == 200 and whole.body == big, "a file over 64 KB intact")
    # Many at once: the plug-in's pieces wait on its connection as views of the embedded bytes.
    results = [None] * 24

    def fetch(i):
        results[i] = curl(base + "/7/big.bin")

    threads = [threading.Thread(target=fetch, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    intact = sum(1 for r in results if r.status == 200 and r.body == big)
    check(intact == len(results), "%d of %d downloads at once intact" % (intact, len(results)))
    r = curl(base + "/7/big.bin", "-H", "Range: bytes=0-99")
    check(r.status == 206 and r.body == big[:100], "range 0-99 (%d, %d bytes)" % (r.status, len(r.body)))
    check(r.header("content-range") == "bytes 0-99/%d" % len(big), "content-range %r" % r.header("content-range"))
    r = curl(base + "/7/big.bin", "-H", "Range: bytes=10-5")
    check(r.status == 400, "range 10-5 is a bad request (%d)" % r.status)
    r = curl(base + "/7/big.bin", "-H", "Range: bytes=0-99999999")
    check(r.status == 206 and r.body == big, "range beyond the end gives the whole file (%d)" % r.status)
    r = curl(base + "/7/big.bin", "-H", "Range: bytes=-300")
    check(r.status == 206 and r.body == big[-300:], "suffix range")
    r = curl(base + "/7/big.bin", "-H", "Range: bytes=-300000")
    check(r.status == 400, "suffix longer than the file (%d)" % r.status)
    r = curl(base + "/7/big.bin", "-H", "Range: bytes=70000-")
    check(r.status == 206 and r.body == big[70000:], "open range")
    r = curl(base + "/7/empty.txt", "-H", "Range: bytes=0-0")
    check(r.status == 400 and r.body[:10] != b"\0" * 10, "a range of an empty file is a bad request (%d)" % r.status)
    r = curl(base + "/7/empty.txt")
    check(r.status == 200 and r.body == b"" and r.header("content-length") == "0", "an empty file")
    packed = curl(base + "/7/web/lib.js").body
    r = curl(base + "/7/web/lib.js", "-H", "Range: bytes=3-3")
    check(r.status == 206 and r.body == packed[3:4], "one byte of a gzip file")
    check(r.header("content-encoding") == "gzip", "one byte of a gzip file keeps its encoding")

    # Pages outside the version folder move into it; files of other versions do not.
    r = curl(base + "/page.htm")
    check(r.status == 307 and r.header("location") == "./7/page.htm", "redirect into the version folder")
    r = curl(base + "/9/page.htm?a=/b")
    check(r.status == 307 and r.header("location") == "../7/page.htm?a=/b", "redirect from another version")
    r = curl(base + "/9/app.js")
    check(r.status == 404, "a file of another version is not found (%d)" % r.status)

    # The service's answers.
    body = bytes((i * 31 + 7) % 256 for i in range(200 * 1024))
    r = curl(base + "/echo", "-H", "Content-Type: application/octet-stream", data=body)
    check(r.status == 200 and r.body == body, "a 200 kB POST echoed byte-exact (%d, %d)" % (r.status, len(r.body)))
    r = curl(base + "/echo", "-H", "Transfer-Encoding: chunked", "-H", "Content-Type: application/octet-stream",
             data=body)
    check(r.status == 200 and r.body == body, "a chunked upload echoed byte-exact (%d, %d)" % (r.status, len(r.body)))
    r = curl(base + "/store", "-X", "PUT", data=body[:5000])
    check(r.status == 201 and r.body == body[:5000], "PUT answered 201 with the body (%d)" % r.status)
    r = curl(base + "/status299")
    check(r.status == 299 and r.reason == "User defined", "status 299 'User defined' (%d %r)" % (r.status, r.reason))
    check(r.header("content-length") == "0" and r.body == b"", "meta data without Send: Content-Length 0")
    r = curl(base + "/meta-only")
    check(r.status == 200 and r.header("content-length") == "0", "transfer information and Close only")
    r = curl(base + "/x", "-X", "OPTIONS")
    check(r.header("allow") == "GET,POST,PUT,PROPFIND,MKCOL,OPTIONS,LOCK", "OPTIONS Allow %r" % r.header("allow"))
    propfind = b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>'
    r = curl(base + "/dir", "-X", "PROPFIND", "-H", "Depth: 1", "-H", "Content-Type: application/xml", data=propfind)
    check(r.status == 207, "PROPFIND multi-status (%d)" % r.status)
    check(b"<D:depth>1</D:depth>" in r.body and b"<D:requestbytes>%d<" % len(propfind) in r.body, "PROPFIND answer")
    r = curl(base + "/locked", "-X", "PROPFIND", "-H", "Content-Type: application/xml", data=propfind)
    check(r.status == 423, "a PROPFIND status set before the close is kept (%d)" % r.status)
    r = curl(base + "/newdir", "-X", "MKCOL")
    check(r.status == 201 and r.header("location") == "/testbed/newdir", "MKCOL created with its location")
    lock = b'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope></D:lockinfo>'
    r = curl(base + "/file", "-X", "LOCK", "-H", "Content-Type: application/xml", data=lock)
    check(r.status == 200 and r.header("lock-token") == "<opaquelocktoken:testbed-1>", "LOCK granted (%d)" % r.status)
    check(b"opaquelocktoken:testbed-1" in r.body, "LOCK answer body")

    r = curl(base + "/raw/x?y=1")
    check(r.status == 200 and r.body == b"GET /testbed/raw/x?y=1 HTTP/1.1", "passthrough (%d %r)" % (r.status, r.body))
    # a passthrough that hands the connection back: the next request, a passthrough or not, goes on it
    def two(first, second):
        """Status and new connections of two requests that curl would send on one connection."""
        return subprocess.run(["curl", "-s", "--max-time", "20", "-w", "%{http_code} %{num_connects}\n",
                               "-o", "/dev/null", base + first, "-o", "/dev/null", base + second],
                              capture_output=True, text=True).stdout.split()

    for second in ("/raw/keep/2", "/raw/x", "/7/page.htm"):
        out = two("/raw/keep/1", second)
        check(out == ["200", "1", "200", "0"], "passthrough kept its connection for %s (%r)" % (second, out))
    out = two("/raw/x", "/raw/x")
    check(out == ["200", "1", "200", "1"], "a passthrough without hand-back closes its connection (%r)" % out)

    # SIGTERM ends it in order: exit 0, the port and the plug-in socket gone.
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = None
    check(code == 0, "exit status after SIGTERM: %r" % code)
    check(not os.path.exists(os.path.join(folder, "w")), "plug-in socket removed")
    s = socket.socket()
    check(s.connect_ex(("127.0.0.1", http)) != 0, "port closed")
    s.close()
    os.rmdir(folder) if os.path.isdir(folder) and not os.listdir(folder) else None
    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
