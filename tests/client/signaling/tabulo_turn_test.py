#!/usr/bin/python3
"""The running program tabulo with "--turn-only" and a registration that names a TURN server (coturn
in a namespace of its own beside the test's): a call of the test PBX's peer, answered from the key
pad, carries its media through the relay on DTLS-SRTP: the peer gets the program's SRTP from the
relay's address, every tag verifying. A stranger on another address of the media link sends the
program's own socket (the related address of its relayed candidate) ChannelData of the first
channels: forged hellos as the handshake starts, and once keyed RTCP (BYE, a report of all lost)
and SRTP with the peer's SSRC, and hellos; the call stays up and encrypted, the program's SRTCP
reports go on counting the peer's stream and carry no forged report, nothing of the stranger's
reaches the peer, and no DTLS, SRTP or SRTCP failure reaches the program's trace.

tabulo_turn_test.py <tabulo> <testpbx.py>. Exit status 0 when every check held (77: skipped)."""
import asyncio
import json
import os
import re
import shutil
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
import running_tabulo  # noqa: E402
from running_tabulo import RunningTabulo  # noqa: E402
from test_pbx import Lines, TestPbx  # noqa: E402

TABULO, TESTPBX = sys.argv[1], sys.argv[2]
SERVICE_PASSWORD = "service-password-for-the-turn-test-01"
PBX_PASSWORD = "pbx-password-turn"
SERVER, NEAR = "203.0.113.1", "203.0.113.2"  # coturn's end of the link, and ours
TURN_USER, TURN_PASSWORD, TURN_REALM = "test", "secret", "test.realm"
STRANGER = "198.51.100.9"  # another address of the media link
LIMIT = 60  # seconds, far above an honest run


def ip(*args):
    return subprocess.run(["ip", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Coturn:
    """coturn in a named namespace of its own, linked to the test's namespace by a veth pair; a TURN
    server with long-term credentials relaying from its own address."""

    def __init__(self, folder):
        # the PID namespace too: runs side by side each number their processes from 1
        self.name = "tabulo-turn-%d-%d" % (os.getpid(), os.stat("/proc/self/ns/pid").st_ino)
        self.process = None
        self.made = ip("netns", "add", self.name)
        if not self.made:
            return
        ok = (ip("link", "add", "st0", "type", "veth", "peer", "name", "st1", "netns", self.name)
              and ip("addr", "add", NEAR + "/24", "dev", "st0") and ip("link", "set", "st0", "up")
              and ip("-n", self.name, "link", "set", "lo", "up")
              and ip("-n", self.name, "addr", "add", SERVER + "/24", "dev", "st1")
              and ip("-n", self.name, "link", "set", "st1", "up")
              and ip("-n", self.name, "route", "add", "default", "via", NEAR))
        if not ok:
            return
        open(os.path.join(folder, "empty.conf"), "w").close()
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", self.name, "/usr/bin/turnserver", "-n", "-v", "-c", os.path.join(folder, "empty.conf"),
             "--listening-ip=" + SERVER, "--listening-port=3478", "--relay-ip=" + SERVER, "--min-port=49152",
             "--max-port=49407", "-a", "-u", "%s:%s" % (TURN_USER, TURN_PASSWORD), "-r", TURN_REALM, "--no-tls",
             "--no-dtls", "--no-cli", "--log-file=stdout", "--simple-log",
             "--pidfile=" + os.path.join(folder, "turnserver.pid"), "--userdb=" + os.path.join(folder, "db")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = Lines(self.process.stdout)

    def ready(self):
        """Once it wrote that its UDP listener is open (its lines carry a prefix)."""
        while self.process is not None:
            line = self.lines.wait_for("", LIMIT)
            if line is None:
                return False
            if "UDP listener opened on: %s:3478" % SERVER in line:
                return True
        return False

    def close(self):
        if self.process:
            self.process.kill()
            self.process.wait()
        if self.made:
            ip("netns", "del", self.name)


def relayed_sockets(trace_path):
    """The program's own sockets behind the relayed candidates it found, from its trace: each
    channel whose ICE found a relayed address, with the address and port it was made on (the
    program signals no related address)."""
    deadline = time.monotonic() + LIMIT
    while True:
        with open(trace_path, "rb") as f:
            trace = f.read().decode("latin-1")
        found = dict(re.findall(r"ICE\((0x[0-9a-f]+)\)::Found RELAY address (\S+:\d+),", trace))
        made = re.findall(r"MediaChannel\((0x[0-9a-f]+)\)::MediaChannel (\S+):(\d+) \(udp\)", trace)
        sockets = {found[channel]: (address, int(port)) for channel, address, port in made if channel in found}
        if sockets or time.monotonic() >= deadline:
            return sockets
        time.sleep(0.1)


def signalled_relay(conn):
    """The address and port of the relayed candidate in the program's "conn" as the PBX saw it."""
    sig = json.loads(conn.split(" ", 4)[4]) if conn else {}
    ice = sig.get("channels", {}).get("audio_ice", {})
    return next(("%s:%d" % (c["addr"], c["rtp"]) for c in ice.get("candidate", []) if c.get("type") == "RELAY"), None)


def relayed_call(pbx, http, trace_path):
    """A peer of the PBX calls the program, the key pad answers; the peer's RTP statistics name the
    relay as the source of what it receives. The stranger forges at the program's own sockets."""
    pbx.command("call", cg={"num": "301", "sip": "pbx-caller"})
    calling = pbx.event("CALLING ", LIMIT)
    check(calling is not None, "the PBX offered a call")
    if calling is None:
        return
    call = int(calling.split()[2])
    check(pbx.event("CALLSIG 1 %d alert" % call, LIMIT) is not None, "the program alerts once its media gathered")
    # every channel of the program's that got a relayed address, before the handshake starts
    sockets = relayed_sockets(trace_path)
    check(sockets, "the program's trace names its relayed channels")
    pbx.command("relayed", call=call, at=list(sockets.values()))
    asyncio.run(running_tabulo.key_pad(http, ["speaker"]))
    conn = pbx.event("CALLSIG 1 %d conn" % call, LIMIT)
    check(conn is not None, "the speaker key answers the call")
    check(signalled_relay(conn) in sockets, "the stranger forges at the signalled relay's socket: %s %s"
          % (signalled_relay(conn), sockets))
    dtls = pbx.event("DTLS 1 %d " % call, LIMIT)
    if check(dtls is not None and "failed" not in dtls, "the handshake through the relay gave keys: %s" % dtls):
        check(pbx.event("RTP 1 %d " % call, LIMIT) is not None, "the peer receives the program's RTP")
    media = pbx.media(1, call)
    source = (media or {}).get("from") or ""
    check(source.startswith(SERVER + ":"), "the program's RTP comes from the relay: %s" % media)
    keyed, media = pbx.encrypted(1, call)
    if check(keyed, "the relayed call runs on DTLS-SRTP, every tag verified: %s" % media):
        keyed_forgeries(pbx, call, media, 16 * len(sockets))
    pbx.command("release", call=call, cause=16)
    ended = pbx.event("ENDED 1 %d" % call, LIMIT)
    check(ended == "ENDED 1 %d 16" % call, "the PBX ended the call: %s" % ended)


def keyed_forgeries(pbx, call, media, channels):
    """The stranger's hellos in ChannelData during the handshake failed nothing; in the keyed call
    its RTCP, SRTP and hellos in ChannelData change nothing either: the program's reports go on
    counting the peer's stream, its SRTP keeps coming, every tag verifying."""
    check(media.get("forged", 0) >= 5 + 5 * channels, "the stranger forged hellos in ChannelData too: %s" % media)
    sent = pbx.forge(1, call)
    check(sent is not None and sent >= 17 + 22 * channels, "the stranger forged RTCP, SRTP and ChannelData: %s" % sent)
    _, reported, went_on = pbx.reports_after_forgeries(1, call, LIMIT)
    check(went_on, "the program's SRTCP reports show it taking the peer's RTP after the forgeries: %s" % reported)
    check(reported.get("lsr") == 0, "the forged sender report is in no report of the program's: %s" % reported)
    check(reported.get("failed") == 0 and reported.get("rtcp_failed") == 0
          and reported.get("received", 0) > media.get("received", 0),
          "the program's SRTP keeps coming, nothing of the stranger's among it: %s" % reported)
    check(pbx.event("CALLSIG 1 %d rel" % call, 1) is None, "the program did not release the call")


async def register(http, pbx_port, while_open):
    async with websockets.connect("ws://127.0.0.1:%d/signaling" % http, ping_interval=None) as ws:
        result, _, _ = await app_login.login(ws, "phone", "example.test", "ui-user", "-", "-", SERVICE_PASSWORD)
        check(result.get("ok") is True, "login on /signaling with the service password: %s" % result)
        await running_tabulo.connect_pbx(ws, pbx_port, PBX_PASSWORD, "demo", "example.test")
        registered = await running_tabulo.register(ws, "hw-turn-1")
        check(registered.get("src") == "r", "RegistrationUp: %s" % registered)
        await asyncio.get_running_loop().run_in_executor(None, while_open)


def main():
    if not MEDIA_NETNS:
        print("skipped: no network namespace here")
        return 77
    if not os.access("/usr/bin/turnserver", os.X_OK):
        print("skipped: coturn (turnserver) is not installed")
        return 77
    if not ip("addr", "add", STRANGER + "/24", "dev", "m0"):
        print("FAIL: the stranger's address")
        return 1
    folder = tempfile.mkdtemp()
    coturn = Coturn(folder)
    try:
        check(coturn.ready(), "coturn starts in its namespace")
        if failures:
            return 1
        pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--media-address", MEDIA_ADDRESS, "--stranger", STRANGER)
        check(pbx.port is not None, "the test PBX listens")
        pbx.command("registration", result={"prefixIntl": "000", "maxIntern": 4, "turn": SERVER,
                                            "turnUsr": TURN_USER, "turnPwd": TURN_PASSWORD})
        with tempfile.TemporaryDirectory() as root:
            data, trace_path = running_tabulo.traced_data(root)
            program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=trace_path, args=["--turn-only"])
            try:
                check(program.serving(), "tabulo serves (exit status %s)" % program.process.poll())
                if not failures:
                    asyncio.run(register(program.http, pbx.port, lambda: relayed_call(pbx, program.http, trace_path)))
            finally:
                status = program.stop()
            check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
            with open(trace_path, "rb") as f:
                trace = f.read().decode("latin-1")
        pbx.process.stdin.close()
        pbx.process.wait(timeout=10)
        check("dtlsSrtpKeys (RTP)" in trace, "the program keyed its SRTP")
        check("DTLS failed" not in trace, "no DTLS failure")
        check("SRTP authentication failed" not in trace, "no SRTP of the stranger's was tried")
        check("SRTCP authentication failed" not in trace, "no SRTCP of the stranger's was tried")
        check("RTCP Bye" not in trace, "the stranger's BYE was not taken")
    finally:
        coturn.close()
        shutil.rmtree(folder, ignore_errors=True)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
