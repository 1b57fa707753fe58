#!/usr/bin/python3
"""The running program tabulo with the headset service KOLTSDK as its peer: a sound server of the test
has the headset's audio device (USB vendor 0x1395), the service simulates the same headset and is
started by tabulo through the launcher an installer would place. tabulo logs in at the service; a call
of the test PBX rings on the headset with its caller and the headset's Answer button answers it (its
media run on DTLS-SRTP); the headset's mute toggles the call's mute without an echo to the service,
tabulo's own unmute and mute go to the service; after a restart of the service tabulo logs in again
and announces the call again; the headset's End button ends the call at the PBX. A second call
answered from the key pad reaches the service as a ringing call that was accepted.

tabulo_koltsdk_test.py <tabulo> <testpbx.py> <KOLTSDK>. Exit status 0 when every check held (77: skipped)."""
import asyncio
import json
import os
import subprocess
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

MEDIA_NETNS = enter_media_namespace()
import app_login  # noqa: E402
from koltsdk_headset import LIMIT, SOFTPHONE, Control, ServiceRoot, add_headset, choose_headset  # noqa: E402
from pulse_daemon import PulseDaemon  # noqa: E402
import running_tabulo  # noqa: E402
from running_tabulo import RunningTabulo  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

TABULO, TESTPBX, KOLTSDK = sys.argv[1], sys.argv[2], sys.argv[3]
SERVICE_PASSWORD = "service-password-for-the-headset-test"
PBX_PASSWORD = "pbx-password-headset"
HW = "hw-headset-1"
CALLER = "Alice Caller"


def await_trace(text, limit=LIMIT):
    deadline = time.monotonic() + limit
    while True:
        with open(os.environ["TABULO_TRACE_FILE"], "rb") as f:
            if text.encode() in f.read():
                return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.1)


async def key_pad(http, codes):
    async with websockets.connect("ws://127.0.0.1:%d/keys" % http, ping_interval=None) as ws:
        for code in codes:
            await ws.send(json.dumps({"mt": "Key", "code": code}))


def with_headset(pbx, http, service_root, service):
    control_path = service_root.control_path
    control = Control(control_path)
    try:
        check(control.await_rows("recorded SendLoginEvent", [SOFTPHONE, "SendLoginEvent"]) is not None,
              "tabulo logs in at the service")
        # a call of the PBX rings on the headset, with its caller, before anyone answers
        pbx.command("call", cg={"num": "301", "sip": "pbx-caller"}, coders=["G711A"],
                    fty=[{"type": "name_identification", "name": CALLER}])
        calling = pbx.event("CALLING ", LIMIT)
        if not check(calling is not None, "the PBX offered a call"):
            return
        call = int(calling.split()[2])
        check(pbx.event("CALLSIG 1 %d alert" % call, LIMIT) is not None, "the program alerts")
        check(control.await_rows("recorded SendIncomingCallEvent", [SOFTPHONE, "SendIncomingCallEvent", "0"])
              is not None, "the service hears of the ringing call: %s" % control.rows("recorded"))
        check(service_root.log_holds("<CallerName>%s</CallerName>" % CALLER),
              "the service is told the caller of the ringing call")
        check(["SendIncomingCallEvent" in r for r in control.rows("recorded") or []].count(True) == 1,
              "the ringing call is announced once")

        # the headset's Answer button answers the call at the PBX; the service hears it was accepted
        check(control.send("press Answer") == "ok", "the headset's Answer button is pressed")
        check(await_trace("HOLMGARDIA EvtInCallAccepted KEY_OFFHOOK"), "the headset's answer reaches tabulo")
        check(pbx.event("CALLSIG 1 %d conn" % call, LIMIT) is not None, "the headset's Answer answers the call")
        check(await_trace("HOLMGARDIA 0 ReqInCallAccepted"), "tabulo tells the service the ringing call is up")
        check(control.await_rows("recorded SendActiveCallEvent", [SOFTPHONE, "SendActiveCallEvent", "0"]) is not None
              and not control.rows("recorded SendOutgoingCallEvent"),
              "the service hears of the answered call, no new one: %s" % control.rows("recorded"))

        # the headset's mute: the call's mute toggles, and the state tabulo then sets is the one the
        # provider holds already, so nothing goes back to the service
        check(control.send("press Mute") == "ok", "the headset's Mute button is pressed")
        check(await_trace("HOLMGARDIA EvtMuteSoftphone KEY_MIC"), "the headset's mute reaches tabulo as KEY_MIC")
        before = control.rows("recorded SendMuteStatus") or []
        asyncio.run(key_pad(http, ["mic"]))  # tabulo's own mute: unmutes the call
        after = control.await_rows("recorded SendMuteStatus", [SOFTPHONE, "SendMuteStatus", "false"], len(before))
        check(after is not None and after[-1] == [SOFTPHONE, "SendMuteStatus", "false"],
              "tabulo's own unmute reaches the service: %s then %s" % (before, after))
        check(not await_trace("HOLMGARDIA  ReqMuteHeadset", 0), "the headset's mute is not echoed to the service")
        asyncio.run(key_pad(http, ["mic"]))  # and mutes it again
        again = control.await_rows("recorded SendMuteStatus", [SOFTPHONE, "SendMuteStatus", "true"], len(after or []))
        check(await_trace("HOLMGARDIA  ReqMuteHeadset") and again is not None
              and again[-1] == [SOFTPHONE, "SendMuteStatus", "true"],
              "tabulo's own mute sends ReqMuteHeadset to the service: %s" % again)

        # the service goes and comes again on the same port: tabulo logs in anew, the call is told again
        control.close()
        os.kill(service[0], 15)
        for _ in range(int(LIMIT * 10)):
            try:
                os.kill(service[0], 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        os.unlink(control_path) if os.path.exists(control_path) else None
        restarted = subprocess.Popen([KOLTSDK], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        service[0] = restarted.pid
        service.append(restarted)
        control = Control(control_path)
        check(control.await_rows("recorded SendLoginEvent", [SOFTPHONE, "SendLoginEvent"]) is not None,
              "tabulo logs in at the restarted service")
        check(control.await_rows("recorded SendOutgoingCallEvent", [SOFTPHONE, "SendOutgoingCallEvent", "0"])
              is not None, "the connected call is announced again: %s" % control.rows("recorded"))

        # the call the headset drove carried its media on DTLS-SRTP
        keyed, media = pbx.await_encrypted(1, call, LIMIT)
        check(keyed, "the call runs on DTLS-SRTP: %s" % media)

        # the headset's End button ends the call at the PBX
        check(control.send("press End") == "ok", "the headset's End button is pressed")
        check(await_trace("HOLMGARDIA EvtCallEnded KEY_DISC"), "the headset's End reaches tabulo as KEY_DISC")
        ended = pbx.event("ENDED 1 %d" % call, LIMIT)
        if not check(ended is not None, "the headset's End ends the call at the PBX"):
            pbx.command("release", call=call, cause=16)

        # a call answered from tabulo's key pad: the headset that heard it ring hears it accepted
        rang = len(control.rows("recorded SendIncomingCallEvent") or [])
        up = len(control.rows("recorded SendActiveCallEvent") or [])
        pbx.command("call", cg={"num": "302", "sip": "pbx-caller-2"}, coders=["G711A"])
        calling = pbx.event("CALLING ", LIMIT)
        if not check(calling is not None, "the PBX offered a second call"):
            return
        call = int(calling.split()[2])
        check(control.await_rows("recorded SendIncomingCallEvent", [SOFTPHONE, "SendIncomingCallEvent", "0"], rang)
              is not None, "the second call rings on the headset: %s" % control.rows("recorded"))
        asyncio.run(key_pad(http, ["speaker"]))
        check(pbx.event("CALLSIG 1 %d conn" % call, LIMIT) is not None, "the key pad answers the second call")
        check(control.await_rows("recorded SendActiveCallEvent", [SOFTPHONE, "SendActiveCallEvent", "0"], up)
              is not None, "the service hears the second call was accepted: %s" % control.rows("recorded"))
        pbx.command("release", call=call, cause=16)
        check(pbx.event("ENDED 1 %d" % call, LIMIT) is not None, "the PBX ends the second call")
    finally:
        control.close()


async def register(http, pbx_port, while_open):
    async with websockets.connect("ws://127.0.0.1:%d/signaling" % http, ping_interval=None) as ws:
        result, _, _ = await app_login.login(ws, "phone", "example.test", "ui-user", "-", "-", SERVICE_PASSWORD)
        check(result.get("ok") is True, "login on /signaling with the service password: %s" % result)
        await running_tabulo.connect_pbx(ws, pbx_port, PBX_PASSWORD, "demo", "example.test")
        registered = await running_tabulo.register(ws, HW)
        check(registered.get("src") == "r", "RegistrationUp: %s" % registered)
        check(await choose_headset(http, SERVICE_PASSWORD, HW) is not None, "the headset is listed as a hook device")
        await asyncio.get_running_loop().run_in_executor(None, while_open)


def main():
    if not MEDIA_NETNS:
        print("skipped: no network namespace here")
        return 77
    if not os.access("/usr/bin/pulseaudio", os.X_OK):
        print("skipped: pulseaudio is not installed")
        return 77
    pulse = PulseDaemon()
    service = [0]
    try:
        check(add_headset(pulse), "the sound server makes the headset's devices, the default ones")
        if failures:
            return 1
        os.environ.update(pulse.env())
        with tempfile.TemporaryDirectory() as root:
            port = running_tabulo.free_port()
            service_root = ServiceRoot(root, KOLTSDK, port)
            trace = os.path.join(root, "tabulo.trace")
            os.environ["TABULO_TRACE_FILE"] = trace
            pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--media-address", MEDIA_ADDRESS)
            check(pbx.port is not None, "the test PBX listens")
            pbx.command("registration", result={"prefixIntl": "000", "maxIntern": 4})
            data = os.path.join(root, "data")
            program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=trace)
            try:
                check(program.serving(), "tabulo serves (exit status %s)" % program.process.poll())
                launched = service_root.launched()
                if check(launched is not None, "tabulo starts the service's launcher"):
                    service[0] = int(launched)
                if not failures:
                    asyncio.run(register(program.http, pbx.port,
                                         lambda: with_headset(pbx, program.http, service_root, service)))
            finally:
                status = program.stop()
                if service[0]:
                    try:
                        os.kill(service[0], 15)
                    except ProcessLookupError:
                        pass
                for p in service[1:]:
                    p.wait(timeout=30)
            check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
            pbx.process.stdin.close()
            pbx.process.wait(timeout=10)
            if failures:
                for name in ("koltsdk.log",):
                    path = os.path.join(root, name)
                    if os.path.exists(path):
                        print(open(path).read()[-4000:])
                os.system("grep -a 'HOLMGARDIA\\|ios_dsp' '%s' | tail -80" % trace)
    finally:
        pulse.close()
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
