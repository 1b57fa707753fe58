#!/usr/bin/python3
"""A headset press felt in the running program tabulo: the service KOLTSDK, started by tabulo through
the launcher an installer places, simulates the headset whose audio devices a sound server of the
benchmark has; a call of the test PBX is answered from the headset, then its Mute button is pressed
PRESSES times through the simulator's control socket. Each press goes through the service's device
library and VSF bridge as an "EvtMuteSoftphone" or "EvtUnmuteSoftphone" document to tabulo's VSF
provider, its event ring and the core thread to the signaling's hook keys; timed from the press until
tabulo's trace (read through a pipe) shows "Signaling::HookKeyReceived", p50 and p99. Beside it, the
anchor: the same documents there and back over a bare loopback TCP connection to an echo peer
(/usr/bin/python3), p50 and p99 over as many round trips.
headset_press_bench.py <tabulo> <KOLTSDK>. Runs in a network namespace of its own where it can (the
service's fixed ports, the PBX's media on a link of its own)."""
import asyncio
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import bench_util  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from koltsdk_headset import HEADSET, LIMIT, SOFTPHONE, Control, ServiceRoot, add_headset, choose_headset  # noqa: E402
from media_netns import MEDIA_ADDRESS, make_media_link  # noqa: E402
from pulse_daemon import PulseDaemon  # noqa: E402
from running_tabulo import RunningTabulo, connect_pbx, free_port, register, signaling_login  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

TABULO, KOLTSDK = sys.argv[1], sys.argv[2]
TESTPBX = os.path.join(HERE, "..", "tests", "peers", "testpbx.py")
PRESSES = int(os.environ.get("HEADSET_PRESS_BENCH_PRESSES", "1000"))
PASSWORD = "service-password-for-the-headset-bench"
PBX_PASSWORD = "pbx-password-headset-bench"
HW = "hw-headset-bench"
HOOK_KEY = b"Signaling::HookKeyReceived deviceId:"
KEY = b'" key:0x'  # behind the device id, which may name an input and an output on lines of their own
MIC_KEY = b'" key:0x8f '  # the headset's mute button


def vsf_document(name):
    """A mute document as the service's VSF bridge writes it (one element a line, four blanks in)."""
    return ('<?xml version="1.0" encoding="utf-8" ?>\n<%s xmlns:xsi="https://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="https://www.w3.org/2001/XMLSchema">\n    <SFID>1</SFID>\n    <HeadsetPath>%s</HeadsetPath>\n'
            '</%s>\n' % (name, HEADSET, name)).encode()


ECHO_PEER = """
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
peer, _ = listener.accept()
peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
while True:
    data = peer.recv(65536)
    if not data:
        break
    peer.sendall(data)
"""


def loopback_round_trips(count):
    """Milliseconds of each document there and back through the echo peer, mute and unmute in turn."""
    documents = [vsf_document("EvtMuteSoftphone"), vsf_document("EvtUnmuteSoftphone")]
    peer = subprocess.Popen(["/usr/bin/python3", "-c", ECHO_PEER], stdout=subprocess.PIPE, text=True)
    try:
        port = int(peer.stdout.readline())
        times = []
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for i in range(count):
                document = documents[i % 2]
                t0 = time.perf_counter()
                s.sendall(document)
                got = 0
                while got < len(document):
                    data = s.recv(65536)
                    if not data:
                        raise RuntimeError("the echo peer closed")
                    got += len(data)
                times.append((time.perf_counter() - t0) * 1000)
        return times
    finally:
        peer.wait(timeout=LIMIT)


class TraceWatch:
    """tabulo's trace through a pipe: every line kept in a file; the moment each hook key's line arrives
    queued, and whether it is the mute key."""

    def __init__(self, path):
        self.read_end, self.write_end = os.pipe()
        self.keys = queue.Queue()
        self.file = open(path, "wb")
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        tail = b""
        arrived = None  # of a hook key line whose key comes on a later line
        while True:
            data = os.read(self.read_end, 65536)
            now = time.perf_counter()
            if not data:
                break
            self.file.write(data)
            lines = (tail + data).split(b"\n")
            tail = lines.pop()
            for line in lines:
                if HOOK_KEY in line:
                    arrived = now
                if arrived is not None and KEY in line:
                    self.keys.put((arrived, MIC_KEY in line))
                    arrived = None
        self.file.close()

    def started(self):
        """The program holds its own copy of the write end."""
        os.close(self.write_end)

    def drain(self):
        while not self.keys.empty():
            self.keys.get_nowait()

    def close(self):
        self.thread.join(timeout=LIMIT)
        os.close(self.read_end)


def mute_presses(pbx, control, watch):
    """Milliseconds from each press of Mute to the hook key in tabulo, during a call answered from the
    headset."""
    if control.await_rows("recorded SendLoginEvent", [SOFTPHONE, "SendLoginEvent"]) is None:
        raise RuntimeError("tabulo did not log in at the service")
    pbx.command("call", cg={"num": "301", "sip": "pbx-caller"}, coders=["G711A"])
    calling = pbx.event("CALLING ", LIMIT)
    if calling is None:
        raise RuntimeError("the PBX offered no call")
    call = int(calling.split()[2])
    if control.await_rows("recorded SendIncomingCallEvent", [SOFTPHONE, "SendIncomingCallEvent", "0"]) is None:
        raise RuntimeError("the service did not hear of the ringing call")
    if control.send("press Answer") != "ok" or pbx.event("CALLSIG 1 %d conn" % call, LIMIT) is None:
        raise RuntimeError("the headset's Answer did not answer the call")
    control.send("idle")
    time.sleep(0.5)  # the answer's own traces and documents settle
    watch.drain()
    times = []
    for _ in range(PRESSES):
        t0 = time.perf_counter()
        reply = control.send("press Mute")
        if reply != "ok":
            raise RuntimeError("press Mute: %s" % reply)
        try:
            arrived, mic = watch.keys.get(timeout=LIMIT)
        except queue.Empty:
            raise RuntimeError("no hook key in tabulo after press %d" % (len(times) + 1))
        if not mic:
            raise RuntimeError("press %d gave tabulo another key than the mute key" % (len(times) + 1))
        times.append((arrived - t0) * 1000)
        control.send("idle")  # the service took tabulo's new mute state before the next press
    time.sleep(0.5)
    if not watch.keys.empty():
        raise RuntimeError("tabulo got more hook keys than presses")
    pbx.command("release", call=call, cause=16)
    pbx.event("ENDED 1 %d" % call, LIMIT)
    return times


async def registered(http, pbx_port, while_open):
    """tabulo at the PBX with the headset as its phone's device; while_open runs off the event loop
    while the web page's websocket stays open (its messages read and dropped)."""
    ws = await signaling_login(http, PASSWORD)
    try:
        await connect_pbx(ws, pbx_port, PBX_PASSWORD, "demo", "example.test")
        await register(ws, HW)
        if await choose_headset(http, PASSWORD, HW) is None:
            raise RuntimeError("the headset is not listed as a hook device")

        async def drain():
            async for _ in ws:
                pass
        reader = asyncio.create_task(drain())
        result = await asyncio.get_running_loop().run_in_executor(None, while_open)
        reader.cancel()
        return result
    finally:
        await ws.close()


def press_bench(root):
    pulse = PulseDaemon()
    try:
        if not add_headset(pulse):
            raise RuntimeError("the sound server made no headset")
        os.environ.update(pulse.env())
        service_root = ServiceRoot(root, KOLTSDK, free_port())
        # the figures stay those of a PBX peer without DTLS processes and SRTP beside the program
        pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--media-address", MEDIA_ADDRESS, "--media-plain")
        pbx.command("registration", result={"prefixIntl": "000", "maxIntern": 4})
        watch = TraceWatch(os.path.join(root, "tabulo.trace"))
        program = RunningTabulo(TABULO, os.path.join(root, "data"), PASSWORD, stderr=watch.write_end)
        watch.started()
        service = None
        try:
            if not program.serving():
                raise RuntimeError("tabulo does not serve")
            service = service_root.launched()
            if service is None:
                raise RuntimeError("tabulo did not start the service's launcher")
            control = Control(service_root.control_path)
            try:
                return asyncio.run(registered(program.http, pbx.port, lambda: mute_presses(pbx, control, watch)))
            finally:
                control.close()
        finally:
            program.stop()
            if service:
                try:
                    os.kill(service, 15)
                except ProcessLookupError:
                    pass
            watch.close()
            pbx.process.stdin.close()
            pbx.process.wait(timeout=LIMIT)
    finally:
        pulse.close()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def main():
    bench_util.own_network_namespace()
    global MEDIA_ADDRESS
    if not (os.environ.get("BENCH_NETNS") and make_media_link()):
        MEDIA_ADDRESS = "127.0.0.1"  # no namespace of its own: the PBX's media on loopback
    anchor = loopback_round_trips(max(PRESSES, 1000))
    with tempfile.TemporaryDirectory(prefix="headset_press_bench_") as root:
        try:
            presses = press_bench(root)
        except Exception:
            for name in ("koltsdk.log", "tabulo.trace"):
                path = os.path.join(root, name)
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        print("--- %s:\n%s" % (name, f.read()[-3000:]))
            raise
    print("%d presses of Mute during a call; %d round trips of its %d-byte documents" %
          (len(presses), len(anchor), len(vsf_document("EvtMuteSoftphone"))))
    for p in (50, 99):
        bench_util.row("headset Mute to tabulo's hook key via KOLTSDK p%d (us)" % p, percentile(presses, p) * 1000,
                       percentile(anchor, p) * 1000)


main()
