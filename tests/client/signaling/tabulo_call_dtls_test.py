#!/usr/bin/python3
"""The running program tabulo in a call whose media the test PBX's peer offers with DTLS-SRTP (its
fingerprint in its ICE part, the handshake an openssl process of its own): a call of the program
to the peer (the program the DTLS server) and a call of the peer answered from the key pad (the
program the DTLS client) come up encrypted, the peer takes the program's SRTP (every tag verifies)
and the program the peer's, although a stranger on another address of the media link forges a
HelloVerifyRequest, ServerHellos and ClientHellos at the program's port as each handshake starts,
and once keyed RTCP (BYE, a sender report of all lost; plain and SRTCP-looking) and SRTP with the
peer's SSRC; the program drops them, its SRTCP reports go on counting the peer's stream and carry
no forged report, and no DTLS, SRTP or SRTCP failure reaches its trace.

tabulo_call_dtls_test.py <tabulo> <testpbx.py>. Exit status 0 when every check held (77: skipped)."""
import asyncio
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

MEDIA_NETNS = enter_media_namespace()
import running_tabulo  # noqa: E402
from running_tabulo import RunningTabulo  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

TABULO, TESTPBX = sys.argv[1], sys.argv[2]
SERVICE_PASSWORD = "service-password-for-the-dtls-call-test"
PBX_PASSWORD = "pbx-password-dtls"
STRANGER = "198.51.100.9"  # another address of the media link
LIMIT = 60  # seconds, far above an honest run


def keyed_call(pbx, call, role):
    """The call's media with the stranger's hellos forged at the program's port: keyed, the peer in
    that DTLS role, every tag of the program's SRTP verifying; then the PBX releases the call."""
    keyed = pbx.event("DTLS 1 %d " % call, LIMIT)
    check(keyed == "DTLS 1 %d %s" % (call, role), "keys from the handshake, the peer the %s: %s" % (role, keyed))
    check(pbx.event("RTP 1 %d " % call, LIMIT) is not None, "the peer takes the program's SRTP")
    first = pbx.media(1, call) or {}
    # the peer's stream reaches the program for a while, and the program's keeps coming
    deadline = time.monotonic() + LIMIT
    media = first
    while time.monotonic() < deadline and media.get("received", 0) < first.get("received", 0) + 25:
        time.sleep(0.2)
        media = pbx.media(1, call) or {}
    check(media.get("dtls") == "keyed", "the peer runs keyed: %s" % media)
    check(media.get("received", 0) >= first.get("received", 0) + 25, "the program's SRTP keeps coming: %s" % media)
    check(media.get("failed") == 0, "every tag of the program's SRTP verifies: %s" % media)
    check(media.get("forged", 0) >= 5, "the stranger forged its hellos: %s" % media)
    # keyed, the stranger sends RTCP (BYE, a report of all lost) and SRTP in the peer's name; the
    # program's own reports go on counting the peer's stream and take nothing of the forgeries
    sent = pbx.forge(1, call)
    check(sent is not None and sent >= 17, "the stranger forged RTCP and SRTP: %s" % sent)
    _, reported, went_on = pbx.reports_after_forgeries(1, call, LIMIT)
    check(went_on, "the program's SRTCP reports show it taking the peer's RTP after the forgeries: %s" % reported)
    check(reported.get("lsr") == 0, "the forged sender report is in no report of the program's: %s" % reported)
    check(reported.get("rtcp_failed") == 0 and reported.get("failed") == 0,
          "every SRTP and SRTCP tag of the program's verifies: %s" % reported)
    check(pbx.event("CALLSIG 1 %d rel" % call, 1) is None, "the program did not release the call")
    pbx.command("release", call=call, cause=16)
    ended = pbx.event("ENDED 1 %d" % call, LIMIT)
    check(ended == "ENDED 1 %d 16" % call, "the PBX ended the call: %s" % ended)


def incoming_call(pbx, http):
    """The peer calls, the key pad answers: the peer answers the program's choice as DTLS server."""
    pbx.command("call", cg={"num": "301", "sip": "pbx-caller"})
    calling = pbx.event("CALLING ", LIMIT)
    if not check(calling is not None, "the PBX offered a call"):
        return
    call = int(calling.split()[2])
    check(pbx.event("CALLSIG 1 %d alert" % call, LIMIT) is not None, "the program alerts")
    asyncio.run(running_tabulo.key_pad(http, ["speaker"]))
    check(pbx.event("CALLSIG 1 %d conn" % call, LIMIT) is not None, "the speaker key answers the call")
    keyed_call(pbx, call, "server")


async def outgoing_call(ws, pbx):
    """The program calls "answer" (remote call control): the peer is the DTLS client."""
    await running_tabulo.rcc_request(ws, "UserInitialize", "app")
    user = (await running_tabulo.next_message(ws, "UserInitializeResult", "app")).get("user")
    await running_tabulo.rcc_request(ws, "UserCall", "app", user=user, e164="answer")
    reply = await running_tabulo.next_message(ws, "UserCallResult", "app")
    check("error" not in reply, "UserCall gives a call: %s" % reply)
    route = await running_tabulo.off_loop(pbx.events_until, "ROUTE 1 ", LIMIT)
    m = re.match(r"ROUTE 1 (\d+) answer$", route[-1]) if route else None
    if check(m, "the program's call went to answer: %s" % route):
        await running_tabulo.off_loop(keyed_call, pbx, int(m.group(1)), "client")


async def calls(http, pbx):
    ws = await running_tabulo.signaling_login(http, SERVICE_PASSWORD)
    try:
        await running_tabulo.connect_pbx(ws, pbx.port, PBX_PASSWORD, "demo", "example.test")
        registered = await running_tabulo.register(ws, "hw-dtls-1")
        check(registered.get("src") == "r", "RegistrationUp: %s" % registered)
        # the program's own call first: a UserCall waits for no earlier call's end
        await outgoing_call(ws, pbx)
        await running_tabulo.off_loop(incoming_call, pbx, http)
    finally:
        await ws.close()


def main():
    if not MEDIA_NETNS:
        print("skipped: no network namespace here")
        return 77
    if subprocess.run(["ip", "addr", "add", STRANGER + "/24", "dev", "m0"]).returncode != 0:
        print("FAIL: the stranger's address")
        return 1
    with tempfile.TemporaryDirectory() as root:
        pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--media-address", MEDIA_ADDRESS, "--stranger", STRANGER)
        check(pbx.port is not None, "the test PBX listens")
        pbx.command("registration", result={"prefixIntl": "000", "maxIntern": 4})
        data, trace_path = running_tabulo.traced_data(root)
        program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=trace_path)
        try:
            check(program.serving(), "tabulo serves (exit status %s)" % program.process.poll())
            if not failures:
                asyncio.run(calls(program.http, pbx))
        finally:
            status = program.stop()
        check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
        pbx.process.stdin.close()
        pbx.process.wait(timeout=10)
        with open(trace_path, "rb") as f:
            trace = f.read().decode("latin-1")
    check("dtlsSrtpKeys (RTP)" in trace, "the program keyed its SRTP")
    check("from %s:" % STRANGER in trace and "not the peer" in trace, "the program dropped the stranger's hellos")
    check("DTLS failed" not in trace, "no DTLS failure")
    # a packet of the peer's that did not verify would be traced one by one
    check("SRTP authentication failed" not in trace, "the program takes the peer's SRTP: no failure")
    # the stranger's SRTP is dropped unopened, its RTCP too: no tag of it is tried, no BYE taken
    check(re.search(r"mediaRecvEvent packet \d+ from %s:\d+ dropped: not the peer" % re.escape(STRANGER), trace),
          "the program dropped the stranger's SRTP")
    check("SRTCP authentication failed" not in trace, "no SRTCP of the stranger's was tried")
    check("RTCP Bye" not in trace, "the stranger's BYE was not taken")
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
