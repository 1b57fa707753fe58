#!/usr/bin/python3
"""What a user of the service KOLTSDK feels: the time from start to listening on the UI port 41090, the
resident memory idle with 0 and with 10 connected UI clients (secure websockets), and the time from a
headset press (answer, mute, end; through the device simulator's control socket) to the message
arriving at a VSF softphone, a websocket softphone and, on its next poll (every 10 ms), a REST softphone:
p50 and p99 over PRESSES presses of each. No open service does this job, so these figures stand alone.
koltsdk_bench.py <KOLTSDK>. Runs in a network namespace of its own where it can (fixed ports)."""
import asyncio
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import bench_util  # noqa: E402

import websockets  # noqa: E402  (Debian's python3-websockets)

KOLTSDK = sys.argv[1]
PRESSES = int(os.environ.get("KOLTSDK_BENCH_PRESSES", "1000"))
UI_PORT, WS_PORT, REST_PORT, VSF_PORT = 41090, 41083, 41081, 41099
DATA = "Library/Application Support/KOLT/KOLTSDK"
BOM = b"\xef\xbb\xbf"


class Service:
    """KOLTSDK under a fresh root, its output kept in a file."""

    def __init__(self, root):
        self.root = root
        data = os.path.join(root, DATA)
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "config.dat"), "w") as f:
            f.write('<?xml version="1.0" encoding="ISO-8859-1" ?>\n<PaVikSFSDK>\n'
                    "    <PortNumber>%d</PortNumber>\n</PaVikSFSDK>\n" % VSF_PORT)
        self.control = os.path.join(root, "simulator.sock")
        env = dict(os.environ, KOLTSDK_ROOT=root, KOLT_SIMULATOR_CONTROL=self.control,
                   KOLT_SIMULATED_HEADSETS="hs-1,Evolve 75,0x1395,0x0001")
        self.log = open(os.path.join(root, "koltsdk.log"), "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([KOLTSDK], env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def wait_listening(self, port):
        """Seconds from start until port accepts a connection."""
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return time.monotonic() - self.started
            except OSError:
                pass
            if self.proc.poll() is not None or time.monotonic() - self.started > 60:
                raise RuntimeError("KOLTSDK did not listen on %d" % port)
            time.sleep(0.001)

    def stop(self):
        if self.proc.poll() is not None:
            with open(self.log.name, errors="replace") as f:
                print("KOLTSDK ended early (%d):\n%s" % (self.proc.returncode, f.read()[-3000:]))
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def tls_client():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


async def ui_clients(count):
    clients = []
    for _ in range(count):
        c = await retried(lambda: websockets.connect("wss://127.0.0.1:%d/" % UI_PORT, ssl=tls_client(),
                                                     ping_interval=None, max_size=None))
        clients.append(c)
    return clients


async def reader(clients):
    """Keeps the UI clients' receive queues empty while they idle."""
    async def drain(c):
        try:
            async for _ in c:
                pass
        except websockets.ConnectionClosed:
            pass
    return [asyncio.create_task(drain(c)) for c in clients]


def start_and_memory(root):
    service = Service(root)
    try:
        listening = service.wait_listening(UI_PORT)
        time.sleep(2)
        idle0 = bench_util.rss_kb(service.proc.pid)
        wakeups, threads = bench_util.wakeups_per_second(service.proc.pid, 10)

        async def with_clients():
            clients = await ui_clients(10)
            tasks = await reader(clients)
            await asyncio.sleep(2)
            rss = bench_util.rss_kb(service.proc.pid)
            for c in clients:
                await c.close()
            for t in tasks:
                t.cancel()
            return rss
        idle10 = asyncio.run(with_clients())
    finally:
        service.stop()
    return listening, idle0, idle10, wakeups, threads


async def retried(connect):
    """The service opens its listeners one after another: tries for up to 30 s."""
    for _ in range(3000):
        try:
            return await connect()
        except OSError:
            await asyncio.sleep(0.01)
    return await connect()


class Control:
    """The simulator's control socket: one command, one reply line."""

    async def open(self, path):
        self.reader, self.writer = await retried(lambda: asyncio.open_unix_connection(path))

    def send(self, command):
        self.writer.write((command + "\n").encode())

    async def reply(self):
        return (await self.reader.readline()).decode().strip()

    async def ask(self, command):
        self.send(command)
        return await self.reply()


class VsfPhone:
    """A VSF softphone on the bridge's TCP port: XML documents, each after a byte-order mark."""
    DOC = re.compile(rb"<\?xml[^>]*\?>\s*<(\w+)[^>]*?(?:/>|>(.*?)</\1>)", re.S)

    async def open(self):
        self.reader, self.writer = await retried(lambda: asyncio.open_connection("127.0.0.1", VSF_PORT))
        self.buffer = b""
        self.req = 0
        self.sfid = ""

    def request(self, name, parts=()):
        self.req += 1
        fields = [("ReqID", str(self.req))] + ([("SFID", self.sfid)] if self.sfid else []) + list(parts)
        body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in fields)
        self.writer.write(BOM + ('<?xml version="1.0" encoding="utf-8"?><%s xmlns:xsi="http://www.w3.org/2001/'
                                 'XMLSchema-instance">%s</%s>' % (name, body, name)).encode())

    async def next(self):
        """(name, {part: text}) of the next document."""
        while True:
            m = self.DOC.search(self.buffer)
            if m:
                self.buffer = self.buffer[m.end():]
                parts = dict(re.findall(r"<(\w+)>([^<]*)</\1>", (m.group(2) or b"").decode("utf-8", "replace")))
                return m.group(1).decode(), parts
            data = await self.reader.read(65536)
            if not data:
                raise RuntimeError("VSF connection closed")
            self.buffer += data

    async def expect(self, name):
        while True:
            got, parts = await self.next()
            if got == name:
                return parts
            await self.answer(got, parts)

    async def answer(self, name, parts):
        if name == "EvtGetSFMuteStatus":
            self.respond("RespSFMuteStatus", parts, [("Mute", "No"), ("ReturnCode", "RC_SUCCESS")])

    def respond(self, name, event, extra):
        fields = [("SFID", self.sfid), ("IDForResponse", event.get("IDForResponse", ""))] + extra
        body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in fields)
        self.writer.write(BOM + ('<?xml version="1.0" encoding="utf-8"?><%s>%s</%s>' % (name, body, name)).encode())

    async def login(self):
        await self.expect("EvtSocketConnected")
        self.request("ReqEstablishConnection", [("SFName", "Benchphone"), ("MuteSupport", "Yes"),
                                                ("RedialSupport", "Yes"), ("OffHookSupport", "Yes")])
        self.sfid = (await self.expect("AckEstablishConnection")).get("SFID", "")
        self.request("ReqSFLoggedIn")
        await self.expect("AckSFLoggedIn")
        await self.expect("EvtHeadsetConnected")

    async def incoming(self, call):
        self.request("ReqIncomingCall", [("CallID", call)])
        await self.expect("AckIncomingCall")

    async def report(self, kind, call):
        name = {"answer": "ReqInCallAccepted", "end": "ReqCallEnded"}[kind]
        self.request(name, [("CallID", call)])
        await self.expect("Ack" + name[3:])

    async def event(self):
        """Name of the next message the softphone did not ask for."""
        while True:
            name, parts = await self.next()
            if name.startswith("Evt") or name.startswith("Req"):
                await self.answer(name, parts)
                return name

    async def close(self):
        self.writer.close()


class WebPhone:
    """A websocket softphone on the listener's plain websocket port: JSON messages."""

    async def open(self):
        import json
        self.json = json
        self.ws = await retried(lambda: websockets.connect("ws://127.0.0.1:%d/" % WS_PORT, ping_interval=None, max_size=None))

    async def next(self):
        return self.json.loads(await self.ws.recv())

    async def expect(self, event, kind=None):
        while True:
            m = await self.next()
            if m.get("Event") == event and (kind is None or m.get("EventType") == kind):
                return m

    async def ask(self, event, fields=None):
        message = {"Event": event, "EventType": "Request"}
        message.update(fields or {})
        await self.ws.send(self.json.dumps(message))
        ack = await self.expect(event, "Acknowledgement")
        if ack.get("ReturnCode") != 0:
            raise RuntimeError("%s answered %s" % (event, ack))

    async def login(self):
        await self.expect("SocketConnected")
        await self.ask("EstablishConnection", {"ProtocolVersion": "2.0", "SPName": "Benchphone",
                                               "RedialSupport": "Yes", "OffHookSupport": "Yes",
                                               "MuteSupport": "Yes"})
        await self.ask("SPLoggedIn")

    async def incoming(self, call):
        await self.ask("IncomingCall", {"CallID": call})

    async def report(self, kind, call):
        await self.ask({"answer": "InCallAccepted", "end": "CallEnded"}[kind], {"CallID": call})

    async def event(self):
        while True:
            m = await self.next()
            if m.get("EventType") != "Acknowledgement":
                return m.get("Event", "?")

    async def close(self):
        await self.ws.close()


class RestPhone:
    """A REST softphone: requests on one keep-alive connection, events fetched by polling every 10 ms."""
    BASE = "/holmgardia/callcontroller/Benchphone"

    async def open(self):
        import json
        self.json = json
        self.reader, self.writer = await retried(lambda: asyncio.open_connection("127.0.0.1", REST_PORT))
        self.pending = []

    async def send(self, method, resource, body=""):
        for _ in range(2):  # once more on a fresh connection when the server closed the kept one
            try:
                return await self.send_once(method, resource, body)
            except (ConnectionError, IndexError):
                self.writer.close()
                self.reader, self.writer = await asyncio.open_connection("127.0.0.1", REST_PORT)
        raise RuntimeError("%s %s: no answer" % (method, resource))

    async def send_once(self, method, resource, body):
        data = body.encode()
        head = ("%s %s%s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n" % (method, self.BASE, resource,
                                                                                      len(data)))
        if data:
            head += "Content-Type: application/json\r\n"
        self.writer.write(head.encode() + b"\r\n" + data)
        status = int((await self.reader.readline()).split()[1])
        length, chunked = 0, False
        while True:
            line = (await self.reader.readline()).strip()
            if not line:
                break
            key, _, value = line.partition(b":")
            key, value = key.strip().lower(), value.strip().lower()
            if key == b"content-length":
                length = int(value)
            elif key == b"transfer-encoding" and value == b"chunked":
                chunked = True
        if chunked:
            body = b""
            while True:
                size = int((await self.reader.readline()).split(b";")[0], 16)
                body += await self.reader.readexactly(size + 2)
                body = body[:-2]
                if size == 0:
                    break
            text = body.decode()
        else:
            text = (await self.reader.readexactly(length)).decode() if length else ""
        if status != 200:
            raise RuntimeError("%s %s: %d %s" % (method, resource, status, text))
        return text

    async def login(self):
        await self.send("POST", "")
        await self.send("POST", "/login-logout",
                        self.json.dumps({"SPName": "Benchphone", "SPBrandName": "Bench", "SPVersion": "1.0"}))
        await self.drain()

    async def drain(self):
        await asyncio.sleep(0.2)
        await self.poll()
        self.pending = []

    async def poll(self):
        answer = self.json.loads(await self.send("GET", "/callevents") or "{}")
        self.pending += [e.get("Event", "?") for e in answer.get("CallEvents") or []]

    async def incoming(self, call):
        await self.send("POST", "/call", self.json.dumps({"CallID": call, "CallDirection": "Incoming"}))

    async def report(self, kind, call):
        # The REST listener reports the answer itself; the softphone reports the end.
        if kind == "end":
            await self.send("DELETE", "/call", self.json.dumps({"CallID": call}))

    async def event(self):
        for _ in range(1000):
            if self.pending:
                break
            await asyncio.sleep(0.010)
            await self.poll()
        else:
            raise RuntimeError("no event in 1000 polls")
        return self.pending.pop(0)

    async def close(self):
        await self.send("DELETE", "/login-logout")
        self.writer.close()


async def presses(control, phone):
    """Milliseconds from each press to the softphone's message, per button, and the messages seen."""
    times = {"answer": [], "mute": [], "end": []}
    names = {k: set() for k in times}
    for i in range(PRESSES):
        call = "c%d" % i
        await phone.incoming(call)
        await control.ask("idle")
        for button in ("answer", "mute", "end"):
            t0 = time.perf_counter()
            control.send("press " + button.capitalize())
            names[button].add(await phone.event())
            times[button].append((time.perf_counter() - t0) * 1000)
            reply = await control.reply()
            if reply != "ok":
                raise RuntimeError("press %s: %s" % (button, reply))
            if button != "mute":
                await phone.report(button, call)
            await control.ask("idle")
    return times, names


def press_bench(root, kind):
    service = Service(root)
    try:
        service.wait_listening(UI_PORT)

        async def run():
            control = Control()
            await control.open(service.control)
            phone = kind()
            await phone.open()
            await phone.login()
            await control.ask("idle")
            result = await presses(control, phone)
            await phone.close()
            return result
        return asyncio.run(run())
    finally:
        service.stop()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def main():
    bench_util.own_network_namespace()
    root = tempfile.mkdtemp(prefix="koltsdk_bench_")
    try:
        listening, idle0, idle10, wakeups, threads = start_and_memory(os.path.join(root, "memory"))
        bench_util.row("KOLTSDK start to listening on 41090 (ms)", listening * 1000)
        bench_util.row("KOLTSDK idle RSS, 0 UI clients (MB)", idle0 / 1024)
        bench_util.row("KOLTSDK idle RSS, 10 UI clients (MB)", idle10 / 1024)
        bench_util.row("KOLTSDK idle wake-ups, no peer (per s; %d threads)" % threads, wakeups)
        for label, kind in (("VSF", VsfPhone), ("websocket", WebPhone), ("REST, 10 ms polls", RestPhone)):
            times, names = press_bench(os.path.join(root, label.split(",")[0]), kind)
            for button in ("answer", "mute", "end"):
                print("press %s to %s softphone: %s" % (button, label, ", ".join(sorted(names[button]))))
                for p in (50, 99):
                    bench_util.row("press %s to %s softphone p%d (ms)" % (button, label, p),
                                   percentile(times[button], p))
    finally:
        shutil.rmtree(root, ignore_errors=True)


main()
