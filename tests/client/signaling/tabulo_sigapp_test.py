#!/usr/bin/python3
"""The signaling app end to end: the running program tabulo with the test PBX's softphone stored in
its data folder (the password in the credential store only) connects and registers by itself; a call
of the PBX shows its notification at the shell, whose "accept" (the notification's "Connect") answers
it; a dial request of the platform entry points reaches the PBX as a "setup". A web client of the API
relay then provides the PBX's lookup, avatar and phone APIs: a caller without name is looked up and
shown under the name it answers, with the avatar's picture address; a dialled call's alerting number
without name is looked up as well; and naming another softphone
the default phone provider sends it "ConfigureSoftphone" and takes this one off the PBX.

tabulo_sigapp_test.py <tabulo> <testpbx.py>. Exit status 0 when every check held."""
import asyncio
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

# the calls' media on a test link of a namespace of the test's own, never the loopback
MEDIA_NETNS = enter_media_namespace()
import app_login  # noqa: E402
from running_tabulo import RunningTabulo  # noqa: E402
from test_pbx import Lines  # noqa: E402

import websockets  # noqa: E402

TABULO, TESTPBX = sys.argv[1], sys.argv[2]
PBX_PASSWORD = "pbx-password-sigapp"
SERVICE_PASSWORD = "service-password-for-the-sigapp-test"
PHONE = "com.quorvalinde.phone"
LOOKUP = "com.quorvalinde.phonelookup"
AVATAR = "com.quorvalinde.avatar"


def store_softphone(data, pbx_port):
    """The configured softphone as a previous run left it: settings in config.json, the password in
    the owner-only credential store."""
    storage = {"SignalingServiceUrl": "ws://127.0.0.1:%d/" % pbx_port, "SignalingServicePhys": "phone-1",
               "SignalingServiceApp": "sip-app", "SignalingServiceUsr": "demo",
               "SignalingServiceDomain": "example.test", "SignalingServiceHw": "hw-e2e-1",
               "SignalingServiceHwTimeout": "0", "SignalingServiceTimeout": "0"}
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump({"localStorage": storage}, f)
    name = "localStorage/SignalingServicePwd"
    line = name.encode().hex() + " " + PBX_PASSWORD.encode().hex() + "\n"
    with open(os.open(os.path.join(data, "credentials"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        f.write(line)


def wait_trace(path, pattern, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open(path, errors="replace") as f:
            m = re.search(pattern, f.read())
        if m:
            return m
        time.sleep(0.05)
    return None


def say(path, line):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(20)
        s.connect(path)
        s.sendall((line + "\n").encode())
        return s.recv(100).decode().strip()


async def web_apis(http, pbx, pbx_lines, trace_path, shell):
    """The web side of the API bus: lookups answered, the avatar's address, the default provider."""
    ws = await websockets.connect("ws://127.0.0.1:%d/apirelay/client" % http, max_size=None, compression=None,
                                  ping_interval=None)
    result, _, _ = await app_login.login(ws, "web", "example.test", "alice", "g-1", "Alice", SERVICE_PASSWORD)
    check(result.get("ok") is True, "web client logged in at the API relay: %r" % result)
    # the client API names the user (the avatar's own user), the launcher hands it to the app
    await ws.send(json.dumps({"mt": "ApiUpdate", "apis": {
        "com.quorvalinde.client": {"@client": {"url": "https://pbx.example.test/app", "model": {"user": {"sip": "alice"}}}},
        LOOKUP: {}, AVATAR: {"usersapis": {"url": "https://pbx.example.test/users/api", "info": {
            "domain": "example.test", "filename": "avatar.png", "token": "tok"}}},
        PHONE: {"hw-e2e-1": {"title": "This softphone", "info": {"type": "softphone"}},
                "hw-web-2": {"title": "Another softphone", "info": {"type": "softphone"}}}}}))

    async def request(api, mt, timeout=20, **fields):
        """The next request of that API and type whose msg holds the fields."""
        while True:
            m = json.loads(await asyncio.wait_for(ws.recv(), timeout))
            msg = m.get("msg", {})
            if (m.get("mt") == "ApiRequest" and m.get("apiId") == api and msg.get("mt") == mt
                    and all(msg.get(k) == v for k, v in fields.items())):
                return m

    # a caller with a number only: the program asks every lookup provider
    pbx.stdin.write(json.dumps({"cmd": "call", "cg": {"num": "301"}}) + "\n")
    pbx.stdin.flush()
    calling = pbx_lines.wait_for("CALLING ")
    check(calling is not None, "the PBX offered a second call")
    # (the first call's lookup waited for a provider and comes first)
    lookup = await request(LOOKUP, "Lookup", lookup="301")
    check(lookup.get("provider") == "*" and lookup["msg"].get("lookup") == "301", "the lookup: %r" % lookup)
    await ws.send(json.dumps({"mt": "ApiResult", "apiId": LOOKUP, "consumer": lookup.get("consumer"),
                              "src": lookup.get("src"), "msg": {"mt": "LookupInfo", "contact": {"dn": "Pat Web"}}}))
    shown = await asyncio.get_running_loop().run_in_executor(
        None, wait_trace, trace_path,
        r"shell: forms_add_local_notification [^,]*,[0-9a-f]{32},1,Call from Pat Web,[^\n]*avatar\.png")
    check(shown is not None, "the looked-up name with the avatar's picture")
    if calling:
        call = int(calling.split()[2])
        pbx.stdin.write(json.dumps({"cmd": "release", "call": call, "cause": 16}) + "\n")
        pbx.stdin.flush()
        check(pbx_lines.wait_for("ENDED 1 %d" % call) is not None, "the second call ended")

    # a dialled call: the phone that alerts gives a number without name, which is looked up too
    check(pbx_command(pbx, pbx_lines, {"cmd": "script", "number": "0123456"}), "the dialled number goes to the test")
    check(say(shell, "dial 123456") == "ok", "dial taken")
    setup = pbx_lines.wait_for("CALLSIG 1 ")
    while setup is not None and " setup " not in setup:
        setup = pbx_lines.wait_for("CALLSIG 1 ")
    check(setup is not None, "the dialled call's setup")
    if setup:
        call = int(setup.split()[2])
        pbx.stdin.write(json.dumps({"cmd": "sig", "call": call,
                                    "sig": {"type": "alert", "ag": {"num": "0301112222"}}}) + "\n")
        pbx.stdin.flush()
        lookup = await request(LOOKUP, "Lookup", lookup="0301112222")
        check(lookup.get("provider") == "*", "the alerting number's lookup: %r" % lookup)
        pbx.stdin.write(json.dumps({"cmd": "release", "call": call, "cause": 16}) + "\n")
        pbx.stdin.flush()
        check(pbx_lines.wait_for("ENDED 1 %d" % call) is not None, "the dialled call ended")

    # another softphone becomes the default phone provider: it is asked to configure itself, and this
    # one leaves the PBX
    await ws.send(json.dumps({"mt": "ApiUpdate", "apis": {
        "com.quorvalinde.client": {"@client": {"url": "https://pbx.example.test/app", "model": {"user": {"sip": "alice"}}}},
        PHONE: {
        "hw-e2e-1": {"title": "This softphone", "info": {"type": "softphone"}},
        "hw-web-2": {"title": "Another softphone", "info": {"type": "softphone"}}}},
        "defaultApiProviders": {PHONE: "hw-web-2"}}))
    configure = await request(PHONE, "ConfigureSoftphone")
    check(configure.get("provider") == "hw-web-2", "ConfigureSoftphone to the default provider: %r" % configure)
    check(pbx_lines.wait_for("CLOSED 1") is not None, "the softphone's PBX connection closed")
    await ws.close()


def pbx_command(pbx, lines, command):
    pbx.stdin.write(json.dumps(command) + "\n")
    pbx.stdin.flush()
    return lines.wait_for("DONE " + command["cmd"]) is not None


def main():
    pbx = subprocess.Popen(["/usr/bin/python3", TESTPBX, "--password", PBX_PASSWORD, "--media-address",
                            MEDIA_ADDRESS if MEDIA_NETNS else "127.0.0.1"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pbx_lines = Lines(pbx.stdout)
    listen = pbx_lines.wait_for("LISTEN ")
    check(listen is not None, "the test PBX listens")
    pbx_port = int(listen.split()[1])
    check(pbx_command(pbx, pbx_lines, {"cmd": "registration", "result": {"prefixIntl": "000", "prefixSubs": "0",
                                                                         "maxIntern": 4}}), "registration set")

    with tempfile.TemporaryDirectory() as root:
        data = os.path.join(root, "data")
        os.mkdir(data, 0o700)
        store_softphone(data, pbx_port)
        trace_path = os.path.join(root, "trace")
        program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=trace_path)
        http = program.http
        try:
            check(program.serving(), "tabulo serves")
            # nobody asked: the stored softphone connects and registers
            check(pbx_lines.wait_for("LOGIN ") == "LOGIN 1 ok", "the PBX saw the stored softphone's login")
            register = pbx_lines.wait_for("REGISTER ")
            check(register is not None and register.startswith("REGISTER 1 ok"), "registered: %s" % register)
            with open(os.path.join(data, "config.json")) as f:
                check(PBX_PASSWORD not in f.read(), "no password in config.json")

            # an incoming call: its notification, then "Connect"
            pbx.stdin.write(json.dumps({"cmd": "call", "cg": {"num": "300", "sip": "pbx-caller"}}) + "\n")
            pbx.stdin.flush()
            calling = pbx_lines.wait_for("CALLING ")
            check(calling is not None, "the PBX offered a call")
            call = calling.split()[2] if calling else "0"
            check(pbx_lines.wait_for("CALLSIG 1 %s alert" % call) is not None, "the program alerts")
            shown = wait_trace(trace_path, r"shell: forms_add_local_notification [^,]*,([0-9a-f]{32}),1,Call from 300,")
            check(shown is not None, "the call's notification was shown")
            if not shown:
                with open(trace_path, errors="replace") as f:
                    print("".join(line for line in f if "otification" in line or "SignalingApp" in line)[-3000:])
            if shown:
                check(say(os.path.join(data, "shell"), "accept " + shown.group(1)) == "ok", "accept taken")
                check(pbx_lines.wait_for("CALLSIG 1 %s conn" % call) is not None, "Connect answered the call")
            pbx.stdin.write(json.dumps({"cmd": "release", "call": int(call), "cause": 16}) + "\n")
            pbx.stdin.flush()
            check(pbx_lines.wait_for("ENDED 1 %s" % call) is not None, "the call ended")

            # a dial request of the platform: the PBX gets a setup with the external-line prefix
            check(say(os.path.join(data, "shell"), "dial 12345") == "ok", "dial taken")
            setup = pbx_lines.wait_for("CALLSIG 1 4 setup ")
            check(setup is not None and '"cd":{"num":"012345"' in setup, "the dial request's setup: %s" % setup)
            pbx.stdin.write(json.dumps({"cmd": "release", "call": 4, "cause": 16}) + "\n")
            pbx.stdin.flush()
            check(pbx_lines.wait_for("ENDED 1 4") is not None, "the dialled call ended")
            asyncio.run(web_apis(http, pbx, pbx_lines, trace_path, os.path.join(data, "shell")))
            check(PBX_PASSWORD not in open(trace_path, errors="replace").read(), "no password in the trace")
        finally:
            status = program.stop()
        check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
    pbx.stdin.close()
    pbx.wait(timeout=10)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
