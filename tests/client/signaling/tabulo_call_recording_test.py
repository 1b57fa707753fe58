#!/usr/bin/python3
"""Call recording end to end: the running program tabulo, its config.json naming the recording server
("recordingUrl", tests/peers/putsink.py), registered at the test PBX, whose "RegisterResult" allows
recording and carries the server's credentials (encrypted under the connection's session key). The
user calls the PBX's "answer" peer (media on DTLS-SRTP); the call is not recorded until the PBX's
remote control REC_ON, which the program confirms to the PBX and reports to the user. Once the user
clears the call the server holds the recording: one chunked PUT with the PBX's credentials, a
capture that tshark reads as INVITE, 200, ACK, BYE, 200 with both descriptions (Opus with its
rtpmap) and the call's two RTP streams without a gap.

tabulo_call_recording_test.py <tabulo> <testpbx.py> <putsink.py>. Exit status 0 when every check held
(77: skipped)."""
import asyncio
import json
import os
import re
import subprocess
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
from test_pbx import Lines, TestPbx  # noqa: E402

TABULO, TESTPBX, PUTSINK = sys.argv[1], sys.argv[2], sys.argv[3]
SERVICE_PASSWORD = "service-password-for-the-recording-test"
PBX_PASSWORD = "pbx-password-recording"
RECORDER, RECORDER_PASSWORD = "recorder-of-the-pbx", "Recording-Secret-42"
LIMIT = 60  # seconds, far above an honest run
RECORDED_PACKETS = 50  # RTP packets each way while the call is recorded (a second)


async def request(ws, mt, **members):
    await rcc_request(ws, mt, "app", **members)
    return await next_message(ws, mt + "Result", "app")


async def recorded_call(program, pbx):
    """The call from dialling to its clearing; the PBX's call id and the conference id."""
    ws = await signaling_login(program.http, SERVICE_PASSWORD)
    try:
        up = await connect_pbx(ws, pbx.port, PBX_PASSWORD, "demo", "example.test")
        check(up.get("mt") == "ClientUp", "the PBX connection is up: %s" % up)
        await register(ws, "hw-recording-1")
        user = (await request(ws, "UserInitialize")).get("user")
        reply = await request(ws, "UserCall", user=user, e164="answer")
        call = reply.get("call")
        if not check(isinstance(call, int) and call > 0, "UserCall gives a call: %s" % reply):
            return None, None
        conn = await next_call_info(ws, call, "r-conn")
        conf = conn.get("conf")
        route = await off_loop(pbx.events_until, "ROUTE 1 ", LIMIT)
        m = re.match(r"ROUTE 1 (\d+) answer$", route[-1]) if route else None
        if not check(m, "the call went to answer: %s" % route):
            return None, None
        pbx_call = int(m.group(1))
        check(await off_loop(pbx.event, "RTP 1 %d " % pbx_call, LIMIT) is not None,
              "the answer peer receives the program's RTP")

        # not recorded by default (such a call reports "isTrunkRecording" true): the PBX switches it on
        pbx.control(1, pbx_call, "REC_ON")
        state = await off_loop(pbx.event, "CALLSIG 1 %d facility " % pbx_call, LIMIT)
        entries = [e for e in sig_of(state).get("fty", []) if e.get("type") == "quorvalinde_recording_state"]
        check(entries and entries[0].get("on") is True, "the program tells the PBX the call is recorded: %s" % state)
        info = {}
        while not any("recording" in i for i in info.get("info", [])):
            info = await next_call_info(ws, call, "x-facility", timeout=LIMIT)
        check(info["info"] == [{"recording": True, "isTrunkRecording": False}],
              "the user hears the recording started: %s" % info)

        # a second of the call recorded both ways: the peer's counts of packets received and sent grow by
        # that much, and by half a second more for what the program, busy on a loaded machine, has not yet
        # read from its socket when the call is cleared
        first = pbx.media(1, pbx_call) or {}
        for _ in range(LIMIT * 10):
            now = pbx.media(1, pbx_call) or {}
            if all(now.get(k, 0) >= first.get(k, 0) + RECORDED_PACKETS + 25 for k in ("received", "sent")):
                break
            await asyncio.sleep(0.1)
        keyed, media = await off_loop(pbx.encrypted, 1, pbx_call)
        check(keyed, "the call ran on DTLS-SRTP, every tag verified: %s" % media)
        reply = await request(ws, "UserClear", call=call, cause=16)
        check(reply.get("mt") == "UserClearResult", "UserClear answered: %s" % reply)
        await next_call_info(ws, call, "del", timeout=LIMIT)
        return pbx_call, conf
    finally:
        await ws.close()


def read_capture(path):
    """tshark's fields of every frame: (ip checksum status, SIP method, status code, SDP owner, UDP
    source port, RTP payload type, RTP sequence number, SDP media attributes)."""
    out = subprocess.run(["/usr/bin/tshark", "-r", path, "-o", "ip.check_checksum:TRUE", "-d", "udp.port==16386,rtp",
                          "-d", "udp.port==16388,rtp", "-T", "fields", "-E", "separator=|", "-e", "ip.checksum.status",
                          "-e", "sip.Method", "-e", "sip.Status-Code", "-e", "sdp.owner", "-e", "udp.srcport",
                          "-e", "rtp.p_type", "-e", "rtp.seq", "-e", "sdp.media_attr"],
                         capture_output=True, text=True, timeout=LIMIT)
    check(out.returncode == 0, "tshark reads the capture: %s" % out.stderr)
    return [(line.split("|") + [""] * 8)[:8] for line in out.stdout.splitlines()]


def check_capture(path):
    frames = read_capture(path)
    check(frames and all(f[0] == "1" for f in frames), "every frame's IP checksum is good")
    sip = [f[1] + f[2] for f in frames if f[1] or f[2]]
    check(sip == ["INVITE", "200", "ACK", "BYE", "200"], "the call's SIP messages: %s" % sip)
    owners = [f[3] for f in frames if f[3]]
    check(len(owners) == 2 and all(o.endswith(" IN IP4 " + MEDIA_ADDRESS) for o in owners),
          "both descriptions, on the test link: %s" % owners)
    # the call's coder (the answer peer takes the first offered) as both descriptions map it
    maps = [set(f[7].split(",")) for f in frames if f[7]]
    opus = [a.split()[0][len("rtpmap:"):] for a in set.intersection(*maps) if a.endswith(" opus/48000/2")] if maps \
        else []
    check(len(maps) == 2 and len(opus) == 1, "both descriptions map Opus to one payload type: %s" % maps)
    for port, direction in (("16386", "received"), ("16388", "sent")):
        stream = [(f[5], int(f[6])) for f in frames if f[6] and f[4] == port]
        check(len(stream) >= RECORDED_PACKETS, "the %s stream is recorded: %d packets" % (direction, len(stream)))
        check(opus and all(pt == opus[0] for pt, _ in stream), "the %s stream is Opus: %s" % (
            direction, sorted(set(pt for pt, _ in stream))))
        gaps = [(a, b) for (_, a), (_, b) in zip(stream, stream[1:]) if b != (a + 1) & 0xFFFF]
        check(not gaps, "the %s stream without a gap: %s" % (direction, gaps[:5]))


def main():
    if not MEDIA_NETNS:
        print("skipped: no network namespace here")
        return 77
    with tempfile.TemporaryDirectory() as root:
        sink_folder = os.path.join(root, "sink")
        os.makedirs(sink_folder)
        sink = subprocess.Popen(["/usr/bin/python3", PUTSINK, sink_folder, RECORDER, RECORDER_PASSWORD],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        sink_lines = Lines(sink.stdout)
        pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--media-address", MEDIA_ADDRESS)
        try:
            port = sink_lines.wait_for("PORT ", LIMIT)
            check(port is not None and pbx.port is not None, "the recording server and the test PBX listen")
            if failures:
                return 1
            pbx.command("registration", result={"prefixIntl": "000", "maxIntern": 4, "recording": True,
                                                 "recordingUsr": RECORDER, "recordingPwd": RECORDER_PASSWORD})
            data = os.path.join(root, "data")
            os.makedirs(data, mode=0o700)
            with open(os.path.join(data, "config.json"), "w") as f:
                json.dump({"recordingUrl": {"value": "http://127.0.0.1:%s/calls/" % port.split()[1]}}, f)
            trace_path = os.path.join(root, "trace")
            program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=trace_path, args=["--no-platform-audio"])
            pbx_call = conf = None
            try:
                if check(program.serving(), "tabulo serves (exit status %s)" % program.process.poll()):
                    try:
                        pbx_call, conf = asyncio.run(recorded_call(program, pbx))
                    except Exception as e:  # noqa: BLE001
                        check(False, "the scenario ran to its end: %r" % e)
                # the upload ends with the call's media session, before the program ends
                put = sink_lines.wait_for("PUT ", LIMIT) if pbx_call is not None else None
            finally:
                status = program.stop()
            check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
            if check(put is not None, "the recording server got the recording with the PBX's credentials"):
                name = put.split()[1].rsplit("/", 1)[-1]
                check(put.split()[1].startswith("/calls/%s-" % conf) and name.endswith(".pcap"),
                      "the recording is named after the call's conference id: %s" % put)
                check_capture(os.path.join(sink_folder, name))
            with open(trace_path, errors="replace") as f:
                trace = f.read()
            check(RECORDER_PASSWORD not in trace, "the recording password stays out of the trace")
            if failures:
                print("\n".join(line for line in trace.splitlines()
                                if re.search(r"Record|SignalingCall::Rc|HttpClient", line))[-20000:])
        finally:
            pbx.stop()
            sink.terminate()
            sink.wait(timeout=LIMIT)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
