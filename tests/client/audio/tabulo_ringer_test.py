#!/usr/bin/python3
"""The ringer end to end: the running program tabulo on a private sound server (pulseaudio with a
runtime folder and socket of its own, two null sinks) and the test PBX. A web application on
"/ringer" lists the sinks (the default first) and the user's ringtones, chooses a sink and a
ringtone, and finds them chosen at the next query, also after the program started again.
"StartRinging" rings the named sink with the named ringtone (found on the sink's monitor by
cross-correlation) until "StopRinging"; a call of the test PBX rings the chosen sink with the chosen
ringtone.

tabulo_ringer_test.py <tabulo> <testpbx.py>. Exit status 0 when every check held."""
import asyncio
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy
import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

# the call's media on a test link of a namespace of the test's own, never the loopback
MEDIA_NETNS = enter_media_namespace()
import app_login  # noqa: E402
from running_tabulo import RunningTabulo, next_message  # noqa: E402
from test_pbx import Lines  # noqa: E402

TABULO, TESTPBX = sys.argv[1], sys.argv[2]
SERVICE_PASSWORD = "service-password-for-the-ringer-01"
PBX_PASSWORD = "pbx-password-ringer"
HW = "hw-ringer-1"
RATE = 16000
WAIT = 60


def noise(count, seed):
    """Reproducible noise of whole 16-bit steps."""
    return (numpy.random.default_rng(seed).integers(-16000, 16000, count)).astype(numpy.int16)


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


class SoundServer:
    """pulseaudio of this test's own, with null sinks; ended by its pid."""

    def __init__(self, folder):
        self.dir = folder
        config = os.path.join(folder, "daemon.pa")
        with open(config, "w") as f:
            f.write("load-module module-native-protocol-unix socket=%s/native auth-anonymous=1\n" % folder)
        env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=folder, PULSE_RUNTIME_PATH=folder, XDG_CONFIG_HOME=folder)
        self.process = subprocess.Popen(["/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--use-pid-file=no", "--log-target=stderr", "--log-level=error", "-F",
                                         config], env=env, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT
        while not (os.path.exists(self.socket()) and self.pactl("info")):
            if time.monotonic() > deadline:
                raise RuntimeError("the sound server did not start")
            time.sleep(0.02)

    def socket(self):
        return os.path.join(self.dir, "native")

    def server(self):
        return "unix:" + self.socket()

    def pactl(self, *args):
        return subprocess.run(["/usr/bin/pactl", "-s", self.server(), *args], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def sink(self, name):
        check(self.pactl("load-module", "module-null-sink", "sink_name=" + name, "rate=%d" % RATE, "channels=1",
                         "sink_properties=device.description=" + name), "sink %s loaded" % name)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=WAIT)


class Monitor:
    """What a sink's monitor delivers, read on a thread of its own."""

    def __init__(self, server, sink):
        self.process = subprocess.Popen(["/usr/bin/pacat", "-s", server.server(), "--record", "-d", sink + ".monitor",
                                         "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
                                         "--latency-msec=20"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.data = bytearray()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while True:
            chunk = self.process.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def samples(self):
        with self.lock:
            return numpy.frombuffer(bytes(self.data[:len(self.data) // 2 * 2]), dtype=numpy.int16).astype(float)

    def find(self, signal, count=1):
        """Waits until the start of the signal has come count times; the offsets, None after the wait."""
        # a stream joining a running sink may lose its first milliseconds: the probe lies behind them
        probe = signal[800:1600].astype(float)
        norm = numpy.sqrt(numpy.dot(probe, probe))
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            rec = self.samples()
            if len(rec) >= len(probe):
                windows = numpy.lib.stride_tricks.sliding_window_view(rec, len(probe))
                dots = windows @ probe
                energy = numpy.sqrt(numpy.einsum("ij,ij->i", windows, windows)) * norm
                hits = numpy.nonzero(dots > 0.98 * numpy.maximum(energy, 1e-9))[0]
                # one hit per occurrence
                found = [int(h) for i, h in enumerate(hits) if i == 0 or h - hits[i - 1] > len(probe)]
                if len(found) >= count:
                    return found[:count]
            time.sleep(0.05)
        return None

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=WAIT)


async def ringer_login(http):
    deadline = time.monotonic() + WAIT
    while True:
        try:
            ws = await websockets.connect("ws://127.0.0.1:%d/ringer" % http, ping_interval=None, max_size=None)
            break
        except (OSError, websockets.InvalidHandshake):
            if time.monotonic() > deadline:
                raise
            await asyncio.sleep(0.02)
    result, _, _ = await app_login.login(ws, "phone", "example.test", "ui-user", "-", "-", SERVICE_PASSWORD)
    check(result.get("ok") is True, "login on /ringer: %s" % result)
    return ws


async def query(ws, mt, src):
    """The answers of a query until its result."""
    await ws.send(json.dumps({"mt": mt, "src": src, "app": HW}))
    seen = []
    await next_message(ws, mt + "Result", src, timeout=WAIT, seen=seen)
    return [m for m in seen if m.get("src") == src]


async def choices(http):
    """The sinks and ringtones as listed, with what is selected."""
    ws = await ringer_login(http)
    devices = await query(ws, "QueryDevices", "d")
    ringtones = await query(ws, "QueryRingtones", "r")
    await ws.close()
    return [(d["device"], d["selected"]) for d in devices], [(r["ident"], r["title"], r["selected"]) for r in ringtones]


async def choose_and_ring(http, server, alpha):
    ws = await ringer_login(http)
    await query(ws, "QueryDevices", "d")
    await query(ws, "QueryRingtones", "r")
    await ws.send(json.dumps({"mt": "SelectDevice", "app": HW, "device": "ring_b:output"}))
    await ws.send(json.dumps({"mt": "SelectRingtone", "app": HW, "ident": "1"}))
    monitor = Monitor(server, "ring_a")
    await ws.send(json.dumps({"mt": "StartRinging", "device": "ring_a:output", "ringtone": "0"}))
    loop = asyncio.get_running_loop()
    found = await loop.run_in_executor(None, monitor.find, alpha, 2)
    # a loaded machine's sound server may glitch one repeat's probe away: the next is whole repeats later
    check(found is not None and found[1] > found[0] and (found[1] - found[0]) % len(alpha) == 0,
          "StartRinging rings ring_a with Alpha, over and over: %s" % found)
    await ws.send(json.dumps({"mt": "StopRinging", "device": "ring_a:output"}))
    await ws.close()
    monitor.stop()


async def signaling(http, pbx_port, while_registered):
    async with websockets.connect("ws://127.0.0.1:%d/signaling" % http, ping_interval=None) as ws:
        result, _, _ = await app_login.login(ws, "phone", "example.test", "ui-user", "-", "-", SERVICE_PASSWORD)
        check(result.get("ok") is True, "login on /signaling: %s" % result)
        await ws.send(json.dumps({"mt": "SetClient", "src": "c", "url": "ws://127.0.0.1:%d/" % pbx_port,
                                  "phys": "phone-1", "sip": "sip-app", "usr": "demo", "pwd": PBX_PASSWORD,
                                  "domain": "example.test", "timeout": 0}))
        await next_message(ws, "ClientUp", timeout=WAIT)
        await ws.send(json.dumps({"mt": "SetRegistration", "src": "r", "hw": HW, "phys": "phone-1"}))
        await next_message(ws, "RegistrationUp", timeout=WAIT)
        await asyncio.get_running_loop().run_in_executor(None, while_registered)


def main():
    root = tempfile.mkdtemp(prefix="tabulo-ringer-")
    server = pbx = program = None
    try:
        os.makedirs(os.path.join(root, "pulse"))
        server = SoundServer(os.path.join(root, "pulse"))
        server.sink("ring_a")
        server.sink("ring_b")
        check(server.pactl("set-default-sink", "ring_a"), "ring_a is the default sink")
        # the user's ringtones lie in the program's data folder
        data = os.path.join(root, "data")
        os.makedirs(data, mode=0o700)
        os.makedirs(os.path.join(data, "Ringtones"))
        alpha, beta = noise(6000, 1), noise(5000, 2)
        write_wav(os.path.join(data, "Ringtones", "Alpha.wav"), alpha)
        write_wav(os.path.join(data, "Ringtones", "Beta.wav"), beta)
        os.makedirs(os.path.join(root, "resources"))
        os.environ.pop("XDG_DOCUMENTS_DIR", None)
        os.environ.update(PULSE_SERVER=server.server(), TABULO_RESOURCES=os.path.join(root, "resources"))

        pbx = subprocess.Popen(["/usr/bin/python3", TESTPBX, "--password", PBX_PASSWORD, "--media-address",
                                MEDIA_ADDRESS if MEDIA_NETNS else "127.0.0.1"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        pbx_lines = Lines(pbx.stdout)
        listen = pbx_lines.wait_for("LISTEN ")
        check(listen is not None, "the test PBX listens")
        pbx_port = int(listen.split()[1])
        pbx.stdin.write(json.dumps({"cmd": "registration", "result": {"prefixIntl": "000", "maxIntern": 4}}) + "\n")
        pbx.stdin.flush()

        program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=os.environ.get("TABULO_STDERR"))
        check(program.serving(), "tabulo serves")
        devices, ringtones = asyncio.run(choices(program.http))
        check(devices == [("ring_a:output", False), ("ring_b:output", False)],
              "the sinks, the default first, none chosen: %s" % devices)
        check(ringtones == [("0", "Alpha", False), ("1", "Beta", False)], "the user's ringtones: %s" % ringtones)
        asyncio.run(choose_and_ring(program.http, server, alpha))
        for run in ("chosen at the next query", "chosen after the program started again"):
            devices, ringtones = asyncio.run(choices(program.http))
            check(devices == [("ring_a:output", False), ("ring_b:output", True)], "ring_b %s: %s" % (run, devices))
            check(ringtones == [("0", "Alpha", False), ("1", "Beta", True)], "Beta %s: %s" % (run, ringtones))
            if run.endswith("again"):
                break
            check(program.stop() == 0, "tabulo ends with 0 on SIGTERM")
            program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=os.environ.get("TABULO_STDERR"),
                                    ports=(program.http, program.https))
            check(program.serving(), "tabulo serves again")

        def call():
            monitor = Monitor(server, "ring_b")
            pbx.stdin.write(json.dumps({"cmd": "call", "cg": {"num": "300", "sip": "pbx-caller"}}) + "\n")
            pbx.stdin.flush()
            calling = pbx_lines.wait_for("CALLING ")
            check(calling is not None, "the PBX offered a call")
            if calling is None:
                return
            found = monitor.find(beta, 2)
            check(found is not None, "the call rings ring_b with Beta: %s" % found)
            pbx.stdin.write(json.dumps({"cmd": "release", "call": int(calling.split()[2]), "cause": 16}) + "\n")
            pbx.stdin.flush()
            monitor.stop()

        asyncio.run(signaling(program.http, pbx_port, call))

        # without the platform's audio the ringer has no platform ringer: no sink is listed
        check(program.stop() == 0, "tabulo ends with 0 on SIGTERM")
        program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=os.environ.get("TABULO_STDERR"),
                                args=("--no-platform-audio",), ports=(program.http, program.https))
        check(program.serving(), "tabulo serves with --no-platform-audio")
        devices, _ = asyncio.run(choices(program.http))
        check(devices == [], "no sink with --no-platform-audio: %s" % devices)
    finally:
        if program:
            program.stop()
        if pbx:
            pbx.stdin.close()
            pbx.wait(timeout=WAIT)
        if server:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
