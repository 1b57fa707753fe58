#!/usr/bin/python3
"""The client service behind the real webserver (client_testbed): sessions of the web user interface
over python3-websockets (what follows the login, "src" only to the asking session, status changes only
to sessions that asked), log downloads (inline and as attachment, logging suspended once for two at
a time), the certificate profile, and files of the platform streamed in chunks (content types,
every chunk confirmed also after the browser has gone).

client_testbed_test.py <client_testbed>. Exit status 0 when every check held."""
import asyncio
import http.client
import json
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time

import websockets

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
import app_login  # noqa: E402

TESTBED = sys.argv[1]
PASSWORD = "service-pw"

LOG_FLAG_NAMES = [(23, "Media"), (24, "Media channel"), (25, "ICE"), (22, "DTLS"), (26, "TURN"), (0, "App"),
                  (29, "Video"), (28, "Audio"), (27, "AppSharing"), (30, "Browser"), (34, "Browser Console"),
                  (33, "Webserver"), (31, "AppProxy"), (15, "App WebSocket"), (11, "TCP"), (12, "LDS"), (21, "UDP"),
                  (10, "TLS"), (7, "HTTP client"), (35, "Signaling"), (37, "VDI Plugin")]


class Bed:
    """The testbed process: its lines kept in order, commands written to its input."""

    def __init__(self, folder):
        self.proc = subprocess.Popen([TESTBED, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.kept = []
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def say(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def expect(self, pred, what, timeout=15):
        """The first line (kept or new) the predicate accepts; None after the timeout."""
        for i, line in enumerate(self.kept):
            if pred(line):
                return self.kept.pop(i)
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                check(False, "testbed line: " + what)
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                check(False, "testbed ended before: " + what)
                return None
            self.seen.append(line)
            if pred(line):
                return line
            self.kept.append(line)

    def expect_line(self, text, timeout=15):
        return self.expect(lambda line: line == text, text, timeout)

    def expect_prefix(self, prefix, timeout=15):
        return self.expect(lambda line: line.startswith(prefix), prefix, timeout)


class Session:
    def __init__(self, ws):
        self.ws = ws

    async def send(self, **message):
        await self.ws.send(json.dumps(message))

    async def next(self, timeout=10):
        return json.loads(await asyncio.wait_for(self.ws.recv(), timeout))


async def open_session(port, password=PASSWORD):
    ws = await websockets.connect("ws://127.0.0.1:%d/client" % port, max_size=None, compression=None,
                                  ping_interval=None)
    result, _, _ = await app_login.login(ws, "webui", "", "", "", "", password)
    return Session(ws), result


async def sessions(bed, port):
    a, result = await open_session(port)
    check(result.get("mt") == "AppLoginResult" and result.get("ok") is True,
          "login with the service password: %r" % result)
    first = [await a.next() for _ in range(5)]
    check([m.get("mt") for m in first] == ["LogFlagNames", "EMailLogAvailable", "ConfigOptions", "ClientConfig",
                                           "AutostartSettingsApp"], "after the login, in order: %r" %
          [m.get("mt") for m in first])
    names = first[0].get("names", [])
    check(len(names) == 21, "21 log-flag names (%d)" % len(names))
    check(names == [{"flag": "%016x" % (1 << bit), "name": name} for bit, name in LOG_FLAG_NAMES],
          "log-flag names and flags: %r" % names[:3])
    check(first[2] == {"mt": "ConfigOptions", "testbed": True}, "options %r" % first[2])
    check(first[3] == {"mt": "ClientConfig", "counter": 0}, "configuration %r" % first[3])
    check(first[4] == {"mt": "AutostartSettingsApp", "name": "settings-app"}, "autostart app %r" % first[4])

    b, _ = await open_session(port)
    for _ in range(5):
        await b.next()

    # a wrong password gets no session messages
    c, result = await open_session(port, "not-the-password")
    check(result.get("mt") == "AppLoginResult" and "ok" not in result, "a wrong password is refused: %r" % result)
    try:
        extra = await c.next(timeout=0.5)
        check(False, "nothing after a refused login: %r" % extra)
    except (asyncio.TimeoutError, websockets.ConnectionClosed):
        pass
    await c.ws.close()
    bed.expect_line("SESSIONCLOSED")

    # the change of one session: "src" only in its own copy
    await a.send(mt="MonitorStatusChanges")
    await a.send(mt="ClientConfig", src="a1", counter=5)
    mine = await a.next()
    check(mine == {"mt": "ClientConfig", "src": "a1", "counter": 5}, "own change with src: %r" % mine)
    other = await b.next()
    check(other == {"mt": "ClientConfig", "counter": 5}, "other session without src: %r" % other)
    bed.expect_line("CONFIG a1")

    # status changes only where asked for
    bed.say("status registered 3")
    bed.say("statustext pbx up and running")
    bed.say("config")
    check(await a.next() == {"mt": "ClientStatus", "registered": 3}, "integer status")
    check(await a.next() == {"mt": "ClientStatus", "pbx": "up and running"}, "text status")
    check(await a.next() == {"mt": "ClientConfig", "counter": 5}, "a change of no session has no src")
    got = await b.next()
    check(got == {"mt": "ClientConfig", "counter": 5}, "no status to a session that did not ask: %r" % got)

    # the requests of the table reach the user
    await a.send(mt="EMailLog")
    await a.send(mt="ClearLog")
    await a.send(mt="FixCert")
    await a.send(mt="StartAutostartSettingsApp", name="tool")
    await a.send(mt="SomethingElse")
    for line in ["EMAILLOG", "CLEARLOG", "FIXCERT", "STARTAPP tool", "UNKNOWN SomethingElse"]:
        bed.expect_line(line)

    await b.ws.close()
    bed.expect_line("SESSIONCLOSED")
    bed.say("counts")
    counts = bed.expect_prefix("COUNTS ")
    check(counts is not None and counts.split()[1] == "1", "one session left: %r" % counts)
    await a.ws.close()
    bed.expect_line("SESSIONCLOSED")


def get(port, path, method="GET", body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    conn.request(method, path, body=body)
    r = conn.getresponse()
    data = r.read()
    conn.close()
    return r, data


def log_downloads(bed, port, folder):
    first_text = "".join("first log line %05d\n" % i for i in range(6000)) # many blocks
    second_text = "second log, short\n"
    fifos = [os.path.join(folder, "log1"), os.path.join(folder, "log2")]
    for f in fifos:
        os.mkfifo(f)
    c1 = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    c1.request("GET", "/client/log")
    bed.expect_line("LOGFILES 1")
    c2 = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    c2.request("GET", "/client/1611053/LOG.TXT")
    bed.expect_line("LOGFILES 2")
    bed.say("counts")
    counts = bed.expect_prefix("COUNTS ")
    check(counts is not None and counts.split()[2:] == ["2", "2"], "two downloads running: %r" % counts)

    def feed(path, text):
        with open(path, "w") as f:
            f.write(text)

    writers = [threading.Thread(target=feed, args=(fifos[0], first_text)),
               threading.Thread(target=feed, args=(fifos[1], second_text))]
    for w in writers:
        w.start()
    r1 = c1.getresponse()
    body1 = r1.read().decode()
    r2 = c2.getresponse()
    body2 = r2.read().decode()
    for w in writers:
        w.join()
    c1.close()
    c2.close()
    check(r1.status == 200 and body1 == first_text, "first download complete (%d, %d bytes)" % (r1.status, len(body1)))
    check(r2.status == 200 and body2 == second_text, "second download complete (%d, %r)" % (r2.status, body2[:40]))
    check(r1.getheader("Content-Disposition") == 'attachment; filename="log.txt"',
          "/log as attachment: %r" % r1.getheader("Content-Disposition"))
    check(r2.getheader("Content-Disposition") is None, "LOG.TXT of the build inline")
    check((r1.getheader("Content-Type") or "").startswith("text/plain"), "text type %r" % r1.getheader("Content-Type"))
    bed.expect_line("SUSPEND 0")
    bed.say("counts")
    counts = bed.expect_prefix("COUNTS ")
    check(counts is not None and counts.split()[2:] == ["0", "0"], "no download left: %r" % counts)
    suspends = [line for line in bed.seen if line.startswith("SUSPEND")]
    check(suspends == ["SUSPEND 1", "SUSPEND 0"], "logging suspended once for two downloads: %r" % suspends)

    # the build folder's "log..." is an attachment too; a missing file gives an empty answer
    r, data = get(port, "/client/1611053/logs")
    check(r.status == 200 and data == b"" and r.getheader("Content-Disposition") == 'attachment; filename="log.txt"',
          "build prefix /log as attachment (%d %r)" % (r.status, r.getheader("Content-Disposition")))
    bed.expect_line("SUSPEND 0")


def pattern(index, size=70000):
    return bytes((index * 7 + j) % 251 for j in range(size))


PHOTO = b"".join(pattern(i) for i in range(4))


def platform_files(bed, port):
    for path, ctype in [("/client/contactsphoto/abc", "application/octet-stream"),
                        ("/client/contactsphoto/p.png", "image/png"),
                        ("/client/contactsphoto/upper.PNG", "application/octet-stream")]:
        r, data = get(port, path)
        line = bed.expect_prefix("GET ")
        rid = line.split()[1] if line else "?"
        check(line == "GET %s %s" % (rid, path[len("/client"):]), "the platform is asked for %r: %r" % (path, line))
        check(r.status == 200 and data == PHOTO, "%s: all chunks in order (%d, %d bytes)" % (path, r.status, len(data)))
        check(r.getheader("Content-Type") == ctype, "%s typed %r (%r)" % (path, ctype, r.getheader("Content-Type")))
        for k in range(1, 5):
            bed.expect_line("SENT %s %d" % (rid, k))
        bed.expect_line("DONE %s" % rid)
        bed.say("open " + rid)
        check(bed.expect_prefix("OPEN %s " % rid) == "OPEN %s none" % rid, "%s: the task is gone" % path)

    # the browser goes after the first chunk: the platform still gets a confirmation per chunk
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /client/contactsphoto/hold.jpg HTTP/1.1\r\nHost: x\r\n\r\n")
    line = bed.expect_prefix("GET ")
    rid = line.split()[1] if line else "?"
    received = b""
    while len(received) < 1000:
        part = s.recv(65536)
        if not part:
            break
        received += part
    check(received.startswith(b"HTTP/1.1 200"), "the held photo starts: %r" % received[:30])
    bed.expect_line("SENT %s 1" % rid)
    s.close()
    deadline = time.monotonic() + 10
    while True:
        bed.say("open " + rid)
        answer = bed.expect_prefix("OPEN %s " % rid)
        if answer == "OPEN %s 0" % rid or answer is None or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    check(answer == "OPEN %s 0" % rid, "the closed request is noticed: %r" % answer)
    # the request has ended for the client service; the task waits for the platform's chunks
    bed.expect_line("DONE %s" % rid)
    bed.say("counts")
    counts = bed.expect_prefix("COUNTS ")
    check(counts is not None and counts.split()[2] == "0", "the closed request is no longer counted: %r" % counts)
    bed.say("go " + rid)
    for k in range(2, 5):
        bed.expect_line("SENT %s %d" % (rid, k))
    bed.say("open " + rid)
    check(bed.expect_prefix("OPEN %s " % rid) == "OPEN %s none" % rid, "the task is gone after the last chunk")

    # a platform that never sends the rest does not hold up the end: the service stops, the task goes
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /client/contactsphoto/hold-forever HTTP/1.1\r\nHost: x\r\n\r\n")
    line = bed.expect_prefix("GET ")
    rid = line.split()[1] if line else "?"
    bed.expect_line("SENT %s 1" % rid)
    s.close()
    bed.expect_line("DONE %s" % rid)

    # a chunk for an id that names no request is dropped
    bed.say("bogus")
    bed.say("counts")
    counts = bed.expect_prefix("COUNTS ")
    check(counts is not None and counts.split()[2] == "0", "no request left: %r" % counts)


def certificate_profile(bed, port):
    r, data = get(port, "/client/1611053/CERT.MOBILECONFIG")
    check(r.status == 200 and r.getheader("Content-Type") == "application/x-apple-aspen-config",
          "profile typed (%d %r)" % (r.status, r.getheader("Content-Type")))
    check(data == b"<profile>-----BEGIN CERTIFICATE-----\nTESTBED\n-----END CERTIFICATE-----\n</profile>",
          "profile made by the platform from the certificate: %r" % data[:60])
    bed.expect_prefix("DONE ")
    bed.say("nocert")
    r, data = get(port, "/client/1611053/cert.mobileconfig")
    check(r.status == 200 and data == b"", "without a certificate an empty answer (%d, %r)" % (r.status, data[:20]))
    bed.expect_prefix("DONE ")
    r, _ = get(port, "/client/x.htm", method="POST", body=b"x")
    check(r.status == 404, "POST is refused (%d)" % r.status)
    r, _ = get(port, "/client/start.htm")
    check(r.status == 307 and r.getheader("Location") == "./1611053/start.htm", "pages go to the build folder")


def main():
    with tempfile.TemporaryDirectory() as folder:
        bed = Bed(folder)
        line = bed.expect_prefix("PORT ")
        if not line:
            bed.proc.kill()
            return 1
        port = int(line.split()[1])
        try:
            asyncio.run(sessions(bed, port))
            log_downloads(bed, port, folder)
            certificate_profile(bed, port)
            platform_files(bed, port)
        finally:
            bed.say("quit")
            try:
                code = bed.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                bed.proc.kill()
                code = None
        check(code == 0, "testbed exit status %r" % code)
    print("failures:", len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
