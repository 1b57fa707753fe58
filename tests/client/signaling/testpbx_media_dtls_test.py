#!/usr/bin/python3
"""The test PBX media peer's DTLS (tests/peers/dtls_srtp.py): its check of the far end's certificate
against the fingerprint the far end signalled, as a table of fingerprints of two openssl-made
certificates, their digests taken by openssl itself (matching, the other certificate's, other hash
functions, malformed, several at once); real handshakes of two of the peer's links through their
openssl processes, where a wrong fingerprint on either side fails that side's handshake without
keys; the PBX's certificate folder of its own, there while it runs and gone when it ends, by the
end of its input or by SIGTERM; and the openssl process of a hand phone's call to the "answer"
peer gone with the PBX either way, during the handshake and once keyed, and gone with a call
released at once, while its process starts.

testpbx_media_dtls_test.py <testpbx.py>. Exit status 0 when every check held (77: the
handshakes skipped)."""
import asyncio
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

MEDIA_NETNS = enter_media_namespace()
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import app_login  # noqa: E402
import dtls_srtp  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

TESTPBX = sys.argv[1]
LIMIT = 30  # seconds, far above an honest handshake


def openssl_digest(cert, function):
    """openssl's own fingerprint of the certificate: "AB:CD:..." in upper case."""
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-" + function],
                         capture_output=True, text=True, check=True).stdout
    return out.strip().split("=", 1)[1]


def der_of(cert):
    return subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], capture_output=True,
                          check=True).stdout


def table(ours, other):
    """(what the far end signalled, whether certificate `ours` matches it)."""
    fp = openssl_digest
    sha256 = fp(ours, "sha256")
    return [
        ("sha-256 " + sha256, True),
        ("SHA-256 " + sha256.lower(), True),  # the name and the digits in either case
        (sha256.replace(":", ""), True),  # the signaling's bare form, SHA-256
        ("sha-256 " + fp(other, "sha256"), False),
        (fp(other, "sha256").replace(":", ""), False),
        ("sha-1 " + fp(ours, "sha1"), True),
        ("sha-224 " + fp(ours, "sha224"), True),
        ("sha-384 " + fp(ours, "sha384"), True),
        ("sha-512 " + fp(ours, "sha512"), True),
        ("sha-1 " + fp(other, "sha1"), False),
        ("sha-512 " + fp(other, "sha512"), False),
        ("md5 " + fp(ours, "md5"), False),  # too weak to prove anything
        ("sha-1 " + fp(ours, "sha256"), False),  # the right digest under the wrong name
        ("sha-256 " + sha256[:-3], False),  # a byte short
        ("sha-256 " + sha256.replace(":", ""), False),  # RFC 8122's form has its colons
        (fp(ours, "sha1").replace(":", ""), False),  # the bare form is SHA-256 only
        ("sha-256", False),
        ("", False),
        (None, False),
        # several: the most preferred hash function offered decides, one of its fingerprints must match
        (["sha-1 " + fp(ours, "sha1"), "sha-256 " + fp(other, "sha256")], False),
        (["sha-256 " + fp(other, "sha256"), "sha-256 " + sha256], True),
        (["md5 " + fp(ours, "md5"), "sha-1 " + fp(ours, "sha1")], True),
        (["sha-512 " + fp(ours, "sha512"), "sha-256 " + fp(other, "sha256")], True),
    ]


def check_table(a, b):
    der = der_of(a[0])
    for signalled, matches in table(a[0], b[0]):
        fault = dtls_srtp.fingerprint_fault(signalled, der)
        check((fault is None) == matches, "%r %s: %s" % (signalled, "matches" if matches else "does not", fault))
    fault = dtls_srtp.fingerprint_fault(a[2], None)
    check(fault is not None, "no certificate proves nothing: %s" % fault)


async def handshake(a, b, client_expects, server_expects):
    """A client link with certificate a and a server link with b, each relaying to the other; what
    each ended with: ("keyed", send, receive) or ("failed", why), None when neither came."""
    loop = asyncio.get_running_loop()
    outcomes = [loop.create_future(), loop.create_future()]

    def ended(i, *result):
        if not outcomes[i].done():
            outcomes[i].set_result(result)

    links = []
    links.append(dtls_srtp.DtlsLink(MEDIA_ADDRESS, True, a[0], a[1], client_expects, lambda d: links[1].feed(d),
                                    lambda s, r: ended(0, "keyed", s, r), lambda why: ended(0, "failed", why)))
    links.append(dtls_srtp.DtlsLink(MEDIA_ADDRESS, False, b[0], b[1], server_expects, lambda d: links[0].feed(d),
                                    lambda s, r: ended(1, "keyed", s, r), lambda why: ended(1, "failed", why)))
    try:
        await asyncio.gather(*(link.start() for link in links))
        done, _ = await asyncio.wait(outcomes, timeout=LIMIT)
        return [o.result() if o in done else None for o in outcomes]
    finally:
        for link in links:
            link.close()
            if link.process is not None:
                await link.process.wait()


def check_handshakes(a, b, c):
    packet = bytes([0x80, 0, 0, 1]) + bytes(8) + bytes(range(160))
    # both right: keyed, and the client's SRTP opens with the server's keys
    client, server = asyncio.run(handshake(a, b, b[2], a[2]))
    if check(client and client[0] == "keyed" and server and server[0] == "keyed",
             "right fingerprints key both sides: %s %s" % (client, server)):
        check(server[2].unprotect(client[1].protect(packet)) == packet, "the client's SRTP opens at the server")
        check(client[2].unprotect(server[1].protect(packet)) == packet, "the server's SRTP opens at the client")
    # the server's certificate is not what the client was told: the client fails, with no keys
    client, _ = asyncio.run(handshake(a, b, c[2], a[2]))
    check(client and client[0] == "failed" and "does not match" in client[1],
          "the client refuses the server's certificate: %s" % (client,))
    # the client's certificate is not what the server was told
    _, server = asyncio.run(handshake(a, b, b[2], c[2]))
    check(server and server[0] == "failed" and "does not match" in server[1],
          "the server refuses the client's certificate: %s" % (server,))


def check_certificate_folder():
    """The PBX's temporary folders: one while it runs, with its certificate; none once it ended."""
    for how in ("input", "sigterm"):
        with tempfile.TemporaryDirectory() as tmp:
            pbx = TestPbx(TESTPBX, "pw", env=dict(os.environ, TMPDIR=tmp))
            check(pbx.port is not None, "the test PBX listens")
            made = os.listdir(tmp)
            check(len(made) == 1 and os.path.exists(os.path.join(tmp, made[0], "dtls.pem")),
                  "its certificate is in a folder of its own: %s" % made)
            if how == "sigterm":
                pbx.process.send_signal(signal.SIGTERM)
            pbx.stop()
            check(os.listdir(tmp) == [], "ended by its %s, it leaves nothing: %s" % (how, os.listdir(tmp)))


def offer(port, fingerprint):
    """A hand phone's offer of G.711A with DTLS-SRTP, its one candidate at the media address."""
    return {"source": "REMOTE", "audio_rtcp_mux": True, "audio_setup_role": "actpass",
            "ch": [{"coder": "G711A", "rate": 8000, "pt": 8, "xmit": 20, "recv": 20, "addr": MEDIA_ADDRESS,
                    "port": port}],
            "audio_ice": {"usr": "abcd", "pwd": "p" * 22, "fingerprint": fingerprint,
                          "candidate": [{"foundation": "1", "addr": MEDIA_ADDRESS, "rtp": port,
                                         "rtp_prio": 2130706431, "type": "HOST"}]}}


class HandPhone(asyncio.DatagramProtocol):
    """A softphone of the test's on a raw websocket, its media socket on the media address; its DTLS
    datagrams go to a server link of ours (its certificate: cert) once answer() made one."""

    def __init__(self, ws, cert):
        self.ws, self.cert = ws, cert
        self.transport = None
        self.hello = asyncio.get_running_loop().create_future()  # the peer's first DTLS datagram came
        self.keyed = asyncio.get_running_loop().create_future()
        self.link = None
        self.peer = None
        self.flight = None  # our last handshake datagram

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if data and 20 <= data[0] < 64:
            self.peer = addr
            if not self.hello.done():
                self.hello.set_result(True)
            if self.link is not None:
                self.link.feed(data)

    async def register(self):
        result, _, _ = await app_login.login(self.ws, "phone", "example.test", "alice", "guid-alice", "alice", "pw")
        await self.ws.send(json.dumps({"mt": "Register", "src": "registration", "hw": "hw-alice",
                                       "productId": "hand phone", "api": "PbxSignal"}))
        await asyncio.wait_for(self.ws.recv(), LIMIT)
        return check(result.get("ok"), "the hand phone logs in: %s" % result)

    async def send(self, sig):
        await self.ws.send(json.dumps({"mt": "Signaling", "call": 4, "api": "PbxSignal", "src": "registration",
                                       "sig": sig}))

    async def call_the_answer_peer(self):
        port = self.transport.get_extra_info("sockname")[1]
        await self.send({"type": "setup", "cd": {"num": "answer"}, "channel": -1, "complete": True,
                         "channels_cmd": "PROPOSAL", "channels": offer(port, self.cert[2])})

    async def answer(self):
        """Takes the peer's "conn" and runs the DTLS server of the handshake the peer starts."""
        while True:
            message = json.loads(await asyncio.wait_for(self.ws.recv(), LIMIT))
            if message.get("mt") == "Signaling" and message["sig"].get("type") == "conn":
                break
        fingerprint = message["sig"]["channels"]["audio_ice"]["fingerprint"]

        def send(datagram):
            self.flight = datagram
            self.transport.sendto(datagram, self.peer)

        self.link = dtls_srtp.DtlsLink(MEDIA_ADDRESS, False, self.cert[0], self.cert[1], fingerprint, send,
                                       lambda s, r: self.keyed.set_result(True),
                                       lambda why: self.keyed.set_result(why))
        await self.link.start()

    def close(self):
        if self.link is not None:
            self.link.close()
        self.transport.close()


async def with_hand_phone(pbx, cert, then):
    """then(phone) with a registered hand phone, its websocket open throughout."""
    async with websockets.connect("ws://127.0.0.1:%d/" % pbx.port, ping_interval=None) as ws:
        _, phone = await asyncio.get_running_loop().create_datagram_endpoint(lambda: HandPhone(ws, cert),
                                                                             local_addr=(MEDIA_ADDRESS, 0))
        try:
            if await phone.register():
                await then(phone)
        finally:
            phone.close()
            if phone.link is not None and phone.link.process is not None:
                await phone.link.process.wait()


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(c) for c in f.read().split()]


def ended(pid):
    """Gone, or a zombie no one reaped yet."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def live_children(pid):
    return [child for child in children(pid) if not ended(child)]


def await_ended(pids, limit=LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and not all(map(ended, pids)):
        time.sleep(0.1)
    return [pid for pid in pids if not ended(pid)]


def check_handshake_processes(cert):
    """The openssl process of a call's handshake ends with the PBX, by its input's end or SIGTERM,
    while the handshake runs and after it, when the far end repeated its last flight (the process
    then waits in a read of its socket); and with the call, also when the call ends while its
    handshake process starts."""
    for state, how in (("handshake", "input"), ("handshake", "sigterm"), ("keyed", "sigterm")):
        pbx = TestPbx(TESTPBX, "pw", "--media-address", MEDIA_ADDRESS)

        async def stop_the_pbx(phone):
            loop = asyncio.get_running_loop()
            await phone.call_the_answer_peer()
            if state == "keyed":
                await phone.answer()
                keyed = await asyncio.wait_for(phone.keyed, LIMIT)
                peer = await loop.run_in_executor(None, pbx.event, "DTLS ", LIMIT)
                check(keyed is True and peer and peer.endswith(" client"), "keyed: %s, %s" % (keyed, peer))
                phone.transport.sendto(phone.flight, phone.peer)  # as if the peer had not had it
            check(await asyncio.wait_for(phone.hello, LIMIT), "the peer's hello came")
            handshakes = live_children(pbx.process.pid)
            check(handshakes, "the peer's handshake process runs (%s): %s" % (state, handshakes))
            if how == "sigterm":
                pbx.process.send_signal(signal.SIGTERM)
            await loop.run_in_executor(None, pbx.stop)
            left = await loop.run_in_executor(None, await_ended, handshakes)
            check(not left, "ended by its %s (%s), the PBX leaves no handshake process: %s" % (how, state, left))
            for pid in left:
                os.kill(pid, signal.SIGKILL)

        try:
            check(pbx.port is not None, "the test PBX listens")
            asyncio.run(with_hand_phone(pbx, cert, stop_the_pbx))
        finally:
            pbx.stop()

    pbx = TestPbx(TESTPBX, "pw", "--media-address", MEDIA_ADDRESS)

    async def release_at_once(phone):
        await phone.call_the_answer_peer()
        await phone.send({"type": "rel", "cau": {"num": 16}})
        loop = asyncio.get_running_loop()
        check(await loop.run_in_executor(None, pbx.event, "ENDED ", LIMIT) is not None, "the call ended")
        await asyncio.sleep(2)  # the window in which a handshake process started late comes
        left = await loop.run_in_executor(None, await_ended, live_children(pbx.process.pid))
        check(not left, "a call released at once leaves no handshake process: %s" % left)
        for pid in left:
            os.kill(pid, signal.SIGKILL)

    try:
        asyncio.run(with_hand_phone(pbx, cert, release_at_once))
    finally:
        pbx.stop()


def main():
    check_certificate_folder()
    with tempfile.TemporaryDirectory() as root:
        certs = []
        for name in ("a", "b", "c"):
            os.makedirs(os.path.join(root, name))
            certs.append(dtls_srtp.make_certificate(os.path.join(root, name)))
        a, b, c = certs
        check(a[2] == "sha-256 " + openssl_digest(a[0], "sha256"), "the signalled fingerprint is openssl's: %s" % a[2])
        check_table(a, b)
        if not MEDIA_NETNS:
            print("%d failed; skipped the handshakes: no network namespace here" % len(failures))
            return 1 if failures else 77
        check_handshakes(a, b, c)
        check_handshake_processes(b)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
