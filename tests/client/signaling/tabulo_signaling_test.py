#!/usr/bin/python3
"""Call signaling end to end: the running program tabulo and the test PBX. A stand-in of the start
page logs in on "/signaling" with the service password, sets the PBX connection and the
registration and sees ClientUp and RegistrationUp, while the PBX sees the login and "Register"; the media test
gathers host candidates. The PBX then calls the registered program, which alerts once its call's
media session has its local description, and ends the call when the PBX releases it. A second call
is answered from the key pad on "/keys", whose "5" reaches the calling peer as an RFC 4733 digit; a
key pad of a foreign page is closed. That call's media run in the clear ("No Encryption"), the one
call of the program tests whose peer offers no DTLS-SRTP.

tabulo_signaling_test.py <tabulo> <testpbx.py>. Exit status 0 when every check held."""
import asyncio
import http.client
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

# the calls' media on a test link of a namespace of the test's own, never the loopback
MEDIA_NETNS = enter_media_namespace()
import app_login  # noqa: E402
from running_tabulo import RunningTabulo, next_message  # noqa: E402
from test_pbx import Lines  # noqa: E402

TABULO, TESTPBX = sys.argv[1], sys.argv[2]
# the program's HTTP port: one of its own, so that the test meets no other run of the program
HTTP = None
SERVICE_PASSWORD = "service-password-for-the-test-0001"
PBX_PASSWORD = "pbx-password-e2e"


async def interface(pbx_port, while_open):
    async with websockets.connect("ws://127.0.0.1:%d/signaling" % HTTP, ping_interval=None) as ws:
        result, _, _ = await app_login.login(ws, "phone", "example.test", "ui-user", "-", "-", SERVICE_PASSWORD)
        check(result.get("ok") is True, "login on /signaling with the service password: %s" % result)
        await ws.send(json.dumps({"mt": "SetClient", "src": "c", "url": "ws://127.0.0.1:%d/" % pbx_port,
                                  "phys": "phone-1", "sip": "sip-app", "usr": "demo", "pwd": PBX_PASSWORD,
                                  "domain": "example.test", "timeout": 0}))
        answer = await next_message(ws, "SetClientResult")
        check(answer.get("src") == "c", "SetClientResult with its src: %s" % answer)
        up = await next_message(ws, "ClientUp")
        check(up.get("src") == "c", "ClientUp to the client filter: %s" % up)
        await ws.send(json.dumps({"mt": "SetRegistration", "src": "r", "hw": "hw-e2e-1", "phys": "phone-1"}))
        await next_message(ws, "SetRegistrationResult")
        registered = await next_message(ws, "RegistrationUp")
        check(registered.get("src") == "r", "RegistrationUp to the registration filter: %s" % registered)
        # the media test gathers host candidates on a port of the video range
        await ws.send(json.dumps({"mt": "TestIceGathering", "src": "t"}))
        gathered = await next_message(ws, "TestIceGatheringResult")
        candidates = gathered.get("candidate", [])
        check(len(candidates) > 0, "TestIceGathering gives candidates: %s" % gathered)
        check(all(c.get("type") == "HOST" and 50100 <= c.get("rtp", 0) <= 50199 for c in candidates),
              "host candidates of the video port range: %s" % candidates)
        # a softphone the phone API did not make the default provider lives while the user
        # interface is open: what needs the registration happens now
        await asyncio.get_running_loop().run_in_executor(None, while_open)
        # a wrong password is refused
    async with websockets.connect("ws://127.0.0.1:%d/signaling" % HTTP, ping_interval=None) as ws:
        result, _, _ = await app_login.login(ws, "phone", "example.test", "ui-user", "-", "-", "not-it")
        check(not result.get("ok"), "a wrong password is refused: %s" % result)


def http_redirect():
    """A page request on the service path goes into the build's folder."""
    # the service's plug-in registers its paths shortly after the start page is written
    for _ in range(100):
        connection = http.client.HTTPConnection("127.0.0.1", HTTP, timeout=20)
        connection.request("GET", "/signaling/index.htm")
        answer = connection.getresponse()
        answer.read()
        if answer.status != 404:
            break
        connection.close()
        time.sleep(0.05)
    location = answer.getheader("Location") or ""
    # relative to the request: /signaling/1611053/index.htm
    check(answer.status == 307 and location.endswith("1611053/index.htm"),
          "GET on /signaling redirects into the build folder: %d %s" % (answer.status, location))
    connection.close()


def incoming_call(pbx, pbx_lines):
    """The PBX offers a call with its own media part; the program alerts and is released."""
    pbx.stdin.write(json.dumps({"cmd": "call", "cg": {"num": "300", "sip": "pbx-caller"}}) + "\n")
    pbx.stdin.flush()
    calling = pbx_lines.wait_for("CALLING ")
    check(calling is not None, "the PBX offered a call")
    if calling is None:
        return
    call = calling.split()[2]
    alert = pbx_lines.wait_for("CALLSIG 1 %s alert" % call)
    check(alert is not None, "the program alerts on the offered call")
    pbx.stdin.write(json.dumps({"cmd": "release", "call": int(call), "cause": 16}) + "\n")
    pbx.stdin.flush()
    ended = pbx_lines.wait_for("ENDED 1 %s" % call)
    check(ended == "ENDED 1 %s 16" % call, "the PBX ended the call: %s" % ended)


async def key_pad(origin, codes, closed_at_once=False):
    """A key pad on "/keys" with that Origin field (None: without one) sends the key codes; with
    closed_at_once it only checks that the program closes the connection before any key."""
    url = "ws://127.0.0.1:%d/keys" % HTTP
    async with websockets.connect(url, origin=origin, ping_interval=None) as ws:
        if closed_at_once:
            try:
                await asyncio.wait_for(ws.recv(), 10)
            except websockets.ConnectionClosed:
                pass
            check(ws.close_code is not None, "a /keys websocket of a foreign page is closed: %s" % origin)
            return
        for code in codes:
            await ws.send(json.dumps({"mt": "Key", "code": code}))


def keys_in_call(pbx, pbx_lines):
    """A peer of the PBX calls the program; the key pad on "/keys" answers with the speaker key and
    its "5" reaches the peer as an RFC 4733 digit. A page of another origin gets no say."""
    pbx.stdin.write(json.dumps({"cmd": "call", "cg": {"num": "301", "sip": "pbx-caller"}}) + "\n")
    pbx.stdin.flush()
    calling = pbx_lines.wait_for("CALLING ")
    check(calling is not None, "the PBX offered the second call")
    if calling is None:
        return
    call = calling.split()[2]
    check(pbx_lines.wait_for("CALLSIG 1 %s alert" % call) is not None, "the program alerts on the second call")
    # a page of another origin would answer the call: it is closed before its key is read
    asyncio.run(key_pad("http://evil.example.test", ["speaker"], closed_at_once=True))
    asyncio.run(key_pad("http://127.0.0.1:%d" % HTTP, ["speaker"]))
    check(pbx_lines.wait_for("CALLSIG 1 %s conn" % call) is not None,
          "the speaker key of the page's own origin answers the call")
    # the media flows: the peer hears the program's audio
    check(pbx_lines.wait_for("RTP 1 %s " % call) is not None, "the peer receives the program's RTP")
    # a local program sends no Origin
    asyncio.run(key_pad(None, ["5"]))
    digit = pbx_lines.wait_for("DIGIT 1 %s " % call)
    check(digit is not None and digit.split()[3] == "5", "the key pad's 5 reaches the peer as a digit: %s" % digit)
    # the call tests' one call in the clear ("No Encryption"): the peer offers no fingerprint, and the
    # program's media reach it unencrypted
    pbx.stdin.write(json.dumps({"cmd": "media", "id": 1, "call": int(call)}) + "\n")
    pbx.stdin.flush()
    line = pbx_lines.wait_for("MEDIA 1 %s " % call)
    media = json.loads(line.split(" ", 3)[3]) if line and not line.endswith(" none") else {}
    check(media.get("dtls") == "none" and media.get("received", 0) > 0, "the call runs unencrypted: %s" % media)
    pbx.stdin.write(json.dumps({"cmd": "release", "call": int(call), "cause": 16}) + "\n")
    pbx.stdin.flush()
    ended = pbx_lines.wait_for("ENDED 1 %s" % call)
    check(ended == "ENDED 1 %s 16" % call, "the PBX ended the second call: %s" % ended)


def main():
    # the peers offer no fingerprint: this test's calls are the plain ones
    pbx = subprocess.Popen(["/usr/bin/python3", TESTPBX, "--password", PBX_PASSWORD, "--media-plain",
                            "--media-address", MEDIA_ADDRESS if MEDIA_NETNS else "127.0.0.1"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pbx_lines = Lines(pbx.stdout)
    listen = pbx_lines.wait_for("LISTEN ")
    check(listen is not None, "the test PBX listens")
    pbx_port = int(listen.split()[1])
    pbx.stdin.write(json.dumps({"cmd": "registration", "result": {"prefixIntl": "000", "maxIntern": 4}}) + "\n")
    pbx.stdin.flush()
    check(pbx_lines.wait_for("DONE registration") is not None, "the PBX took its registration")

    global HTTP
    with tempfile.TemporaryDirectory() as data:
        program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=os.environ.get("TABULO_STDERR"))
        HTTP = program.http
        try:
            if not program.serving():
                check(False, "tabulo serves (exit status %s)" % program.process.poll())
                raise SystemExit(1)
            http_redirect()
            def while_open():
                check(pbx_lines.wait_for("LOGIN ") == "LOGIN 1 ok", "the PBX saw the client's login")
                register = pbx_lines.wait_for("REGISTER ")
                check(register == "REGISTER 1 ok example.test@phone-1", "the PBX saw Register: %s" % register)
                incoming_call(pbx, pbx_lines)
                keys_in_call(pbx, pbx_lines)

            asyncio.run(interface(pbx_port, while_open))
        finally:
            status = program.stop()
        check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
        check(pbx_lines.wait_for("CLOSED 1") is not None, "the PBX connection closed with the program")
    pbx.stdin.close()
    pbx.wait(timeout=10)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
