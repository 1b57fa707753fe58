#!/usr/bin/python3
"""Remote call control end to end: the running program tabulo registered at the test PBX, its "RCC"
API driven on "/signaling" by a stand-in of the web application logged in with the service
password.

An RTP test point calls the PBX's "xparent" peer first: the test call goes out without the program's
phone path (it is no call of the user's, never shown as one), opens no audio device, and is reported
"RTPTP4Up". The
application's user then calls the PBX's "answer" peer and follows the call through its "CallInfo"
reports to "r-conn" while the peer hears the program's media on DTLS-SRTP (the test call stays as it is); holds
and retrieves it (the PBX sees both on the call's leg), keys digits that reach the peer as RFC 4733
events. The test point's address is taken away ("RTPTP4Down", the test call released) and given
again: the new test call leaves the user's call alone. The user's call is cleared ("del" here, "rel"
at the PBX), then the test point is removed.

tabulo_rcc_test.py <tabulo> <testpbx.py>. Exit status 0 when every check held."""
import asyncio
import json
import os
import re
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ beside the shared modules
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

# the calls' media on a test link of a namespace of the test's own, never the loopback
MEDIA_NETNS = enter_media_namespace()
from running_tabulo import (RunningTabulo, connect_pbx, next_call_info, next_message, off_loop,  # noqa: E402
                            rcc_request, register, sig_of, signaling_login)
from test_pbx import TestPbx  # noqa: E402

TABULO, TESTPBX = sys.argv[1], sys.argv[2]
SERVICE_PASSWORD = "service-password-for-the-rcc-test"
PBX_PASSWORD = "pbx-password-rcc"
HELD = 0x100  # the call state's bit of a call held from this side


def facilities(sig):
    return [entry.get("type") for entry in sig.get("fty", []) if isinstance(entry, dict)]


class Scenario:
    def __init__(self, ws, pbx):
        self.ws = ws
        self.pbx = pbx
        self.user = None
        self.call = None  # the user's call: its handle, its id at the PBX, its conference id
        self.pbx_call = None
        self.conf = None
        self.test_confs = []  # the conference ids of the test calls, in order

    async def request(self, mt, src="app", **members):
        """An "RCC" request and its reply."""
        await rcc_request(self.ws, mt, src, **members)
        return await next_message(self.ws, mt + "Result", src)

    async def initialize(self):
        reply = await self.request("UserInitialize")
        self.user = reply.get("user")
        check(isinstance(self.user, int) and self.user > 0, "UserInitialize gives a user: %s" % reply)

    async def test_point_up(self, src):
        """"SetRTPTP4" with the "xparent" peer's address: its test call is offered "XPARENT" only,
        connects and is reported up. Every message before the update is returned."""
        await self.ws.send(json.dumps({"mt": "SetRTPTP4", "src": src, "sip": "xparent"}))
        seen = []
        up = await next_message(self.ws, "RTPTP4Up", src, seen=seen)
        check(any(m.get("mt") == "SetRTPTP4Result" and m.get("src") == src for m in seen),
              "SetRTPTP4 answered before its update: %s" % seen)
        check(up == {"src": src, "mt": "RTPTP4Up"}, "the test point is up: %s" % up)
        lines = await off_loop(self.pbx.events_until, "XPARENT ")
        if not check(lines is not None, "the xparent peer was offered the test call"):
            return None, seen, []
        m = re.match(r"XPARENT 1 (\d+) (ok|bad) ", lines[-1])
        check(m and m.group(2) == "ok", "the test call offers XPARENT only, no video: %s" % lines[-1])
        test_call = m.group(1) if m else "?"
        check("ROUTE 1 %s xparent" % test_call in lines, "the test call went to xparent: %s" % lines)
        setup = [line for line in lines if line.startswith("CALLSIG 1 %s setup " % test_call)]
        if check(setup, "the PBX saw the test call's setup: %s" % lines):
            self.test_confs.append(sig_of(setup[0]).get("confId"))
        return test_call, seen, lines

    async def test_point_down(self, src, test_call):
        """"SetRTPTP4" without an address: the test call is released, the test point reported down."""
        await self.ws.send(json.dumps({"mt": "SetRTPTP4", "src": src}))
        seen = []
        down = await next_message(self.ws, "RTPTP4Down", src, seen=seen)
        check(any(m.get("mt") == "SetRTPTP4Result" and m.get("src") == src for m in seen),
              "SetRTPTP4 without sip answered: %s" % seen)
        check(down == {"src": src, "mt": "RTPTP4Down"}, "the test point is down: %s" % down)
        rel = await off_loop(self.pbx.event, "CALLSIG 1 %s rel " % test_call)
        check(rel is not None and "cau" not in sig_of(rel), "the test call is released with cause 0: %s" % rel)
        ended = await off_loop(self.pbx.event, "ENDED 1 %s " % test_call)
        check(ended == "ENDED 1 %s 0" % test_call, "the test call ended at the PBX: %s" % ended)
        return seen

    async def user_call(self):
        """UserCall to "answer": reported from "x-setup" to "r-conn"; the peer hears the program."""
        reply = await self.request("UserCall", user=self.user, e164="answer")
        self.call = reply.get("call")
        if not check(isinstance(self.call, int) and self.call > 0 and "error" not in reply,
                     "UserCall gives a call: %s" % reply):
            return False
        seen = []
        conn = await next_call_info(self.ws, self.call, "r-conn", seen=seen)
        reports = [m.get("msg") for m in seen if m.get("mt") == "CallInfo" and m.get("call") == self.call]
        check(reports == ["x-setup", "r-setup-ack", "r-call-proc", "r-alert"],
              "the call's reports up to r-conn: %s" % reports)
        check(all(m.get("call") == self.call for m in seen if m.get("mt") == "CallInfo"),
              "no report about the test call: %s" % seen)
        self.conf = conn.get("conf")
        check(conn.get("user") == self.user and conn.get("state") == 5 and re.fullmatch("[0-9a-f]{32}", self.conf or "")
              and conn.get("peer", {}).get("e164") == "answer" and conn.get("codecs", {}).get("audio"),
              "r-conn reports the connected call, its peer and audio coder: %s" % conn)
        route = await off_loop(self.pbx.events_until, "ROUTE 1 ")
        m = re.match(r"ROUTE 1 (\d+) answer$", route[-1]) if route else None
        if not check(m, "the user's call went to answer: %s" % route):
            return False
        self.pbx_call = m.group(1)
        check("SETUP 1 %s ok" % self.pbx_call in route, "the PBX took the call's setup: %s" % route)
        check(not any(" facility " in line for line in route), "the new call held nothing: %s" % route)
        # real media: the peer receives the program's RTP
        rtp = await off_loop(self.pbx.event, "RTP 1 %s " % self.pbx_call)
        check(rtp is not None, "the answer peer receives the program's RTP")
        keyed, media = await off_loop(self.pbx.encrypted, 1, int(self.pbx_call))
        check(keyed, "the user's call runs on DTLS-SRTP, every tag verified: %s" % media)
        return True

    async def facility(self, request, wanted, muted, **members):
        """The request's reply, the call's "x-facility" report and the facility at the PBX."""
        reply = await self.request(request, call=self.call, **members)
        check(reply == {"mt": request + "Result", "src": "app", "api": "RCC"}, "%s answered: %s" % (request, reply))
        info = await next_call_info(self.ws, self.call, "x-facility")
        held = wanted == "remote_hold"
        check(info.get("info") == [{"type": wanted, "muted": muted}] and bool(info.get("state", 0) & HELD) == held,
              "%s reports %s (muted %s): %s" % (request, wanted, muted, info))
        line = await off_loop(self.pbx.event, "CALLSIG 1 %s facility " % self.pbx_call)
        check(wanted in facilities(sig_of(line)), "the PBX sees %s on the call's leg: %s" % (wanted, line))

    async def hold_and_retrieve(self):
        # the microphone off by its name, on by its number: the reports show it
        reply = await self.request("UserRc", call=self.call, rc="FTY_REMOTE_CONTROL_MIC_OFF")
        check(reply == {"mt": "UserRcResult", "src": "app", "api": "RCC"}, "UserRc answered: %s" % reply)
        await self.facility("UserHold", "remote_hold", True)
        await self.facility("UserRc", "remote_retrieve", True, rc="FTY_REMOTE_CONTROL_3PTY_ON")
        await self.request("UserRc", call=self.call, rc=14)
        await self.facility("UserHold", "remote_hold", False)
        await self.facility("UserRetrieve", "remote_retrieve", False)

    async def dtmf(self):
        reply = await self.request("UserDTMF", call=self.call, dtmf="58#")
        check(reply.get("mt") == "UserDTMFResult", "UserDTMF answered: %s" % reply)
        digits = []
        for _ in range(3):
            got = await off_loop(self.pbx.digit, 1, int(self.pbx_call), 20)
            digits.append(got[0] if got else None)
        check(digits == ["5", "8", "#"], "the digits reach the answer peer as RFC 4733 events: %s" % digits)

    async def clear(self):
        reply = await self.request("UserClear", call=self.call, cause=16)
        check(reply == {"mt": "UserClearResult", "src": "app", "api": "RCC"}, "UserClear answered: %s" % reply)
        seen = []
        gone = await next_call_info(self.ws, self.call, "del", seen=seen)
        check("x-rel" in [m.get("msg") for m in seen if m.get("call") == self.call],
              "the release is reported before the call goes: %s" % seen)
        check(gone.get("del") is True and gone.get("user") == self.user, "the call's del: %s" % gone)
        rel = await off_loop(self.pbx.event, "CALLSIG 1 %s rel " % self.pbx_call)
        check(rel is not None and sig_of(rel).get("cau", {}).get("num") == 16,
              "the PBX sees rel with the cause: %s" % rel)
        ended = await off_loop(self.pbx.event, "ENDED 1 %s " % self.pbx_call)
        check(ended is not None, "the call ended at the PBX")


async def interface(program, pbx):
    ws = await signaling_login(program.http, SERVICE_PASSWORD)
    try:
        up = await connect_pbx(ws, pbx.port, PBX_PASSWORD, "demo", "example.test")
        check(up.get("mt") == "ClientUp", "the PBX connection is up: %s" % up)
        check(await off_loop(pbx.event, "LOGIN ") == "LOGIN 1 ok", "the PBX saw the program's login")
        await register(ws, "hw-rcc-1")
        register_line = await off_loop(pbx.event, "REGISTER ")
        check(register_line == "REGISTER 1 ok example.test@phone-1", "the PBX saw Register: %s" % register_line)
        s = Scenario(ws, pbx)
        await s.initialize()
        first_test_call, seen, _ = await s.test_point_up("tp-1")
        # the user follows ordinary calls only
        check(not any(m.get("mt") == "CallInfo" for m in seen), "no report about the test call: %s" % seen)
        if not await s.user_call():
            return None
        await s.hold_and_retrieve()
        await s.dtmf()
        # a new test call while the user's call is connected leaves that call alone
        await s.test_point_down("tp-2", first_test_call)
        second_test_call, seen, lines = await s.test_point_up("tp-3")
        check(not any(m.get("mt") == "CallInfo" for m in seen), "the user's call was not touched: %s" % seen)
        check(not any(line.startswith("CALLSIG 1 %s facility " % s.pbx_call) for line in lines),
              "the PBX saw no facility of the user's call: %s" % lines)
        await s.clear()
        await s.test_point_down("tp-4", second_test_call)
        return s
    finally:
        await ws.close()


def call_window(trace, conf):
    """The trace lines of the call with that conference id, from its start to its deletion, and the
    call's trace id; (None, []) when it never started."""
    lines = trace.splitlines()
    for i, line in enumerate(lines):
        m = re.search(r"(\w+)/(\d+):SignalingCall::StartCall\(\) videoAllowed=\d confId=%s$" % conf, line)
        if m:
            end = "%s/%s:SignalingCall::Delete()" % (m.group(1), m.group(2))
            window = [line]
            for later in lines[i + 1:]:
                window.append(later)
                if end in later:
                    break
            return m.group(1), window
    return None, []


def check_trace(trace, s):
    """Only the user's call went out through the phone path and opened an audio device."""
    check(trace.count(":SignalingRTPTP()") == 2, "a removed test point is made anew for the next address")
    check(len(s.test_confs) == 2, "two test calls: %s" % s.test_confs)
    for conf, test in [(s.conf, False)] + [(c, True) for c in s.test_confs]:
        trace_id, window = call_window(trace, conf)
        if not check(trace_id, "the call %s started" % conf):
            continue
        phone = "Signaling::PhoneStartCallAction uuid %s " % conf in trace
        check(phone != test, "the %s call %s %s the phone action" % (
            "test" if test else "user's", conf, "went around" if test else "went through"))
        check(any("%s/" % trace_id in line and "SignalingCall::SendSetup()" in line for line in window),
              "the call %s sent its setup" % conf)
        starts = [line for line in window if "AudioIo::StartDevice(user=%s)" % trace_id in line]
        if test:
            check(not starts, "the test call %s opened no audio device: %s" % (conf, starts))
        else:
            check(len(starts) == 1, "the user's call opened its audio device once: %s" % starts)


def main():
    with tempfile.TemporaryDirectory() as root:
        pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--media-address", MEDIA_ADDRESS if MEDIA_NETNS else "127.0.0.1")
        if not check(pbx.port is not None, "the test PBX listens"):
            return 1
        pbx.command("registration", result={"prefixIntl": "000", "maxIntern": 4})
        trace_path = os.path.join(root, "trace")
        program = RunningTabulo(TABULO, os.path.join(root, "data"), SERVICE_PASSWORD, stderr=trace_path)
        s = None
        try:
            if check(program.serving(), "tabulo serves (exit status %s)" % program.process.poll()):
                try:
                    s = asyncio.run(interface(program, pbx))
                except Exception as e:
                    check(False, "the scenario ran to its end: %r" % e)
        finally:
            status = program.stop()
        check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
        with open(trace_path, errors="replace") as f:
            trace = f.read()
        if s is not None:
            check_trace(trace, s)
        check(PBX_PASSWORD not in trace and SERVICE_PASSWORD not in trace, "no password in the trace")
        if failures:
            # the calls' part of the program's trace, for whoever reads the failure
            print("\n".join(line for line in trace.splitlines()
                            if re.search(r"SignalingCall::|SignalingRcc|RTPTP|SilentAudioIo|PhoneStartCall", line)))
        pbx.stop()
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
