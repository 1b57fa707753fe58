"""The running program tabulo for Python tests and benchmarks: started on free loopback ports of its own
with a data folder and a known service password (read from an owner-only file, never the command
line), stopped with SIGTERM; and the web user interface's side of its "/signaling" websocket: the app
login with the service password, the session's messages, and the "RCC" API (remote call control)."""

import asyncio
import json
import os
import signal
import socket
import subprocess
import time

from test_pbx import Lines

SIGNALING_PATH = "/signaling"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def traced_data(root, **settings):
    """A data folder "data" in root whose config.json turns every trace flag on (and holds the given
    settings, each as {"value": v}); the folder and the path for the program's trace."""
    data = os.path.join(root, "data")
    os.makedirs(data, mode=0o700, exist_ok=True)
    config = {"logFlags": {"value": "0xffffffffffffffff"}}
    config.update({name: {"value": value} for name, value in settings.items()})
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump(config, f)
    return data, os.path.join(root, "trace")


class RunningTabulo:
    """tabulo with the data folder (made when missing) on free ports (or the (http, https) pair given:
    a program started again where the pages of the last one look for it); stderr (its trace) goes to
    the file object or path given, else nowhere. serving() waits for its start line."""

    def __init__(self, tabulo, data, password, stderr=None, args=(), ports=None):
        os.makedirs(data, mode=0o700, exist_ok=True)
        self.http, self.https = ports or (free_port(), free_port())
        self.password = password
        password_file = os.path.join(data, "service-password")
        with open(os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(password + "\n")
        opened = None
        if stderr is None or isinstance(stderr, str):
            stderr = opened = open(stderr or os.devnull, "w")
        try:
            self.process = subprocess.Popen(
                [tabulo, "--password-file=" + password_file, "--http=%d" % self.http, "--https=%d" % self.https,
                 *args], stdout=subprocess.PIPE, stderr=stderr, env=dict(os.environ, TABULO_DATA_DIR=data),
                text=True)
        finally:
            if opened:
                opened.close()
        self.out = Lines(self.process.stdout)

    def serving(self, timeout=30):
        """True once the program wrote where its start page is (its webserver serves)."""
        return self.out.wait_for("tabulo: start page address in", timeout) is not None

    def stop(self, timeout=30):
        """SIGTERM; the exit status, None when it had to be killed."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


async def signaling_login(http, password, app="phone", domain="example.test", sip="ui-user", timeout=30):
    """A websocket on "/signaling" logged in with the service password, as the web user interface
    does. The signaling service registers its path shortly after the program starts: refused
    connections are tried again until the time is up. A refused login raises."""
    import app_login
    import websockets
    deadline = time.monotonic() + timeout
    while True:
        try:
            ws = await websockets.connect("ws://127.0.0.1:%d%s" % (http, SIGNALING_PATH), ping_interval=None,
                                          max_size=None)
            break
        except (OSError, websockets.InvalidHandshake):
            if time.monotonic() > deadline:
                raise
            await asyncio.sleep(0.01)
    result, _, _ = await app_login.login(ws, app, domain, sip, "-", "-", password)
    if not result.get("ok"):
        await ws.close()
        raise RuntimeError("no login on %s: %s" % (SIGNALING_PATH, result))
    return ws


async def key_pad(http, codes):
    """The keys pressed one after the other on the program's "/keys" websocket."""
    import websockets
    async with websockets.connect("ws://127.0.0.1:%d/keys" % http, ping_interval=None) as ws:
        for code in codes:
            await ws.send(json.dumps({"mt": "Key", "code": code}))


async def next_message(ws, mt, src=None, timeout=30, seen=None):
    """The next message of that type (and "src") on the websocket; others are passed over (and kept
    in the list seen, when one is given)."""
    while True:
        message = json.loads(await asyncio.wait_for(ws.recv(), timeout))
        if message.get("mt") == mt and src in (None, message.get("src")):
            return message
        if seen is not None:
            seen.append(message)


async def connect_pbx(ws, pbx_port, pbx_password, usr, domain, phys="phone-1", sip="sip-app", host="127.0.0.1"):
    """"SetClient" to the PBX at that port (of loopback, or of host); returns its "ClientUp"."""
    await ws.send(json.dumps({"mt": "SetClient", "src": "c", "url": "ws://%s:%d/" % (host, pbx_port), "phys": phys,
                              "sip": sip, "usr": usr, "pwd": pbx_password, "domain": domain, "timeout": 0}))
    return await next_message(ws, "ClientUp")


async def register(ws, hw, phys="phone-1", src="r"):
    """"SetRegistration" with that hardware id; returns its "RegistrationUp"."""
    await ws.send(json.dumps({"mt": "SetRegistration", "src": src, "hw": hw, "phys": phys}))
    return await next_message(ws, "RegistrationUp", src)


async def rcc_request(ws, mt, src, **members):
    """One request of the "RCC" API."""
    await ws.send(json.dumps(dict({"api": "RCC", "mt": mt, "src": src}, **members)))


async def next_call_info(ws, call, msg, timeout=30, seen=None):
    """The next "CallInfo" of the "RCC" API about that call with that "msg"; a "del" of the call before
    it is an error. Other messages are passed over (kept in seen, when given)."""
    while True:
        message = await next_message(ws, "CallInfo", timeout=timeout, seen=seen)
        if message.get("call") != call:
            if seen is not None:
                seen.append(message)
            continue
        if message.get("msg") == msg:
            return message
        if seen is not None:
            seen.append(message)
        if message.get("msg") == "del":
            raise RuntimeError("call %d ended before %s: %s" % (call, msg, message))


async def off_loop(function, *args):
    """A blocking wait (a peer's event lines) off the event loop."""
    return await asyncio.get_running_loop().run_in_executor(None, function, *args)


def sig_of(line):
    """The call message of a test PBX's CALLSIG line (its JSON after the type)."""
    return json.loads(line.split(" ", 4)[4]) if line else {}
