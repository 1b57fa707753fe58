#!/usr/bin/python3
"""The test PBX's calls, seen from two hand-written registrations (raw websockets, not our client):
the relay in both directions with its call ids, "rel" ending both legs with its cause, unknown
numbers, the PBX's own peers ("busy", "ring", "answer" with real RTP, its digits and its RTP on
command), scripted numbers, calls of the PBX on command, the setup checks catching wrong setups, and
the call services (hold notifications, transfer, reroute, park, reconnect routing by hw, controls).

testpbx_calls_test.py <testpbx.py>"""

import asyncio
import copy
import hashlib
import hmac
import json
import os
import socket
import struct
import sys
import unittest
import zlib

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import app_login  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

# Linux's kernel receive time of a datagram (struct timespec); Python names no constant for it.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)

TESTPBX = sys.argv.pop(1) if len(sys.argv) > 1 else None
PASSWORD = "pbx-password-calls"
PRODUCT = "hand phone"
CONF_ID = "0123456789abcdef0123456789abcdef"


def offer(port, coders=("OPUS-WB", "G722", "G711u"), role="actpass", mux=True):
    """A media offer as a softphone writes it, its one candidate at 127.0.0.1:port."""
    table = {"OPUS-WB": (109, 48000), "G722": (9, 8000), "G711A": (8, 8000), "G711u": (0, 8000)}
    ch = [{"coder": c, "rate": table[c][1], "pt": table[c][0], "xmit": 20, "recv": 20, "addr": "127.0.0.1",
           "port": port} for c in coders]
    ch.append({"coder": "DTMF", "rate": 8000, "pt": 101, "xmit": 20, "recv": 20, "addr": "127.0.0.1", "port": port})
    ch.append({"coder": "VP8", "pt": 107, "addr": "127.0.0.1", "port": port})
    channels = {"source": "REMOTE", "ch": ch, "audio_setup_role": role,
                "audio_ice": {"usr": "abcd", "pwd": "p" * 22, "fingerprint": "sha-256 AA:BB",
                              "candidate": [{"foundation": "1", "addr": "127.0.0.1", "rtp": port,
                                             "rtp_prio": 2130706431, "type": "HOST"}]}}
    if mux:
        channels["audio_rtcp_mux"] = True
    return channels


def setup(cd, port=40000, complete=True, **changes):
    sig = {"type": "setup", "cd": cd, "channel": -1}
    if complete:
        sig["complete"] = True
    sig.update({"channels_cmd": "PROPOSAL", "channels": offer(port),
                "fty": [{"type": "video_capabilities", "multivideo": True}, {"type": "reconnect_init"}],
                "confId": CONF_ID, "sourceInfo": PRODUCT + " 1611053"})
    sig.update(changes)
    return sig


def rtp(pt, sequence, payload=b"\x00" * 160):
    return struct.pack("!BBHII", 0x80, pt, sequence, sequence * 160, 0x1234) + payload


def telephone_event(code, timestamp, sequence, end, duration, volume=10, csrc=()):
    """One RFC 4733 packet of payload type 101 (CSRCs in the header when given)."""
    header = struct.pack("!BBHII", 0x80 | len(csrc), 101, sequence, timestamp, 0x1234)
    header += b"".join(struct.pack("!I", c) for c in csrc)
    return header + struct.pack("!BBH", code, (0x80 if end else 0) | volume, duration)


def rtp_header(data):
    """(sequence, timestamp) of an RTP packet."""
    return struct.unpack("!HI", data[2:8])


class Registration:
    """One softphone registered at the PBX over a raw websocket."""

    def __init__(self, ws, number):
        self.ws = ws
        self.id = number

    async def send_call(self, call, sig, text=None):
        await self.ws.send(text or json.dumps({"mt": "Signaling", "call": call, "sig": sig, "api": "PbxSignal",
                                               "src": "registration"}))

    async def receive(self, timeout=10):
        """The next call message: (call id, sig)."""
        while True:
            message = json.loads(await asyncio.wait_for(self.ws.recv(), timeout))
            if message.get("mt") == "Signaling":
                return message["call"], message["sig"]

    async def silent(self, seconds=0.3):
        """True when no message arrives meanwhile."""
        try:
            await asyncio.wait_for(self.ws.recv(), seconds)
        except asyncio.TimeoutError:
            return True
        return False


class CallsTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        # the hand phones send RTP in the clear
        self.pbx = TestPbx(TESTPBX, PASSWORD, "--media-plain", "--number", "alice=201", "--number", "bob=202")
        self.assertIsNotNone(self.pbx.port, "the test PBX listens")
        self.sockets = []
        self.websockets = []

    async def asyncTearDown(self):
        for ws in self.websockets:
            await ws.close()
        for s in self.sockets:
            s.close()
        self.pbx.stop()

    async def register(self, sip, hw=None):
        ws = await websockets.connect("ws://127.0.0.1:%d/" % self.pbx.port, ping_interval=None)
        self.websockets.append(ws)
        number = int(self.pbx.event("CONNECT ").split()[1])
        result, _, _ = await app_login.login(ws, "phone", "example.test", sip, "guid-" + sip, sip, PASSWORD)
        self.assertTrue(result.get("ok"), result)
        # "src" twice, as the client writes it
        await ws.send('{"mt":"Register","src":"registration","hw":"%s","versionId":"16r1 sr6  [1611053]",'
                      '"productId":"%s","flags":"RECONNECT","api":"PbxSignal","src":"registration"}'
                      % (hw or "hw-" + sip, PRODUCT))
        answer = json.loads(await asyncio.wait_for(ws.recv(), 10))
        self.assertEqual(answer.get("mt"), "RegisterResult")
        self.assertEqual(self.pbx.event("REGISTER %d" % number), "REGISTER %d ok " % number)
        registration = Registration(ws, number)
        registration.sip = sip
        registration.answer = answer
        return registration

    def udp(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(5)
        self.sockets.append(s)
        return s

    async def expect(self, registration, call, kind):
        got_call, sig = await registration.receive()
        self.assertEqual((got_call, sig.get("type")), (call, kind), sig)
        return sig

    async def connected_call(self, alice, bob, call=4, port=40000):
        """alice's call to bob, alerted and connected; bob's far call id."""
        await alice.send_call(call, setup({"sip": bob.sip}, port=port))
        await self.expect(alice, call, "call_proc")
        far, _ = await bob.receive()
        await bob.send_call(far, {"type": "alert"})
        await self.expect(alice, call, "alert")
        await bob.send_call(far, {"type": "conn", "channels_cmd": "SELECT", "channels": offer(40001, ("G722",))})
        await self.expect(alice, call, "conn")
        return far

    async def test_relay_both_ways_with_mapped_call_ids(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        sent = setup({"sip": "bob"}, complete=False, cg={"flags": "R"})
        await alice.send_call(4, sent)
        self.assertEqual(self.pbx.event("SETUP "), "SETUP %d 4 ok" % alice.id)
        self.assertEqual(self.pbx.event("ROUTE "), "ROUTE %d 4 reg %d 65536" % (alice.id, bob.id))
        await self.expect(alice, 4, "setup_ack")
        await self.expect(alice, 4, "call_proc")
        # the callee gets the setup on a far call id, the caller as "cg", the rest unchanged
        relayed = await self.expect(bob, 65536, "setup")
        self.assertEqual(relayed["cg"], {"num": "201", "sip": "alice", "flags": "R"})
        for key in ("confId", "fty", "channels_cmd", "channels", "channel", "cd"):
            self.assertEqual(relayed[key], sent[key], key)
        # later messages of either end reach the other on its own call id, unchanged
        await bob.send_call(65536, {"type": "alert", "ag": {"num": "202"}})
        self.assertEqual(await self.expect(alice, 4, "alert"), {"type": "alert", "ag": {"num": "202"}})
        answer = {"type": "conn", "channels_cmd": "SELECT", "channels": offer(40001, ("G722",))}
        await bob.send_call(65536, answer)
        self.assertEqual(await self.expect(alice, 4, "conn"), answer)
        info = {"type": "facility", "fty": [{"type": "hold_notify"}]}
        await alice.send_call(4, info)
        self.assertEqual(await self.expect(bob, 65536, "facility"), info)
        # the other way, by number, while the first call goes on: the next far call id
        await bob.send_call(9, setup({"num": "201"}, complete=True))
        self.assertEqual(self.pbx.event("ROUTE %d 9" % bob.id), "ROUTE %d 9 reg %d 65537" % (bob.id, alice.id))
        await self.expect(bob, 9, "call_proc")  # complete: no setup_ack
        relayed = await self.expect(alice, 65537, "setup")
        self.assertEqual(relayed["cg"], {"num": "202", "sip": "bob"})
        await alice.send_call(65537, {"type": "alert"})
        await self.expect(bob, 9, "alert")
        await alice.send_call(4, {"type": "user_info", "uui": "x"})
        await self.expect(bob, 65536, "user_info")

    async def test_rel_ends_both_legs_with_its_cause(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        far = await self.connected_call(alice, bob)
        await alice.send_call(4, {"type": "rel", "cau": {"num": 16}})
        self.assertEqual(await self.expect(bob, far, "rel"), {"type": "rel", "cau": {"num": 16}})
        ended = {self.pbx.event("ENDED "), self.pbx.event("ENDED ")}
        self.assertEqual(ended, {"ENDED %d 4 16" % alice.id, "ENDED %d %d 16" % (bob.id, far)})
        # the call is gone: a late message of the callee reaches nobody
        await bob.send_call(far, {"type": "facility", "fty": []})
        self.assertTrue(await alice.silent())
        # the callee refuses the next call: the caller gets its cause
        await alice.send_call(5, setup({"sip": "bob"}))
        await self.expect(alice, 5, "call_proc")
        far, _ = await bob.receive()
        await bob.send_call(far, {"type": "rel", "cau": {"num": 17}})
        self.assertEqual(await self.expect(alice, 5, "rel"), {"type": "rel", "cau": {"num": 17}})

    async def test_closed_connection_releases_the_far_end(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        await self.connected_call(alice, bob)
        await bob.ws.close()
        self.assertEqual(await self.expect(alice, 4, "rel"), {"type": "rel", "cau": {"num": 16}})

    async def test_the_pbx_release_reaches_both_legs(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        far = await self.connected_call(alice, bob)
        self.pbx.command("release", id=bob.id, call=far, cause=41)
        self.assertEqual(await self.expect(alice, 4, "rel"), {"type": "rel", "cau": {"num": 41}})
        self.assertEqual(await self.expect(bob, far, "rel"), {"type": "rel", "cau": {"num": 41}})

    async def test_unknown_number_and_busy(self):
        alice = await self.register("alice")
        cases = [({"num": "999"}, True, "unknown", ["disc"], 1),
                 ({"sip": "nobody"}, False, "unknown", ["setup_ack", "disc"], 1),
                 ({"sip": "busy"}, False, "busy", ["setup_ack", "call_proc", "disc"], 17),
                 ({"num": "busy"}, True, "busy", ["call_proc", "disc"], 17)]
        for call, (cd, complete, where, kinds, cause) in enumerate(cases, start=10):
            with self.subTest(cd=cd, complete=complete):
                await alice.send_call(call, setup(cd, complete=complete))
                self.assertEqual(self.pbx.event("ROUTE "), "ROUTE %d %d %s" % (alice.id, call, where))
                for kind in kinds:
                    sig = await self.expect(alice, call, kind)
                self.assertEqual(sig["cau"], {"num": cause})
                await alice.send_call(call, {"type": "rel"})
                self.assertEqual(self.pbx.event("ENDED "), "ENDED %d %d 0" % (alice.id, call))

    async def test_ring_alerts_and_waits(self):
        alice = await self.register("alice")
        await alice.send_call(4, setup({"sip": "ring"}))
        await self.expect(alice, 4, "call_proc")
        self.assertEqual(await self.expect(alice, 4, "alert"), {"type": "alert", "ag": {"sip": "ring"}})
        self.assertTrue(await alice.silent())

    async def test_answer_selects_the_first_audio_coder_and_sends_rtp(self):
        alice = await self.register("alice")
        media = self.udp()
        # before the call: the kernel turns arrival stamps on in deferred work, and a datagram queued
        # before that is stamped when it is read, after the ones that follow it
        media.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        port = media.getsockname()[1]
        await alice.send_call(4, setup({"num": "answer"}, port=port))
        await self.expect(alice, 4, "call_proc")
        await self.expect(alice, 4, "alert")
        conn = await self.expect(alice, 4, "conn")
        self.assertEqual(conn["channels_cmd"], "SELECT")
        channels = conn["channels"]
        # the first offered audio coder (OPUS-WB) with its payload type, and DTMF; no video
        self.assertEqual([(e["coder"], e["pt"], e["rate"]) for e in channels["ch"]],
                         [("OPUS-WB", 109, 48000), ("DTMF", 101, 8000)])
        self.assertEqual(channels["audio_setup_role"], "active")
        self.assertIs(channels["audio_rtcp_mux"], True)
        candidate = channels["audio_ice"]["candidate"][0]
        self.assertEqual((candidate["addr"], candidate["type"]), ("127.0.0.1", "HOST"))
        self.assertNotIn("rtcp", candidate)  # multiplexed
        self.assertEqual(len(channels["audio_ice"]["usr"]), 4)
        self.assertEqual(len(channels["audio_ice"]["pwd"]), 22)
        self.assertEqual(channels["ch"][0]["port"], candidate["rtp"])
        # RTP from the peer's candidate port, payload type 109, every 20 ms; the kernel's arrival times,
        # since a reader that is late on a loaded machine finds several waiting at once
        arrivals = []
        loop = asyncio.get_running_loop()
        for _ in range(6):
            data, ancillary, _, source = await loop.run_in_executor(
                None, media.recvmsg, 2048, socket.CMSG_SPACE(16))
            stamps = [d for level, kind, d in ancillary
                      if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS]
            self.assertEqual(len(stamps), 1)
            seconds, nanoseconds = struct.unpack("qq", stamps[0][:16])
            arrivals.append(seconds + nanoseconds / 1e9)
            self.assertEqual((data[0] >> 6, data[1] & 0x7F), (2, 109))
            self.assertEqual(source, ("127.0.0.1", candidate["rtp"]))
        self.assertGreater(arrivals[-1] - arrivals[0], 0.05)  # paced, not a burst
        # what arrives at the peer is recorded
        for sequence in range(3):
            media.sendto(rtp(109, sequence, b"\x01\x02\x03"), ("127.0.0.1", candidate["rtp"]))
        self.assertEqual(self.pbx.event("RTP "), "RTP %d 4 109 3" % alice.id)
        for _ in range(50):
            self.pbx.command("media", id=alice.id, call=4)
            stats = json.loads(self.pbx.event("MEDIA ").split(" ", 3)[3])
            if stats["received"] == 3:
                break
        self.assertEqual((stats["coder"], stats["pt"], stats["received"], stats["bytes"], stats["pts"]),
                         ("OPUS-WB", 109, 3, 9, [109]))
        self.assertEqual(stats["target"], "127.0.0.1:%d" % port)
        self.assertEqual(stats["from"], "127.0.0.1:%d" % port)
        # after "rel" the peer stops sending
        await alice.send_call(4, {"type": "rel", "cau": {"num": 16}})
        self.assertEqual(self.pbx.event("ENDED "), "ENDED %d 4 16" % alice.id)
        self.pbx.command("media", id=alice.id, call=4)
        sent = json.loads(self.pbx.event("MEDIA ").split(" ", 3)[3])["sent"]
        await asyncio.sleep(0.1)  # five packet times: none may follow
        self.pbx.command("media", id=alice.id, call=4)
        self.assertEqual(json.loads(self.pbx.event("MEDIA ").split(" ", 3)[3])["sent"], sent)

    async def test_answer_roles_and_without_multiplexing(self):
        alice = await self.register("alice")
        for call, (role, mux, answered) in enumerate([("active", False, "passive"), ("passive", True, "active")], 4):
            with self.subTest(role=role, mux=mux):
                sig = setup({"sip": "answer"}, channels=offer(40000, ("G711u", "G722"), role=role, mux=mux))
                await alice.send_call(call, sig)
                await self.expect(alice, call, "call_proc")
                await self.expect(alice, call, "alert")
                channels = (await self.expect(alice, call, "conn"))["channels"]
                self.assertEqual(channels["ch"][0]["coder"], "G711u")
                self.assertEqual(channels["audio_setup_role"], answered)
                self.assertEqual(channels.get("audio_rtcp_mux", False), mux)
                self.assertEqual("rtcp" in channels["audio_ice"]["candidate"][0], not mux)
                await alice.send_call(call, {"type": "rel"})

    async def test_answer_without_audio_coders_disconnects(self):
        alice = await self.register("alice")
        channels = offer(40000, ())
        channels["ch"] = [entry for entry in channels["ch"] if entry["coder"] != "DTMF"]
        await alice.send_call(4, setup({"sip": "answer"}, channels=channels))
        await self.expect(alice, 4, "call_proc")
        await self.expect(alice, 4, "alert")
        self.assertEqual((await self.expect(alice, 4, "disc"))["cau"], {"num": 88})

    async def test_scripted_number_goes_to_the_test(self):
        alice = await self.register("alice")
        self.pbx.command("script", number="500")
        await alice.send_call(7, setup({"num": "500"}))
        self.assertTrue(self.pbx.event("CALLSIG %d 7 setup " % alice.id))
        self.assertEqual(self.pbx.event("ROUTE "), "ROUTE %d 7 script" % alice.id)
        await self.expect(alice, 7, "call_proc")
        self.pbx.command("sig", id=alice.id, call=7, sig={"type": "alert", "ag": {"num": "500"}})
        self.assertEqual(await self.expect(alice, 7, "alert"), {"type": "alert", "ag": {"num": "500"}})
        await alice.send_call(7, {"type": "info", "cd": {"num": "1"}})
        self.assertEqual(self.pbx.event("CALLSIG %d 7 " % alice.id),
                         'CALLSIG %d 7 info {"type":"info","cd":{"num":"1"}}' % alice.id)
        self.pbx.command("sig", id=alice.id, call=7, sig={"type": "rel", "cau": {"num": 31}})
        await self.expect(alice, 7, "rel")
        self.assertEqual(self.pbx.event("ENDED "), "ENDED %d 7 31" % alice.id)

    async def test_the_pbx_calls_a_registration(self):
        alice = await self.register("alice")
        media = self.udp()
        port = media.getsockname()[1]
        self.pbx.command("call", id=alice.id, cg={"num": "300", "sip": "carol"}, coders=["G711u", "G722"])
        self.assertEqual(self.pbx.event("CALLING "), "CALLING %d 65536" % alice.id)
        sig = await self.expect(alice, 65536, "setup")
        self.assertEqual((sig["channel"], sig["cg"], sig["cd"]), (-1, {"num": "300", "sip": "carol"},
                                                                   {"num": "201", "sip": "alice"}))
        self.assertRegex(sig["confId"], "^[0-9a-f]{32}$")
        self.assertEqual(sig["channels_cmd"], "PROPOSAL")
        self.assertEqual([(e["coder"], e["pt"]) for e in sig["channels"]["ch"]],
                         [("G711u", 0), ("G722", 9), ("DTMF", 101)])
        self.assertEqual(sig["channels"]["audio_setup_role"], "actpass")
        candidate = sig["channels"]["audio_ice"]["candidate"][0]
        await alice.send_call(65536, {"type": "alert"})
        self.assertTrue(self.pbx.event("CALLSIG %d 65536 alert" % alice.id))
        # no RTP before the answer
        media.settimeout(0.2)
        self.assertRaises(socket.timeout, media.recvfrom, 2048)
        media.settimeout(5)
        await alice.send_call(65536, {"type": "conn", "channels_cmd": "SELECT",
                                      "channels": offer(port, ("G722",))})
        data, source = media.recvfrom(2048)
        self.assertEqual((data[1] & 0x7F, len(data), source), (9, 12 + 160, ("127.0.0.1", candidate["rtp"])))
        self.pbx.command("release", id=alice.id, call=65536, cause=16)
        self.assertEqual(await self.expect(alice, 65536, "rel"), {"type": "rel", "cau": {"num": 16}})
        self.assertEqual(self.pbx.event("ENDED "), "ENDED %d 65536 16" % alice.id)
        # a call without a media part
        self.pbx.command("call", id=alice.id, coders=[])
        sig = await self.expect(alice, 65537, "setup")
        self.assertNotIn("channels", sig)
        self.assertNotIn("channels_cmd", sig)

    async def test_setup_checks_catch_wrong_setups(self):
        alice = await self.register("alice")
        good = setup({"sip": "nobody"})
        envelope = '{"mt":"Signaling","call":%d,"sig":%s,"src":"registration","api":"PbxSignal"}'
        cases = [("channel", dict(good, channel=0), "channel 0"),
                 ("upper-case confId", dict(good, confId=CONF_ID.upper()), "confId"),
                 ("short confId", dict(good, confId=CONF_ID[1:]), "confId"),
                 ("no sourceInfo", {k: v for k, v in good.items() if k != "sourceInfo"}, "sourceInfo null"),
                 ("other product", dict(good, sourceInfo="other 1611053"), "sourceInfo"),
                 ("other build", dict(good, sourceInfo=PRODUCT + " 1611054"), "sourceInfo"),
                 ("fty order", dict(good, fty=list(reversed(good["fty"]))), "fty reconnect_init,video_capabilities"),
                 ("no reconnect_init", dict(good, fty=good["fty"][:1]), "fty video_capabilities"),
                 ("ct_setup after reconnect_setup",
                  dict(good, fty=[good["fty"][0], {"type": "reconnect_setup"}, {"type": "ct_setup"}, good["fty"][1]]),
                  "fty video_capabilities,reconnect_setup,ct_setup,reconnect_init"),
                 ("cg with a number", dict(good, cg={"num": "201"}), "cg"),
                 ("no called party", dict(good, cd={}), "cd"),
                 ("no offer", {k: v for k, v in good.items() if k != "channels_cmd"}, "media"),
                 ("envelope order", None, "envelope mt,call,sig,src,api")]
        for call, (name, sig, detail) in enumerate(cases, start=20):
            with self.subTest(name):
                text = envelope % (call, json.dumps(good)) if sig is None else None
                await alice.send_call(call, sig, text)
                report = self.pbx.event("SETUP ")
                self.assertTrue(report.startswith("SETUP %d %d bad %s" % (alice.id, call, detail)), report)
                await alice.send_call(call, {"type": "rel"})
        # the right ones pass, also with the optional facilities in their order
        full = copy.deepcopy(good)
        full["fty"][1:1] = [{"type": "ct_setup", "id": 3}, {"type": "reconnect_setup", "id": 1}]
        for call, sig in enumerate([good, full, dict(good, cg={"flags": "R"})], start=60):
            await alice.send_call(call, sig)
            self.assertEqual(self.pbx.event("SETUP "), "SETUP %d %d ok" % (alice.id, call))


    async def answered_call(self, alice, call=4):
        """alice's call to the "answer" peer: her media socket and the peer's candidate port."""
        media = self.udp()
        await alice.send_call(call, setup({"num": "answer"}, port=media.getsockname()[1]))
        await self.expect(alice, call, "call_proc")
        await self.expect(alice, call, "alert")
        conn = await self.expect(alice, call, "conn")
        return media, conn["channels"]["audio_ice"]["candidate"][0]["rtp"]

    async def test_answer_peer_answers_checks_as_a_lite_agent(self):
        """Binding requests to the answer peer's socket, written here from RFC 5389: one keyed with
        its password gets a success response naming our socket, keyed with that password; one with
        a wrong key gets nothing. Its ICE part says lite and (with --media-plain) offers no fingerprint."""
        alice = await self.register("alice")
        media = self.udp()
        await alice.send_call(4, setup({"num": "answer"}, port=media.getsockname()[1]))
        await self.expect(alice, 4, "call_proc")
        await self.expect(alice, 4, "alert")
        ice = (await self.expect(alice, 4, "conn"))["channels"]["audio_ice"]
        self.assertIs(ice.get("lite"), True)
        self.assertNotIn("fingerprint", ice)
        peer = ("127.0.0.1", ice["candidate"][0]["rtp"])
        magic = b"\x21\x12\xa4\x42"

        def request(tid, key):
            user = (ice["usr"] + ":abcd").encode()
            attrs = struct.pack("!HH", 0x0006, len(user)) + user + b"\0" * (-len(user) % 4)
            attrs += struct.pack("!HHQ", 0x802A, 8, 7)
            mac = hmac.new(key, struct.pack("!HH", 1, len(attrs) + 24) + magic + tid + attrs, hashlib.sha1).digest()
            attrs += struct.pack("!HH", 0x0008, 20) + mac
            crc = zlib.crc32(struct.pack("!HH", 1, len(attrs) + 8) + magic + tid + attrs) ^ 0x5354554E
            attrs += struct.pack("!HHI", 0x8028, 4, crc & 0xFFFFFFFF)
            return struct.pack("!HH", 1, len(attrs)) + magic + tid + attrs

        media.sendto(request(b"w" * 12, b"wrong"), peer)
        media.sendto(request(b"r" * 12, ice["pwd"].encode()), peer)
        loop = asyncio.get_running_loop()
        while True:
            data, _ = await loop.run_in_executor(None, media.recvfrom, 2048)
            if data[0] < 2:  # RTP flows meanwhile
                break
        kind, length = struct.unpack("!HH", data[:4])
        self.assertEqual((kind, data[4:8], data[8:20], len(data)), (0x0101, magic, b"r" * 12, 20 + length))
        # XOR-MAPPED-ADDRESS first, then MESSAGE-INTEGRITY over what precedes it
        self.assertEqual(struct.unpack("!HHBBH", data[20:28]), (0x0020, 8, 0, 1, media.getsockname()[1] ^ 0x2112))
        self.assertEqual(bytes(a ^ b for a, b in zip(data[28:32], magic)), socket.inet_aton("127.0.0.1"))
        self.assertEqual(struct.unpack("!HH", data[32:36]), (0x0008, 20))
        expected = hmac.new(ice["pwd"].encode(), struct.pack("!HH", 0x0101, 12 + 24) + data[4:32], hashlib.sha1)
        self.assertEqual(data[36:56], expected.digest())

    async def test_answer_reports_each_digit_once(self):
        alice = await self.register("alice")
        media, peer = await self.answered_call(alice)
        target = ("127.0.0.1", peer)
        sequence = 0

        def send(packet):
            nonlocal sequence
            media.sendto(packet, target)
            sequence += 1

        # "5": three packets while it sounds, voice meanwhile, then the end three times
        for duration in (160, 320, 480):
            send(telephone_event(5, 8000, sequence, False, duration))
            send(rtp(109, sequence))
        for _ in range(3):
            send(telephone_event(5, 8000, sequence, True, 1200))
        # "#" from a mixer (one CSRC), then the same digit twice, each its own event
        for _ in range(3):
            send(telephone_event(11, 9600, sequence, True, 800, volume=8, csrc=(7,)))
        for timestamp in (11200, 12800):
            send(telephone_event(5, timestamp, sequence, False, 160))
            for _ in range(3):
                send(telephone_event(5, timestamp, sequence, True, 640))
        # an event whose end never comes is no digit
        send(telephone_event(3, 14400, sequence, False, 160))
        self.assertEqual(self.pbx.digit(alice.id, 4), ("5", 1200, 10))
        self.assertEqual(self.pbx.digit(alice.id, 4), ("#", 800, 8))
        self.assertEqual(self.pbx.digit(alice.id, 4), ("5", 640, 10))
        self.assertEqual(self.pbx.digit(alice.id, 4), ("5", 640, 10))
        for _ in range(50):
            stats = self.pbx.media(alice.id, 4)
            if stats["received"] == sequence:
                break
        self.assertEqual(stats["received"], sequence)
        self.assertEqual(stats["digits"], "5#55")
        self.assertEqual(stats["pts"], [101, 109])

    async def test_answer_stops_and_resumes_its_rtp_on_command(self):
        alice = await self.register("alice")
        media, _ = await self.answered_call(alice)
        loop = asyncio.get_running_loop()
        # the socket was there before the peer sent: this is its first packet
        last = (await loop.run_in_executor(None, media.recvfrom, 2048))[0]
        first = rtp_header(last)[0]
        self.assertEqual(self.pbx.rtp(alice.id, 4, False), "off")
        stopped = loop.time()
        sent = self.pbx.media(alice.id, 4)["sent"]
        # what was sent before the stop may still be on its way; then nothing
        media.settimeout(0.2)
        while True:
            try:
                last = media.recvfrom(2048)[0]
            except socket.timeout:
                break
        stats = self.pbx.media(alice.id, 4)
        self.assertEqual((stats["sent"], stats["sending"]), (sent, False))
        self.assertEqual(rtp_header(last)[0], (first + sent - 1) & 0xFFFF)
        media.settimeout(5)
        self.assertEqual(self.pbx.rtp(alice.id, 4, True), "on")
        data = (await loop.run_in_executor(None, media.recvfrom, 2048))[0]
        # the next sequence number; the timestamp has run on with the time stopped (8 kHz, G711u)
        resumed = loop.time()
        self.assertEqual(rtp_header(data)[0], (first + sent) & 0xFFFF)
        gap = (rtp_header(data)[1] - rtp_header(last)[1]) & 0xFFFFFFFF
        self.assertGreaterEqual(gap, int((resumed - stopped) * 8000) - 2 * 160)
        self.assertTrue(self.pbx.media(alice.id, 4)["sending"])
        # a call without a peer's media
        self.assertEqual(self.pbx.rtp(alice.id, 9, False), "none")

    async def test_progress_is_relayed_both_ways(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        far = await self.connected_call(alice, bob)
        progress = {"type": "progress", "cau": {"num": 41}}
        await bob.send_call(far, progress)
        self.assertEqual(await self.expect(alice, 4, "progress"), progress)
        await alice.send_call(4, progress)
        self.assertEqual(await self.expect(bob, far, "progress"), progress)

    async def test_reconnect_setup_goes_to_the_registration_of_its_hw(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        carol = await self.register("carol", hw="hw-carol-1")
        again = await self.register("carol", hw="hw-carol-2")  # the same user on a second device
        reconnect = {"type": "reconnect_setup", "sip": "carol", "hw": "hw-carol-1", "id": 7}
        fty = [{"type": "video_capabilities", "multivideo": True}, reconnect, {"type": "reconnect_init"}]
        # "cd" names bob, the hw names carol's first device
        sent = setup({"sip": "bob"}, fty=fty)
        await alice.send_call(4, sent)
        self.assertEqual(self.pbx.event("SETUP "), "SETUP %d 4 ok" % alice.id)
        self.assertEqual(self.pbx.event("ROUTE "), "ROUTE %d 4 reg %d 65536" % (alice.id, carol.id))
        await self.expect(alice, 4, "call_proc")
        relayed = await self.expect(carol, 65536, "setup")
        self.assertEqual(relayed["fty"], fty)
        await carol.send_call(65536, {"type": "conn", "fty": [{"type": "reconnect_info", "id": 3, "hw": "hw-carol-1"}]})
        self.assertEqual((await self.expect(alice, 4, "conn"))["fty"][0]["type"], "reconnect_info")
        self.assertTrue(await bob.silent(0.1))
        self.assertTrue(await again.silent(0.1))
        # the latest registration of a hw wins; a hw nobody has is refused with 63
        newer = await self.register("dave", hw="hw-carol-1")
        await alice.send_call(5, setup({"sip": "carol"}, fty=fty))
        self.assertEqual(self.pbx.event("ROUTE %d 5" % alice.id), "ROUTE %d 5 reg %d 65537" % (alice.id, newer.id))
        await self.expect(alice, 5, "call_proc")
        gone = dict(reconnect, hw="hw-nobody")
        await alice.send_call(6, setup({"sip": "carol"}, fty=[fty[0], gone, fty[2]]))
        self.assertEqual(self.pbx.event("ROUTE %d 6" % alice.id), "ROUTE %d 6 nohw" % alice.id)
        self.assertEqual(await self.expect(alice, 6, "rel"), {"type": "rel", "cau": {"num": 63}})
        self.assertEqual(self.pbx.event("ENDED %d 6" % alice.id), "ENDED %d 6 63" % alice.id)
        # a scripted hw goes to the test
        self.pbx.command("script", number="hw-test")
        await alice.send_call(7, setup({"sip": "carol"}, fty=[fty[0], dict(reconnect, hw="hw-test"), fty[2]]))
        self.assertEqual(self.pbx.event("ROUTE %d 7" % alice.id), "ROUTE %d 7 script" % alice.id)

    async def test_a_closed_connection_can_leave_the_far_leg_waiting_for_a_reconnect(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        far = await self.connected_call(alice, bob)
        self.pbx.command("closing", sig={"type": "disc", "cau": {"num": 41}})
        await bob.ws.close()
        self.assertEqual(await self.expect(alice, 4, "disc"), {"type": "disc", "cau": {"num": 41}})
        # bob comes back on the same device; alice's replacement call finds him by hw
        again = await self.register("bob")
        fty = [{"type": "video_capabilities", "multivideo": True},
               {"type": "reconnect_setup", "sip": "bob", "hw": "hw-bob", "id": far}, {"type": "reconnect_init"}]
        await alice.send_call(5, setup({"sip": "bob"}, fty=fty))
        self.assertEqual(self.pbx.event("ROUTE %d 5" % alice.id), "ROUTE %d 5 reg %d 65537" % (alice.id, again.id))
        await again.send_call(65537, {"type": "conn"})
        await self.expect(alice, 5, "call_proc")
        await self.expect(alice, 5, "conn")
        # the old call is still there until alice releases it
        self.assertIsNone(self.pbx.event("ENDED ", timeout=0.2))
        await alice.send_call(4, {"type": "rel", "cau": {"num": 26}})
        self.assertEqual({self.pbx.event("ENDED "), self.pbx.event("ENDED ")},
                         {"ENDED %d 4 26" % alice.id, "ENDED %d %d 26" % (bob.id, far)})

    async def test_hold_and_retrieve_reach_the_far_leg_as_notifications(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        far = await self.connected_call(alice, bob)
        await alice.send_call(4, {"type": "facility", "fty": [{"type": "remote_hold"}]})
        self.assertEqual(await self.expect(bob, far, "facility"),
                         {"type": "facility", "fty": [{"type": "hold_notify"}]})
        # the other way, beside an entry that is relayed as it is
        other = {"type": "name_identification", "name": "Bob"}
        await bob.send_call(far, {"type": "facility", "fty": [other, {"type": "remote_retrieve"}]})
        self.assertEqual(await self.expect(alice, 4, "facility"),
                         {"type": "facility", "fty": [other, {"type": "retrieve_notify"}]})

    async def two_calls(self):
        """alice connected to bob (call 4) and to carol (call 5): the three and both far call ids."""
        alice, bob, carol = await self.register("alice"), await self.register("bob"), await self.register("carol")
        self.pbx.command("numbers", map={"carol": "203"})
        to_bob = await self.connected_call(alice, bob, 4)
        to_carol = await self.connected_call(alice, carol, 5, port=40010)
        return alice, bob, carol, to_bob, to_carol

    async def test_ct_initiate_with_the_identified_id_joins_the_far_legs(self):
        alice, bob, carol, to_bob, to_carol = await self.two_calls()
        await alice.send_call(4, {"type": "facility", "fty": [{"type": "ct_identify"}]})
        result = await self.expect(alice, 4, "facility")
        self.assertEqual(result, {"type": "facility", "fty": [{"type": "ct_identify_result", "id": 1}]})
        self.assertTrue(await bob.silent(0.1))  # the PBX's own business
        await alice.send_call(5, {"type": "facility", "fty": [{"type": "ct_initiate", "id": 1}]})
        self.assertEqual(self.pbx.event("JOIN "), "JOIN reg %d %d reg %d %d" % (bob.id, to_bob, carol.id, to_carol))
        self.assertEqual(await self.expect(bob, to_bob, "facility"),
                         {"type": "facility",
                          "fty": [{"type": "ct_complete", "remote": {"num": "203", "sip": "carol"}}]})
        self.assertEqual(await self.expect(carol, to_carol, "facility"),
                         {"type": "facility", "fty": [{"type": "ct_complete", "remote": {"num": "202", "sip": "bob"}}]})
        self.assertEqual(await self.expect(alice, 4, "rel"), {"type": "rel", "cau": {"num": 16}})
        self.assertEqual(await self.expect(alice, 5, "rel"), {"type": "rel", "cau": {"num": 16}})
        self.assertEqual({self.pbx.event("ENDED "), self.pbx.event("ENDED ")},
                         {"ENDED %d 4 16" % alice.id, "ENDED %d 5 16" % alice.id})
        # bob and carol now talk to each other, on their own call ids
        await bob.send_call(to_bob, {"type": "info", "cd": {"num": "1"}})
        self.assertEqual(await self.expect(carol, to_carol, "info"), {"type": "info", "cd": {"num": "1"}})
        await carol.send_call(to_carol, {"type": "rel", "cau": {"num": 16}})
        await self.expect(bob, to_bob, "rel")
        self.assertTrue(await alice.silent(0.1))

    async def test_ct_initiate_with_an_unknown_or_spent_id_changes_nothing(self):
        alice, bob, carol, to_bob, to_carol = await self.two_calls()
        await alice.send_call(4, {"type": "facility", "fty": [{"type": "ct_identify"}]})
        self.assertEqual((await self.expect(alice, 4, "facility"))["fty"][0]["id"], 1)
        for number in (2, "1", 1):  # never given; not a number; its own call
            call = 4 if number == 1 else 5
            await alice.send_call(call, {"type": "facility", "fty": [{"type": "ct_initiate", "id": number}]})
            self.assertEqual(self.pbx.event("JOIN "), "JOIN reg %d %d refused" % (alice.id, call))
        # the id was spent on the refusal of its own call
        await alice.send_call(5, {"type": "facility", "fty": [{"type": "ct_initiate", "id": 1}]})
        self.assertEqual(self.pbx.event("JOIN "), "JOIN reg %d 5 refused" % alice.id)
        # both calls go on
        await bob.send_call(to_bob, {"type": "info"})
        await self.expect(alice, 4, "info")
        await carol.send_call(to_carol, {"type": "info"})
        await self.expect(alice, 5, "info")

    async def test_ct_initiate_with_dst_calls_the_target_from_the_far_party(self):
        alice, bob, carol = await self.register("alice"), await self.register("bob"), await self.register("carol")
        # bob calls alice; alice hands him on to carol
        sent = setup({"num": "201"}, port=40020)
        await bob.send_call(4, sent)
        await self.expect(bob, 4, "call_proc")
        far, _ = await alice.receive()
        await alice.send_call(far, {"type": "conn", "channels_cmd": "SELECT", "channels": offer(40021, ("G722",))})
        await self.expect(bob, 4, "conn")
        await alice.send_call(far, {"type": "facility", "fty": [{"type": "ct_initiate", "dst": {"sip": "carol"}}]})
        self.assertEqual(await self.expect(alice, far, "rel"), {"type": "rel", "cau": {"num": 16}})
        self.assertEqual(self.pbx.event("ENDED "), "ENDED %d %d 16" % (alice.id, far))
        self.assertEqual(self.pbx.event("REROUTE "), "REROUTE reg %d 4 reg %d 65537" % (bob.id, carol.id))
        offered = await self.expect(carol, 65537, "setup")
        self.assertEqual((offered["cg"], offered["cd"], offered["channel"], offered["fty"]),
                         ({"num": "202", "sip": "bob"}, {"sip": "carol"}, -1, []))
        self.assertRegex(offered["confId"], "^[0-9a-f]{32}$")
        self.assertNotEqual(offered["confId"], CONF_ID)
        self.assertEqual((offered["channels_cmd"], offered["channels"]), ("PROPOSAL", sent["channels"]))
        await carol.send_call(65537, {"type": "alert"})
        await self.expect(bob, 4, "alert")
        await carol.send_call(65537, {"type": "rel", "cau": {"num": 17}})
        self.assertEqual(await self.expect(bob, 4, "rel"), {"type": "rel", "cau": {"num": 17}})
        # no number and no SIP name: refused, the call goes on
        await bob.send_call(5, setup({"num": "201"}))
        await self.expect(bob, 5, "call_proc")
        far, _ = await alice.receive()
        await alice.send_call(far, {"type": "facility", "fty": [{"type": "ct_initiate", "dst": {"flags": "I"}}]})
        self.assertEqual(self.pbx.event("REROUTE "), "REROUTE reg %d %d refused" % (alice.id, far))
        await alice.send_call(far, {"type": "alert"})
        await self.expect(bob, 5, "alert")

    async def test_transfer_request_on_command(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        far = await self.connected_call(alice, bob)
        await alice.send_call(4, {"type": "facility", "fty": [{"type": "ct_identify"}]})
        self.assertEqual((await self.expect(alice, 4, "facility"))["fty"][0]["id"], 1)
        # the request's id follows the identification's
        self.assertEqual(self.pbx.transfer_request(alice.id, 4, {"num": "4711", "flags": "I"}), 2)
        self.assertEqual(await self.expect(alice, 4, "facility"),
                         {"type": "facility",
                          "fty": [{"type": "ct_initiate", "id": 2, "dst": {"num": "4711", "flags": "I"}}]})
        self.assertTrue(await bob.silent(0.1))
        # the transfer call's setup is routed by its "cd" like any other
        fty = [{"type": "video_capabilities", "multivideo": True}, {"type": "ct_setup", "id": 2},
               {"type": "reconnect_init"}]
        await alice.send_call(5, setup({"sip": "bob"}, port=40010, fty=fty))
        self.assertEqual(self.pbx.event("SETUP %d 5 " % alice.id), "SETUP %d 5 ok" % alice.id)
        self.assertEqual(self.pbx.event("ROUTE %d 5 " % alice.id), "ROUTE %d 5 reg %d 65537" % (alice.id, bob.id))
        await self.expect(alice, 5, "call_proc")
        self.assertEqual((await self.expect(bob, 65537, "setup"))["fty"], fty)
        await bob.send_call(far, {"type": "info"})
        await self.expect(alice, 4, "info")

    async def test_callreroute_of_a_ringing_call_reaches_the_answer_peer(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        media = self.udp()
        await bob.send_call(4, setup({"num": "201"}, port=media.getsockname()[1]))
        await self.expect(bob, 4, "call_proc")
        far, _ = await alice.receive()
        await alice.send_call(far, {"type": "alert"})
        await self.expect(bob, 4, "alert")
        reroute = {"type": "diversion_callreroute", "reason": "CFU", "called": {"num": "answer"}}
        await alice.send_call(far, {"type": "facility", "fty": [reroute]})
        await self.expect(alice, far, "rel")
        self.assertEqual(self.pbx.event("REROUTE "), "REROUTE reg %d 4 answer" % bob.id)
        # the answer peer answers bob's own offer and sends him RTP
        self.assertEqual(await self.expect(bob, 4, "alert"), {"type": "alert", "ag": {"num": "answer"}})
        conn = await self.expect(bob, 4, "conn")
        self.assertEqual(conn["channels"]["ch"][0]["coder"], "OPUS-WB")
        data, source = await asyncio.get_running_loop().run_in_executor(None, media.recvfrom, 2048)
        self.assertEqual((data[1] & 0x7F, source[1]), (109, conn["channels"]["audio_ice"]["candidate"][0]["rtp"]))

    async def test_park_releases_the_leg_with_its_result(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        far = await self.connected_call(alice, bob)
        await alice.send_call(4, {"type": "facility", "fty": [{"type": "cp_park", "parked_to": {"num": "77"}}]})
        self.assertEqual(await self.expect(alice, 4, "rel"),
                         {"type": "rel", "cp_park_result": {"parked_to": {"num": "77"}}})
        self.assertEqual(self.pbx.event("PARKED "), 'PARKED reg %d %d {"num":"77"}' % (bob.id, far))
        self.assertEqual(self.pbx.event("ENDED "), "ENDED %d 4 0" % alice.id)
        self.assertTrue(await bob.silent(0.1))
        await bob.send_call(far, {"type": "rel"})
        self.assertEqual(self.pbx.event("ENDED "), "ENDED %d %d 0" % (bob.id, far))
        self.assertTrue(await alice.silent(0.1))
        # without a place: the parking user's own
        far = await self.connected_call(alice, bob, 5)
        await alice.send_call(5, {"type": "facility", "fty": [{"type": "cp_park"}]})
        self.assertEqual((await self.expect(alice, 5, "rel"))["cp_park_result"],
                         {"parked_to": {"num": "201", "sip": "alice"}})

    async def test_remote_control_on_command(self):
        alice, bob = await self.register("alice"), await self.register("bob")
        far = await self.connected_call(alice, bob)
        self.pbx.control(alice.id, 4, "DTMF_DIGIT", digit="5")
        self.assertEqual(await self.expect(alice, 4, "facility"),
                         {"type": "facility",
                          "fty": [{"type": "quorvalinde_remote_control", "control": "DTMF_DIGIT", "digit": "5"}]})
        self.assertTrue(await bob.silent(0.1))
        # the softphone's answer stays with the PBX
        await alice.send_call(4, {"type": "facility", "fty": [{"type": "quorvalinde_remote_control",
                                                                  "control": "AUDIO_MODE", "mode": 0x74}]})
        self.assertEqual(self.pbx.event("CALLSIG %d 4 facility" % alice.id),
                         'CALLSIG %d 4 facility {"type":"facility","fty":[{"type":"quorvalinde_remote_control",'
                         '"control":"AUDIO_MODE","mode":116}]}' % alice.id)
        self.assertTrue(await bob.silent(0.1))
        # on the far leg too, in another message type, and to a call id the PBX does not know
        self.pbx.control(bob.id, far, "HOLD", message="info")
        self.assertEqual(await self.expect(bob, far, "info"),
                         {"type": "info", "fty": [{"type": "quorvalinde_remote_control", "control": "HOLD"}]})
        self.pbx.control(alice.id, 9, "CONNECT")
        self.assertEqual((await self.expect(alice, 9, "facility"))["fty"][0]["control"], "CONNECT")


class DemoTest(unittest.IsolatedAsyncioTestCase):
    """The test PBX with --demo."""

    async def asyncSetUp(self):
        self.pbx = TestPbx(TESTPBX, PASSWORD, "--demo")
        self.assertIsNotNone(self.pbx.port, "the test PBX listens")
        self.sockets = []
        self.websockets = []

    asyncTearDown = CallsTest.asyncTearDown
    register = CallsTest.register
    udp = CallsTest.udp

    async def test_the_registration_names_a_stun_server_that_answers(self):
        """A Binding request (RFC 5389, written here) to the server the registration names gets a
        success response with our socket's address; other datagrams get nothing."""
        alice = await self.register("alice")
        host, _, port = alice.answer["stun"].rpartition(":")
        client = self.udp()
        magic = b"\x21\x12\xa4\x42"
        client.sendto(b"not stun", (host, int(port)))
        client.sendto(struct.pack("!HH", 1, 0) + magic + b"t" * 12, (host, int(port)))
        data = client.recv(2048)
        self.assertEqual(struct.unpack("!HH", data[:4])[0], 0x0101)
        self.assertEqual(data[4:20], magic + b"t" * 12)
        self.assertEqual(struct.unpack("!HHBBH", data[20:28]), (0x0020, 8, 0, 1, client.getsockname()[1] ^ 0x2112))
        self.assertEqual(bytes(a ^ b for a, b in zip(data[28:32], magic)), socket.inet_aton("127.0.0.1"))


if __name__ == "__main__":
    unittest.main()
