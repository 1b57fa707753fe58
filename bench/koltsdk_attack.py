#!/usr/bin/python3
"""A test bed, not a benchmark: KOLTSDK under hostile local peers for a while, in a loop, beside three
legitimate softphones. koltsdk_attack.py <KOLTSDK> [seconds, 600 by default]. Not part of scripts/test
or scripts/bench. Runs in a network namespace of its own where it can (fixed ports).

Attacks, all the time: floods of 300 VSF connections held for a few seconds and closed again; 16 REST
connections to 41081 that each send a request head one byte a second; 40 idle connections to every
port (VSF, REST 41081 and 41085, websocket 41083 and 41087) that send nothing; a websocket softphone
on 41083 that sends requests and never reads, reconnecting whenever it is dropped.
Legitimate softphones, in a process of their own, one request each a second: a VSF softphone (system information), a websocket
softphone on 41083 (a request and its acknowledgement) and a REST softphone on 41081 (a fresh connection
per request, as a browser page's fetch after its kept connection was closed).
Printed at the end: the service's resident memory at the start, its highest and its end, and per
softphone the requests asked, answered, their median, 99th percentile and longest wait; the exit status
is non-zero when a legitimate request went unanswered or the service ended."""
import base64
import multiprocessing
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
import bench_util  # noqa: E402

KOLTSDK = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 600.0
VSF_PORT, REST_PORT, REST_PORT_1, WS_PORT, WS_PORT_1, UI_PORT = 41099, 41081, 41085, 41083, 41087, 41090
DATA = "Library/Application Support/KOLT/KOLTSDK"
BOM = b"\xef\xbb\xbf"
ANSWER_LIMIT = 5.0  # seconds a legitimate request may wait before it counts as unanswered

stop = threading.Event()


def connect(port, timeout=5.0):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)


def pause(seconds):
    stop.wait(seconds)


# ---- websocket frames (client side: masked) ----

def ws_handshake(sock):
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed in the handshake")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    if not head.startswith(b"HTTP/1.1 101"):
        raise ConnectionError("no upgrade")
    return rest


def ws_frame(text):
    payload = text.encode()
    mask = os.urandom(4)
    n = len(payload)
    head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class WsReader:
    def __init__(self, sock, buffered=b""):
        self.sock, self.buffer = sock, buffered

    def next(self):
        """(opcode, payload) of the server's next frame."""
        while True:
            if len(self.buffer) >= 2:
                n, head = self.buffer[1] & 0x7F, 2
                if n == 126:
                    head = 4
                elif n == 127:
                    head = 10
                if len(self.buffer) >= head:
                    if head == 4:
                        n = struct.unpack(">H", self.buffer[2:4])[0]
                    elif head == 10:
                        n = struct.unpack(">Q", self.buffer[2:10])[0]
                    if len(self.buffer) >= head + n:
                        frame = (self.buffer[0] & 0x0F, self.buffer[head:head + n])
                        self.buffer = self.buffer[head + n:]
                        return frame
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk


# ---- the service ----

class Service:
    def __init__(self, root):
        data = os.path.join(root, DATA)
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "config.dat"), "w") as f:
            f.write('<?xml version="1.0" encoding="ISO-8859-1" ?>\n<PaVikSFSDK>\n'
                    "    <PortNumber>%d</PortNumber>\n</PaVikSFSDK>\n" % VSF_PORT)
        env = dict(os.environ, KOLTSDK_ROOT=root, KOLT_SIMULATOR_CONTROL=os.path.join(root, "simulator.sock"),
                   KOLT_SIMULATED_HEADSETS="hs-1,Evolve 75,0x1395,0x0001")
        self.log = open(os.path.join(root, "koltsdk.log"), "wb")
        self.proc = subprocess.Popen([KOLTSDK], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        for port in (UI_PORT, VSF_PORT, REST_PORT, WS_PORT):
            while True:
                try:
                    connect(port, 1).close()
                    break
                except OSError:
                    if self.proc.poll() is not None or time.monotonic() > deadline:
                        raise RuntimeError("KOLTSDK did not listen on %d" % port)
                    time.sleep(0.01)

    def rss_kb(self):
        return bench_util.rss_kb(self.proc.pid) if self.proc.poll() is None else 0

    def stop(self):
        alive = self.proc.poll() is None
        if alive:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        return alive


# ---- attackers: each loops until the end ----

def vsf_flood():
    while not stop.is_set():
        held = []
        for _ in range(300):
            try:
                held.append(connect(VSF_PORT))
            except OSError:
                pass
        pause(3)
        for sock in held:
            sock.close()
        pause(1)


def rest_drip(port, count):
    head = b"GET /holmgardia/callcontroller/Web/callevents HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    socks, i = [], 0
    while not stop.is_set():
        while len(socks) < count:
            try:
                socks.append(connect(port))
            except OSError:
                break
        for sock in list(socks):
            try:
                sock.send(head[i % len(head):i % len(head) + 1], socket.MSG_DONTWAIT)
                ready, _, _ = select.select([sock], [], [], 0)
                if ready and not sock.recv(4096, socket.MSG_DONTWAIT):
                    raise ConnectionError
            except (OSError, ConnectionError):
                socks.remove(sock)
                sock.close()
        i += 1
        pause(1)
    for sock in socks:
        sock.close()


def idle(port, count):
    socks = []
    while not stop.is_set():
        while len(socks) < count:
            try:
                socks.append(connect(port))
            except OSError:
                break
        for sock in list(socks):  # the service may close them: open others
            ready, _, _ = select.select([sock], [], [], 0)
            if ready:
                try:
                    gone = not sock.recv(4096, socket.MSG_DONTWAIT)
                except OSError:
                    gone = True
                if gone:
                    socks.remove(sock)
                    sock.close()
        pause(1)
    for sock in socks:
        sock.close()


dropped_readers = [0]


def ws_never_reads():
    request = ws_frame('{"Event":"SystemInformation","EventType":"Request"}') * 500
    while not stop.is_set():
        try:
            sock = connect(WS_PORT)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            ws_handshake(sock)
            sock.settimeout(1)
            while not stop.is_set():
                sock.sendall(request)
        except OSError:
            pass  # dropped by the service (or the send timed out as it stopped reading): again
        else:
            sock.close()
            continue
        dropped_readers[0] += 1
        sock.close()
        pause(0.5)


# ---- legitimate softphones: one request a second each ----

class Tally:
    def __init__(self, name):
        self.name, self.waits, self.unanswered, self.errors = name, [], 0, []

    def line(self):
        waits = sorted(self.waits)

        def pct(p):
            return waits[min(len(waits) - 1, int(len(waits) * p))] * 1000 if waits else 0.0
        return "%-22s asked %5d  answered %5d  p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms" % (
            self.name, len(waits) + self.unanswered, len(waits), pct(0.5), pct(0.99),
            (waits[-1] * 1000 if waits else 0.0))


DOC = re.compile(rb"<\?xml[^>]*\?>\s*<(\w+)[^>]*?(?:/>|>(.*?)</\1>)", re.S)


def vsf_softphone(tally):
    state = {"sock": None, "buffer": b"", "req": 0}

    def send(name, parts=()):
        state["req"] += 1
        body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in [("ReqID", str(state["req"]))] + list(parts))
        state["sock"].sendall(BOM + ('<?xml version="1.0" encoding="utf-8"?><%s>%s</%s>' % (name, body, name))
                              .encode())

    def expect(name):
        while True:
            m = DOC.search(state["buffer"])
            if m:
                state["buffer"] = state["buffer"][m.end():]
                if m.group(1).decode() == name:
                    return
                continue
            data = state["sock"].recv(65536)
            if not data:
                raise ConnectionError("VSF connection closed")
            state["buffer"] += data

    def open_session():
        state["sock"], state["buffer"] = connect(VSF_PORT, ANSWER_LIMIT), b""
        expect("EvtSocketConnected")
        send("ReqEstablishConnection", [("SFName", "Benchphone")])
        expect("AckEstablishConnection")
        send("ReqSFLoggedIn")
        expect("AckSFLoggedIn")

    open_session()
    while not stop.is_set():
        asked = time.monotonic()
        try:
            send("ReqSystemInformation")
            expect("AckSystemInformation")
            tally.waits.append(time.monotonic() - asked)
        except OSError as error:
            tally.unanswered += 1
            tally.errors.append(str(error))
            state["sock"].close()
            try:
                open_session()
            except OSError as again:
                tally.errors.append("reconnecting: %s" % again)
        pause(1)
    state["sock"].close()


def ws_softphone(tally):
    sock = reader = None
    while not stop.is_set():
        asked = time.monotonic()
        try:
            if sock is None:
                sock = connect(WS_PORT, ANSWER_LIMIT)
                reader = WsReader(sock, ws_handshake(sock))
                reader.next()  # "SocketConnected"
                asked = time.monotonic()
            sock.sendall(ws_frame('{"Event":"SystemInformation","EventType":"Request"}'))
            while b"Acknowledgement" not in reader.next()[1]:
                pass
            tally.waits.append(time.monotonic() - asked)
        except OSError as error:
            tally.unanswered += 1
            tally.errors.append(str(error))
            if sock is not None:
                sock.close()
            sock = None
        pause(1)
    if sock is not None:
        sock.close()


def rest_softphone(tally):
    while not stop.is_set():
        asked = time.monotonic()
        try:
            with connect(REST_PORT, ANSWER_LIMIT) as sock:
                sock.sendall(b"POST /holmgardia/callcontroller/Benchphone HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                data = b""
                while b"\r\n" not in data:
                    chunk = sock.recv(4096)
                    if not chunk:
                        raise ConnectionError("closed unanswered")
                    data += chunk
                if not data.startswith(b"HTTP/1.1 200"):
                    raise ConnectionError(data.split(b"\r\n")[0].decode())
            tally.waits.append(time.monotonic() - asked)
        except OSError as error:
            tally.unanswered += 1
            tally.errors.append(str(error))
        pause(1)


SOFTPHONES = (("VSF softphone", vsf_softphone), ("websocket softphone", ws_softphone),
              ("REST softphone", rest_softphone))


def softphones(done, answered, results):
    """The legitimate softphones, in a process of their own as real ones are: in the attackers' process
    they would wait for its interpreter lock between a connect and its request, and such a connection
    looks idle to the service."""
    tallies = [Tally(name) for name, _ in SOFTPHONES]
    threads = [threading.Thread(target=f, args=(t,)) for (_, f), t in zip(SOFTPHONES, tallies)]
    for thread in threads:
        thread.start()
    while not done.wait(1):
        for i, tally in enumerate(tallies):
            answered[i] = len(tally.waits)
    stop.set()
    for thread in threads:
        thread.join()
    results.put([(t.name, t.waits, t.unanswered, t.errors) for t in tallies])


def main():
    bench_util.own_network_namespace()
    root = tempfile.mkdtemp(prefix="koltsdk-attack-")
    service = Service(root)
    # Forked before any thread of this process starts.
    fork = multiprocessing.get_context("fork")
    done, answered, results = fork.Event(), fork.Array("i", len(SOFTPHONES)), fork.Queue()
    legit = fork.Process(target=softphones, args=(done, answered, results))
    legit.start()
    time.sleep(2)
    start_rss = service.rss_kb()
    attackers = [threading.Thread(target=vsf_flood), threading.Thread(target=rest_drip, args=(REST_PORT, 16)),
                 threading.Thread(target=ws_never_reads)]
    attackers += [threading.Thread(target=idle, args=(port, 40))
                  for port in (VSF_PORT, REST_PORT, REST_PORT_1, WS_PORT, WS_PORT_1)]
    for thread in attackers:
        thread.start()
    began, samples = time.monotonic(), []
    while time.monotonic() - began < SECONDS and service.proc.poll() is None:
        time.sleep(10)
        samples.append(service.rss_kb())
        print("%5.0f s  KOLTSDK %7d kB  answered %s" % (time.monotonic() - began, samples[-1],
                                                       " ".join(str(n) for n in answered)), flush=True)
    stop.set()
    done.set()
    tallies = []
    for name, waits, unanswered, errors in results.get():
        tallies.append(Tally(name))
        tallies[-1].waits, tallies[-1].unanswered, tallies[-1].errors = waits, unanswered, errors
    legit.join()
    for thread in attackers:
        thread.join()
    end_rss = service.rss_kb()
    alive = service.stop()
    with open(os.path.join(root, "koltsdk.log"), errors="replace") as f:
        log = f.read()
    print("\nKOLTSDK under attack for %.0f s (%s at the end)" % (time.monotonic() - began,
                                                                "running" if alive else "ENDED"))
    print("resident memory: start %d kB, highest %d kB, end %d kB" % (start_rss, max(samples or [0]), end_rss))
    print("websocket readers that never read, dropped: %d" % dropped_readers[0])
    for tally in tallies:
        print(tally.line())
        for error in tally.errors[:5]:
            print("    unanswered: %s" % error)
    print("terminate called in the log: %s" % ("yes" if "terminate called" in log else "no"))
    subprocess.run(["rm", "-rf", root])
    return 0 if alive and all(t.unanswered == 0 for t in tallies) else 1


if __name__ == "__main__":
    sys.exit(main())
