#!/usr/bin/python3
"""The running program tabulo with a Yealink headset: a sound server of the test has the headset's audio
devices (USB vendor 0x6993) and the HID report feeder plugs in its twin behind the maker's library,
which tabulo loads from its resource folder. A call of the test PBX rings on the headset with its caller;
the headset's hook press accepts it (the PBX sees the call connected, its media on DTLS-SRTP); its mute
press mutes the call, and the program's answer sends nothing twice to the headset; putting the hook down
ends the call.

tabulo_yealink_test.py <tabulo> <testpbx.py>. Exit status 0 when every check held (77: skipped)."""
import asyncio
import json
import os
import socket
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

MEDIA_NETNS = enter_media_namespace()
import app_login  # noqa: E402
from pulse_daemon import PulseDaemon  # noqa: E402
import running_tabulo  # noqa: E402
from running_tabulo import RunningTabulo  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
from koltsdk_headset import choose_headset  # noqa: E402

TABULO, TESTPBX = sys.argv[1], sys.argv[2]
SERVICE_PASSWORD = "service-password-for-the-yealink-test"
PBX_PASSWORD = "pbx-password-yealink"
HW = "hw-yealink-1"
HEADSET = "HeadsetA"
CALLER = "Alice Caller"
HOOK, MUTE = 0x20, 0x2F
LIMIT = 60  # seconds, far above an honest run


class Feeder:
    """The HID report feeder's socket: one JSON request a line, one JSON reply line each. It is served
    once tabulo has loaded the maker's library."""

    def __init__(self, path):
        deadline = time.monotonic() + LIMIT
        self.sock = None
        while self.sock is None and time.monotonic() < deadline:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                self.sock = s
            except OSError:
                s.close()
                time.sleep(0.1)  # the library is not loaded yet: its socket comes
        self.file = self.sock.makefile("rwb") if self.sock else None

    def send(self, **request):
        if not self.file:
            return {}
        self.file.write(json.dumps(request).encode() + b"\n")
        self.file.flush()
        return json.loads(self.file.readline())

    def calls(self, operation):
        self.send(op="idle")
        return self.send(op="recorded", library="yealink", operation=operation).get("calls", [])

    def await_calls(self, operation, count):
        """Until the library has recorded `count` calls of the operation (the program acts in its time)."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            calls = self.calls(operation)
            if len(calls) >= count:
                return calls
            time.sleep(0.1)
        return self.calls(operation)

    def close(self):
        if self.sock:
            self.sock.close()


def other_user_unanswered(path):
    """A peer running as another user gets no answer: the socket is the owner's only (mode 0600)."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.setgid(65534)
            os.setuid(65534)
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(LIMIT)
            try:
                s.connect(path)
                s.sendall(b'{"op":"idle"}\n')
                code = 0 if s.recv(100) == b"" else 1
            except PermissionError:
                code = 0
        finally:
            os._exit(code)
    return os.waitpid(pid, 0)[1] == 0


def await_trace(text, limit=LIMIT):
    deadline = time.monotonic() + limit
    while True:
        with open(os.environ["TABULO_TRACE_FILE"], "rb") as f:
            if text.encode() in f.read():
                return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.1)


def with_headset(pbx, feeder):
    attached = feeder.send(op="attach", id="a", vendor=0x6993, product=1, name=HEADSET)
    check(attached.get("ok") is True, "the feeder plugs in the headset's twin: %s" % attached)
    check(await_trace("YEALINK.%s DeviceAttached" % attached.get("device")), "the provider takes the headset")
    pbx.command("call", cg={"num": "301", "sip": "pbx-caller"}, coders=["G711A"],
                fty=[{"type": "name_identification", "name": CALLER}])
    calling = pbx.event("CALLING ", LIMIT)
    if not check(calling is not None, "the PBX offered a call"):
        return
    call = int(calling.split()[2])
    check(pbx.event("CALLSIG 1 %d alert" % call, LIMIT) is not None, "the program alerts")
    # The ringing call reaches the headset with its caller before anyone answers.
    ringing = feeder.await_calls("Yealink_IncomingCall", 1)
    check(len(ringing) == 1 and ringing[0][4:6] == [CALLER, "301"],
          "the headset hears of the ringing call with its caller: %s" % ringing)
    # Off hook with the call ringing on the headset: the library's accept action answers it.
    check(feeder.send(op="report", id="a", usage=HOOK, value=1).get("ok") is True, "the hook goes off")
    check(await_trace("ACALL_ACTION_ACCEPT KEY_OFFHOOK"), "the hook press reaches tabulo as an accept")
    check(pbx.event("CALLSIG 1 %d conn" % call, LIMIT) is not None, "the headset's hook answers the call")
    answered = feeder.await_calls("Yealink_AnswerCall", 1)
    check(len(answered) == 1 and len(ringing) == 1 and answered[0][2:4] == ringing[0][2:4],
          "the headset hears that its ringing call was answered: %s" % answered)
    check(not await_trace("ACALL_ACTION_ENTER_DIAL", 0) and not feeder.calls("Yealink_OutgoingCall"),
          "the answer is no new call of the headset: %s" % feeder.calls("Yealink_OutgoingCall"))

    check(feeder.send(op="report", id="a", usage=MUTE, value=1).get("ok") is True, "the mute button is pressed")
    check(await_trace("ACALL_ACTION_MUTE KEY_MIC"), "the headset's mute reaches tabulo as KEY_MIC")
    # The program toggles its call's mute and sets the state the provider holds: nothing more goes out.
    muted = feeder.await_calls("Yealink_MuteCall", 1)
    check(len(muted) == 1 and not feeder.calls("Yealink_UnmuteCall"), "muted once: %s" % muted)

    keyed, media = pbx.await_encrypted(1, call, LIMIT)
    check(keyed, "the call the headset answered runs on DTLS-SRTP: %s" % media)

    check(feeder.send(op="report", id="a", usage=HOOK, value=0).get("ok") is True, "the hook goes down")
    ended = pbx.event("ENDED 1 %d" % call, LIMIT)
    if not check(ended is not None, "the headset's hook ends the call at the PBX"):
        pbx.command("release", call=call, cause=16)


async def register(http, pbx_port, while_open):
    async with websockets.connect("ws://127.0.0.1:%d/signaling" % http, ping_interval=None) as ws:
        result, _, _ = await app_login.login(ws, "phone", "example.test", "ui-user", "-", "-", SERVICE_PASSWORD)
        check(result.get("ok") is True, "login on /signaling with the service password: %s" % result)
        await running_tabulo.connect_pbx(ws, pbx_port, PBX_PASSWORD, "demo", "example.test")
        registered = await running_tabulo.register(ws, HW)
        check(registered.get("src") == "r", "RegistrationUp: %s" % registered)
        check(await choose_headset(http, SERVICE_PASSWORD, HW, HEADSET) is not None,
              "the headset is listed as a hook device")
        await asyncio.get_running_loop().run_in_executor(None, while_open)


def main():
    if not MEDIA_NETNS:
        print("skipped: no network namespace here")
        return 77
    if not os.access("/usr/bin/pulseaudio", os.X_OK):
        print("skipped: pulseaudio is not installed")
        return 77
    pulse = PulseDaemon()
    try:
        # The provider finds its headset in the device's identifying text, which on a sound server is its
        # bus path: it carries the headset's name here.
        usb = "device.description=%s device.bus=usb device.bus_path=usb-%s device.vendor.id=6993 " \
              "device.product.id=0001" % (HEADSET, HEADSET)
        check(pulse.add_sink(HEADSET + "_out", 16000, properties=usb)
              and pulse.add_source(HEADSET, 16000, properties=usb), "the sound server makes the headset's devices")
        check(pulse.pactl("set-default-sink", HEADSET + "_out") is not None
              and pulse.pactl("set-default-source", HEADSET) is not None, "the headset is the default device")
        if failures:
            return 1
        os.environ.update(pulse.env())
        with tempfile.TemporaryDirectory() as root:
            feeder_path = os.path.join(root, "hid.sock")
            os.environ["TABULO_HID_FEEDER"] = feeder_path
            os.environ.pop("TABULO_RESOURCES", None)  # the stand-ins are beside the program
            trace = os.path.join(root, "tabulo.trace")
            os.environ["TABULO_TRACE_FILE"] = trace
            pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--media-address", MEDIA_ADDRESS)
            check(pbx.port is not None, "the test PBX listens")
            pbx.command("registration", result={"prefixIntl": "000", "maxIntern": 4})
            program = RunningTabulo(TABULO, os.path.join(root, "data"), SERVICE_PASSWORD, stderr=trace)
            feeder = None
            try:
                check(program.serving(), "tabulo serves (exit status %s)" % program.process.poll())
                if not failures:
                    def run():
                        nonlocal feeder
                        feeder = Feeder(feeder_path)
                        if check(feeder.sock is not None, "tabulo loads the maker's library and its feeder serves"):
                            mode = os.stat(feeder_path).st_mode & 0o777
                            check(mode == 0o600, "the feeder's socket is the owner's only (%o)" % mode)
                            check(other_user_unanswered(feeder_path), "a peer of another user gets no answer")
                            with_headset(pbx, feeder)
                    asyncio.run(register(program.http, pbx.port, run))
            finally:
                if feeder:
                    feeder.close()
                status = program.stop()
            check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
            pbx.process.stdin.close()
            pbx.process.wait(timeout=10)
            if failures:
                os.system("grep -a 'YEALINK\\|HookKey\\|ios_dsp' '%s' | tail -80" % trace)
    finally:
        pulse.close()
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
