#!/usr/bin/python3
"""A test PBX on loopback: the server end of the app websocket protocol, written from the protocol
and not from our client.

  testpbx.py [--port N] [--password PW] [--secondary] [--cert PEM --key PEM] [--demo]
             [--number SIP=NUM ...]

It listens on 127.0.0.1 (port 0: a free one) and prints "LISTEN <port>"; with --secondary a second
listener follows ("LISTEN2 <port>"). With a certificate and key both listeners speak wss. With
--demo every registration succeeds with a demo dial plan and media servers (scripts/testpbx). The test drives it on
standard input, one JSON command a line; every command is answered by "DONE <cmd>" once carried
out. Events go to standard output, one a line:
  CONNECT <id>                 a websocket was opened
  ON <id> <port>               ... on the listener of that port (right after CONNECT)
  RECV <id> <text>             a text message (AppChallenge and AppLogin included)
  RECVBIN <id> <length>        a binary message
  LOGIN <id> ok|bad            the outcome of an AppLogin
  CLOSED <id> <code>           the websocket closed (code 1006 when no close frame came)
  VERIFY ok|bad <detail>       the answer to "verify"
  REGISTER <id> ok|bad <detail>  a "Register" and whether its fields and their order are right
  UNREGISTER <id>              an "UnRegister"
  PRESENCE <id> <text>         the presence subscription setup on call 1 (or its "rel")
  CHECKCALL <id> <confID>      a "CheckCall"
  CALLSIG <id> <call> <type> <sig>  a call message of a registration (any call but 1), its "sig" as
                               compact JSON
  SETUP <id> <call> ok|bad <detail>  a registration's "setup" and whether it is right: envelope keys
                               in order with "api" "PbxSignal" and "src" "registration", "channel"
                               -1, "confId" of 32 lower-case hexadecimal digits, "sourceInfo" the
                               registration's productId, a blank and the build, "cd" with "num" or
                               "sip", "cg" absent or only {"flags": "R"}, "fty" video_capabilities
                               (multivideo) [ct_setup] [reconnect_setup] reconnect_init in this
                               order, a "PROPOSAL" with coders
  ROUTE <id> <call> <where>    where that setup went: "reg <id2> <call2>" (the callee's connection
                               and far call id), "answer", "ring", "busy", "script" or "unknown"
  CALLING <id> <call>          the far call id of a "call" command, before its setup is sent
  ENDED <id> <call> <cause>    a registration's end of a call is over (cause 0: none)
  RTP <id> <call> <pt> <len>   the first RTP packet the peer's socket of that call received
  DIVERSION <id> ok|bad <fty>  a diversion request on call 3 ("channel" 0 or not), its "fty"
  DIVREL <id>                  "rel" on call 3
  CONTROL <id> <call>          a control call ("diverting_leg4") to a registration
  CONTROLREL <id> <call>       its "rel"
  MEDIA <id> <call> <stats>|none  the answer to "media": compact JSON with "coder", "pt", "port"
                               (the peer's), "target" (where it sends), "sent", "received", "bytes",
                               "pts", "from" (the first sender), "other" (datagrams that were no RTP)

The signaling side answers, all with "src" "registration": "Register" with "RegisterResult" (the
dial plan, media servers and recording credentials set with "registration", the credentials
encrypted under the connection's session key; or the next scripted "err"), "CheckCall" with
"CheckCallResult", the presence setup on call 1 with a "presence_notify" facility.

Calls (any call id but 1). A registration's "setup" is checked (SETUP), answered with "setup_ack"
unless it has "complete" true, and routed by its "cd" "num" or "sip", first match wins: a scripted
number or SIP name goes to the test; "answer", "ring", "busy" to a peer inside the PBX; else the
latest registered connection whose login SIP name is "sip" or whose number (--number, "numbers") is
"num"; else it gets "disc" with cause 1. Routed calls get "call_proc". A registration's call is
offered to the callee with a far call id (65536 up, one counter), "cg" the caller's number and SIP
name (with "flags" "R" kept), everything else ("confId", "fty", the media part) unchanged. Every
later message of either end goes to the other with its call id; "rel" ends both ends (ENDED) and the
other end gets it with its cause. A connection that closes releases the far ends of its calls with
cause 16. The peers: "busy" sends "disc" cause 17; "ring" sends "alert" ("ag" the called party);
"answer" sends "alert", then "conn" selecting the first audio coder offered (with "DTMF" when
offered, "audio_rtcp_mux" as offered, setup role "passive" for an "active" offer and "active"
otherwise, an ICE part of its own with one 127.0.0.1 host candidate; "disc" cause 88 when no audio
coder is offered) and sends RTP with that coder every 20 ms from one UDP socket to the caller's first
candidate (else its coder address), recording what arrives; a later PROPOSAL is answered by a
"channels" SELECT. A "call" command offers a call from a peer with its own PROPOSAL (RTP starts
when the registration's "conn" selected a coder) or from the test.

Commands ("id" is optional and means the latest connection):
  {"cmd": "challenges", "values": [1234, "abc"]}   challenges given next, in order (else random)
  {"cmd": "reject", "count": N}                    answer the next N logins without "ok"
  {"cmd": "silent", "on": true}                    leave AppChallenge and AppLogin unanswered
  {"cmd": "send", "id": I, "text": T}              one text frame
  {"cmd": "fragments", "id": I, "parts": [...]}    one text message in as many frames
  {"cmd": "drop", "id": I}                         close the websocket (1000)
  {"cmd": "verify", "id": I, "seed": S, "data": D, "encrypted": E, "hash": H}
                                                   checks ciphertext and hash of D under the
                                                   session key of that connection's login
  {"cmd": "registration", "result": {...}}         fields of every successful RegisterResult;
                                                   "recordingUsr"/"recordingPwd" are sent encrypted
  {"cmd": "register_errors", "results": [{...}]}   the next RegisterResults, each with its "err"
  {"cmd": "checkcall", "ok": B}                    the "ok" of CheckCallResult
  {"cmd": "presence", "activity": A}               the activity answering the presence setup
  {"cmd": "presence_notify", "activity": A}        a presence notification on call 1
  {"cmd": "register_sync"} / {"cmd": "unregister"} the PBX's RegisterSync / Unregister
  {"cmd": "pbxdata", "value": N}                   QuorvalindeData with "cmd" N (12, 13)
  {"cmd": "listener", "which": 1|2, "on": B}       stop or restart accepting on a listener
  {"cmd": "delay", "ms": N}                        answers of the signaling side wait N ms
  {"cmd": "numbers", "map": {SIP: NUM}}            numbers of registrations by login SIP name
  {"cmd": "script", "number": N}                   setups to this number or SIP name go to the test
  {"cmd": "call", "id": I, "cg": {..}, "cd": {..}, "coders": [..], "fty": [..], "peer": "script",
   "sig": {..}}                                    a "setup" to that registration (channel -1, a
                                                   new confId; "cd" defaults to the registration's
                                                   party, "cg" to 300/pbx-caller, "coders" to
                                                   G711A, G711u, G722 (DTMF 101 added; [] no media
                                                   part); "peer" "script": the test speaks for the
                                                   caller; "sig" adds or replaces fields)
  {"cmd": "sig", "id": I, "call": C, "sig": {..}}  a call message to that registration's call as its
                                                   far end sends it ("rel" ends the call)
  {"cmd": "release", "id": I, "call": C, "cause": N}  "rel" with the cause to every registration in
                                                   that call; the call ends
  {"cmd": "media", "id": I, "call": C}             MEDIA of the peer on that call
  {"cmd": "diversions", "sip": S, "table": {P: {"num", "sip"}}}  the diversions of login S
  {"cmd": "diversion_error", "error": N}           the next diversion change fails with N
  {"cmd": "quit"}
"""

import argparse
import asyncio
import json
import os
import re
import secrets
import ssl
import struct
import sys

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import app_login  # noqa: E402


def event(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Login:
    """The challenge login of one connection: a challenge is good for one AppLogin only."""

    def __init__(self, pbx):
        self.pbx = pbx
        self.challenge = None
        self.session_key = None
        self.sip = None

    def challenge_result(self, message):
        value = self.pbx.next_challenge()
        self.challenge = str(value)
        answer = {"mt": "AppChallengeResult", "challenge": value}
        if "src" in message:
            answer["src"] = message["src"]
        return answer

    def login_result(self, message):
        challenge, self.challenge = self.challenge, None
        info = message.get("info")
        info_text = json.dumps(info, separators=(",", ":"), ensure_ascii=False) if info else ""
        expected = None
        if challenge is not None:
            expected = app_login.login_digest(message.get("app", ""), message.get("domain", ""),
                                              message.get("sip", ""), message.get("guid", ""),
                                              message.get("dn", ""), info_text, challenge, self.pbx.password)
        ok = expected is not None and secrets.compare_digest(expected, str(message.get("digest", "")))
        if ok and self.pbx.rejects > 0:
            self.pbx.rejects -= 1
            ok = False
        if ok:
            self.session_key = app_login.session_key(challenge, self.pbx.password)
            self.sip = message.get("sip")
        answer = {"mt": "AppLoginResult"}
        if ok:
            answer["ok"] = True
        return ok, answer


# The fields of "Register" in the order the client writes them.
REGISTER_ORDER = ["mt", "src", "hw", "gk", "versionId", "productId", "flags", "api", "src"]
VERSION_ID = "16r1 sr6  [1611053]"


def register_problem(text):
    """Why a Register text is wrong, or None: fields, values and their order."""
    pairs = json.loads(text, object_pairs_hook=lambda items: items)
    names = [name for name, _ in pairs]
    values = dict(pairs)
    expected = [n for n in REGISTER_ORDER if n != "gk" or "gk" in names]
    if names != expected:
        return "order %s" % ",".join(names)
    if any(value != "registration" for name, value in pairs if name == "src"):
        return "src"
    if values.get("versionId") != VERSION_ID:
        return "versionId %s" % values.get("versionId")
    if values.get("flags") != "RECONNECT" or values.get("api") != "PbxSignal":
        return "flags or api"
    if not values.get("hw") or not values.get("productId"):
        return "hw or productId"
    return None


class Connection:
    def __init__(self, pbx, number, websocket):
        self.pbx = pbx
        self.id = number
        self.websocket = websocket
        self.login = Login(pbx)
        self.registered = False
        self.product = None

    @property
    def sip(self):
        return self.login.sip

    async def serve(self):
        event("CONNECT %d" % self.id)
        event("ON %d %d" % (self.id, self.websocket.local_address[1]))
        try:
            async for message in self.websocket:
                if isinstance(message, bytes):
                    event("RECVBIN %d %d" % (self.id, len(message)))
                    continue
                event("RECV %d %s" % (self.id, message.replace("\n", " ")))
                await self.handle(message)
        except websockets.ConnectionClosed:
            pass
        self.registered = False
        event("CLOSED %d %d" % (self.id, self.websocket.close_code or 1006))
        await self.pbx.connection_closed(self)

    async def handle(self, text):
        try:
            message = json.loads(text)
        except ValueError:
            return
        mt = message.get("mt") if isinstance(message, dict) else None
        if self.pbx.silent and mt in ("AppChallenge", "AppLogin"):
            return
        if mt == "AppChallenge":
            await self.send(json.dumps(self.login.challenge_result(message)))
        elif mt == "AppLogin":
            ok, answer = self.login.login_result(message)
            event("LOGIN %d %s" % (self.id, "ok" if ok else "bad"))
            await self.send(json.dumps(answer))
        elif self.login.session_key is not None:
            await self.signaling(mt, message, text)

    async def signaling(self, mt, message, text):
        if self.pbx.delay_ms:
            await asyncio.sleep(self.pbx.delay_ms / 1000.0)
        if mt == "Register":
            problem = register_problem(text)
            event("REGISTER %d %s" % (self.id, "bad " + problem if problem else "ok %s" % message.get("gk", "")))
            answer = self.pbx.register_result(self.login.session_key)
            self.registered = "err" not in answer
            if self.registered:
                self.product = message.get("productId")
            await self.send_signaling(answer)
        elif mt == "UnRegister":
            event("UNREGISTER %d" % self.id)
        elif mt == "CheckCall":
            event("CHECKCALL %d %s" % (self.id, message.get("confID")))
            await self.send_signaling({"mt": "CheckCallResult", "confID": message.get("confID"),
                                       "ok": self.pbx.checkcall_ok})
        elif mt == "Signaling" and message.get("call") == 1:
            sig = message.get("sig", {})
            event("PRESENCE %d %s" % (self.id, json.dumps(sig, separators=(",", ":"))))
            if sig.get("type") == "setup":
                await self.send_signaling(presence_notify(self.pbx.presence_activity))
        elif mt == "Signaling":
            await self.pbx.call_message(self, message, text)

    async def send_signaling(self, message):
        message["src"] = "registration"
        await self.send(json.dumps(message))
    async def send(self, data):
        try:
            await self.websocket.send(data)
        except websockets.ConnectionClosed:
            pass


def presence_notify(activity):
    fty = {"type": "presence_notify", "contact": "sip:demo@example.test", "status": "open"}
    if activity:
        fty["activity"] = activity
    return {"mt": "Signaling", "call": 1, "sig": {"type": "facility", "fty": [fty]}}


# ---------------------------------------------------------------------------------------------
# Calls

FAR_CALL_BASE = 65536  # call ids the PBX gives the calls it offers to a registration
PEER_NAMES = ("answer", "ring", "busy")
BUILD = "1611053"
# The facilities of a client's "setup", in the order they must come; the first and the last are
# always there.
SETUP_FTY = ["video_capabilities", "ct_setup", "reconnect_setup", "reconnect_init"]
# Audio coder names (upper case) with their default payload type and RTP clock rate.
AUDIO_CODERS = {"G711A": (8, 8000), "G711U": (0, 8000), "G722": (9, 8000), "G729": (18, 8000),
                "G729A": (18, 8000), "G729B": (18, 8000), "G729AB": (18, 8000), "OPUS-NB": (109, 48000),
                "OPUS-WB": (109, 48000), "XPARENT": (97, 8000)}
# One 20 ms frame of silence per coder (any coder not listed sends 160 zero bytes).
SILENT_FRAME = {"G711A": b"\xd5" * 160, "G711U": b"\xff" * 160, "G729": bytes(20), "G729A": bytes(20),
                "G729B": bytes(20), "G729AB": bytes(20), "OPUS-NB": b"\xf8\xff\xfe", "OPUS-WB": b"\xf8\xff\xfe"}
ICE_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def cause_of(sig):
    cau = sig.get("cau")
    return cau.get("num", 0) if isinstance(cau, dict) else 0


def setup_problem(text, product):
    """Why a client's "setup" message is wrong, or None: envelope, channel, confId, sourceInfo, the
    called party, "cg", the facilities and their order, the media offer."""
    pairs = json.loads(text, object_pairs_hook=lambda items: items)
    names = [name for name, _ in pairs]
    message = json.loads(text)
    if names != ["mt", "call", "sig", "api", "src"]:
        return "envelope %s" % ",".join(names)
    if message["api"] != "PbxSignal" or message["src"] != "registration":
        return "api or src"
    sig = message["sig"]
    if not isinstance(sig, dict):
        return "sig"
    channel = sig.get("channel")
    if type(channel) is not int or channel != -1:
        return "channel %s" % compact(channel)
    conf_id = sig.get("confId")
    if not isinstance(conf_id, str) or not re.fullmatch("[0-9a-f]{32}", conf_id):
        return "confId %s" % compact(conf_id)
    source = sig.get("sourceInfo")
    expected = "%s %s" % (product, BUILD) if product else None
    if not isinstance(source, str) or (expected and source != expected) or not source.endswith(" " + BUILD) \
            or len(source) <= len(BUILD) + 1:
        return "sourceInfo %s" % compact(source)
    cd = sig.get("cd")
    if not isinstance(cd, dict) or not (cd.get("num") or cd.get("sip")):
        return "cd %s" % compact(cd)
    if "cg" in sig and sig["cg"] != {"flags": "R"}:
        return "cg %s" % compact(sig["cg"])
    fty = sig.get("fty")
    types = [entry.get("type") if isinstance(entry, dict) else None for entry in fty] \
        if isinstance(fty, list) else None
    if not types or types[0] != "video_capabilities" or types[-1] != "reconnect_init" \
            or any(t not in SETUP_FTY for t in types) \
            or [SETUP_FTY.index(t) for t in types] != sorted(set(SETUP_FTY.index(t) for t in types)):
        return "fty %s" % (",".join(str(t) for t in types) if types is not None else compact(fty))
    if fty[0].get("multivideo") is not True:
        return "fty video_capabilities %s" % compact(fty[0])
    channels = sig.get("channels")
    if sig.get("channels_cmd") != "PROPOSAL" or not isinstance(channels, dict) \
            or not isinstance(channels.get("ch"), list) or not channels["ch"]:
        return "media %s" % compact(sig.get("channels_cmd"))
    return None


def random_text(length):
    return "".join(secrets.choice(ICE_ALPHABET) for _ in range(length))


def media_target(channels):
    """Where the far end wants its RTP: its first ICE candidate, else the address of its first
    audio coder entry."""
    ice = channels.get("audio_ice")
    if isinstance(ice, dict) and isinstance(ice.get("candidate"), list):
        for candidate in ice["candidate"]:
            if isinstance(candidate, dict) and candidate.get("addr") and candidate.get("rtp"):
                return candidate["addr"], int(candidate["rtp"])
    for entry in channels.get("ch", []):
        if isinstance(entry, dict) and str(entry.get("coder", "")).upper() in AUDIO_CODERS \
                and entry.get("addr") and entry.get("port"):
            return entry["addr"], int(entry["port"])
    return None


def first_audio_coder(channels):
    for entry in channels.get("ch", []):
        if isinstance(entry, dict) and str(entry.get("coder", "")).upper() in AUDIO_CODERS:
            return entry
    return None


class MediaPeer(asyncio.DatagramProtocol):
    """The media of a peer inside the PBX: one UDP socket on 127.0.0.1, RTP every 20 ms once the far
    end's address and coder are known, and a record of what arrives. label: "<id> <call>" of the
    registration's call it talks to."""

    def __init__(self, label):
        self.label = label
        self.transport = None
        self.port = 0
        self.usr, self.pwd = random_text(4), random_text(22)
        self.fingerprint = "sha-256 " + ":".join("%02X" % b for b in secrets.token_bytes(32))
        self.coder = None
        self.pt = None
        self.target = None
        self.sender = None
        self.sent = 0
        self.received = 0
        self.bytes = 0
        self.pts = []
        self.source = None
        self.other = 0

    async def open(self):
        loop = asyncio.get_running_loop()
        self.transport, _ = await loop.create_datagram_endpoint(lambda: self, local_addr=("127.0.0.1", 0))
        self.port = self.transport.get_extra_info("sockname")[1]

    def datagram_received(self, data, addr):
        # RTP version 2 that is no RTCP (payload types 72-76 with the marker bit are RTCP's 200-204)
        if len(data) >= 12 and data[0] >> 6 == 2 and not 72 <= (data[1] & 0x7F) <= 76:
            pt = data[1] & 0x7F
            if self.received == 0:
                event("RTP %s %d %d" % (self.label, pt, len(data) - 12))
                self.source = "%s:%d" % addr[:2]
            self.received += 1
            self.bytes += len(data) - 12
            if pt not in self.pts:
                self.pts.append(pt)
        else:
            self.other += 1

    def error_received(self, exc):
        pass

    def ice(self, rtcp_mux):
        candidate = {"foundation": "1", "addr": "127.0.0.1", "rtp": self.port, "rtp_prio": 2130706431,
                     "type": "HOST"}
        if not rtcp_mux:
            # one socket: RTCP comes to the RTP port too
            candidate.update({"rtcp": self.port, "rtcp_prio": 2130706430})
        return {"usr": self.usr, "pwd": self.pwd, "fingerprint": self.fingerprint, "candidate": [candidate]}

    def entry(self, name, rate, pt):
        return {"coder": name, "rate": rate, "pt": pt, "xmit": 20, "recv": 20, "addr": "127.0.0.1", "port": self.port}

    def proposal(self, coders):
        """The media part of an offer of these coders (names), DTMF 101 last."""
        entries = []
        for name in coders:
            pt, rate = AUDIO_CODERS.get(name.upper(), (0, 8000))
            entries.append(self.entry(name, rate, pt))
        entries.append(self.entry("DTMF", 8000, 101))
        return {"channels_cmd": "PROPOSAL",
                "channels": {"source": "REMOTE", "ch": entries, "audio_rtcp_mux": True,
                             "audio_setup_role": "actpass", "audio_ice": self.ice(True)}}

    def select(self, offer):
        """The media part answering an offer: its first audio coder, DTMF when offered; None when it
        offers no audio coder."""
        chosen = first_audio_coder(offer)
        if chosen is None:
            return None
        name = str(chosen["coder"])
        pt, rate = AUDIO_CODERS[name.upper()]
        pt = chosen.get("pt") or pt
        entries = [self.entry(name, chosen.get("rate") or rate, pt)]
        for entry in offer.get("ch", []):
            if isinstance(entry, dict) and entry.get("coder") == "DTMF":
                entries.append(self.entry("DTMF", entry.get("rate") or 8000, entry.get("pt") or 101))
                break
        mux = offer.get("audio_rtcp_mux") is True
        channels = {"source": "REMOTE", "ch": entries}
        if mux:
            channels["audio_rtcp_mux"] = True
        channels["audio_setup_role"] = "passive" if offer.get("audio_setup_role") == "active" else "active"
        channels["audio_ice"] = self.ice(mux)
        self.use(name, pt, media_target(offer))
        return {"channels_cmd": "SELECT", "channels": channels}

    def selected(self, channels):
        """The far end answered our offer: send with its coder to its address."""
        chosen = first_audio_coder(channels)
        if chosen is not None:
            name = str(chosen["coder"])
            self.use(name, chosen.get("pt") or AUDIO_CODERS[name.upper()][0], media_target(channels))

    def use(self, name, pt, target):
        self.coder, self.pt = name, int(pt)
        if target is not None:
            self.target = target

    def start(self):
        if self.sender is None and self.target is not None and self.coder is not None and self.transport:
            self.sender = asyncio.get_running_loop().create_task(self.send_rtp())

    async def send_rtp(self):
        loop = asyncio.get_running_loop()
        ssrc = secrets.randbits(32)
        sequence = secrets.randbits(16)
        timestamp = secrets.randbits(32)
        step = 960 if self.coder.upper().startswith("OPUS") else 160
        frame = SILENT_FRAME.get(self.coder.upper(), bytes(160))
        due = loop.time()
        while self.transport is not None:
            header = struct.pack("!BBHII", 0x80, self.pt, sequence & 0xFFFF, timestamp & 0xFFFFFFFF, ssrc)
            self.transport.sendto(header + frame, self.target)
            self.sent += 1
            sequence += 1
            timestamp += step
            due += 0.02
            if due < loop.time():
                # a late turn is not made up by a burst: packets stay 20 ms apart
                due = loop.time() + 0.02
            await asyncio.sleep(due - loop.time())

    def close(self):
        if self.sender is not None:
            self.sender.cancel()
        if self.transport is not None:
            self.transport.close()
            self.transport = None

    def stats(self):
        return {"coder": self.coder, "pt": self.pt, "port": self.port,
                "target": "%s:%d" % tuple(self.target) if self.target else None,
                "sent": self.sent, "received": self.received, "bytes": self.bytes, "pts": self.pts,
                "from": self.source, "other": self.other}


class RegistrationEnd:
    """A call's end at a registration: its connection and the call id on that connection."""

    def __init__(self, connection, call):
        self.connection = connection
        self.call = call

    @property
    def key(self):
        return (self.connection.id, self.call)

    async def deliver(self, sig):
        await self.connection.send_signaling({"mt": "Signaling", "call": self.call, "sig": sig})

    def close(self, cause):
        event("ENDED %d %d %d" % (self.connection.id, self.call, cause))


class PeerEnd:
    """A call's end inside the PBX: "answer", "ring", "busy", "unknown" (disc 1), "script" (the test
    speaks for it) or "caller" (the far end of a call the PBX makes on command)."""

    def __init__(self, kind):
        self.kind = kind
        self.media = None
        self.call = None
        self.connected = False

    async def open_media(self, label):
        self.media = MediaPeer(label)
        await self.media.open()
        self.call.pbx.media[label] = self.media
        return self.media

    async def offered(self, sig, called):
        """The registration's setup reached this peer: its behaviour."""
        if self.kind == "busy":
            await self.call.reply(self, {"type": "disc", "cau": {"num": 17}})
        elif self.kind == "unknown":
            await self.call.reply(self, {"type": "disc", "cau": {"num": 1}})
        elif self.kind in ("ring", "answer"):
            await self.call.reply(self, {"type": "alert", "ag": called})
        if self.kind == "answer":
            media = await self.open_media(self.call.label)
            select = media.select(sig.get("channels", {})) if isinstance(sig.get("channels"), dict) else None
            if select is None:
                await self.call.reply(self, {"type": "disc", "cau": {"num": 88}})
                return
            conn = {"type": "conn", "cn": called}
            conn.update(select)
            await self.call.reply(self, conn)
            self.connected = True
            media.start()

    async def deliver(self, sig):
        """A message of the registration for this peer: answers a new offer, takes the coder of an
        answer; RTP flows once the call is connected."""
        if sig.get("type") == "conn":
            self.connected = True
        channels = sig.get("channels")
        if self.media is not None and isinstance(channels, dict):
            command = sig.get("channels_cmd")
            if command == "PROPOSAL":
                answer = self.media.select(channels)
                if answer is not None:
                    answer["type"] = "channels"
                    await self.call.reply(self, answer)
            elif command in ("SELECT", None):
                self.media.selected(channels)
        if self.media is not None and self.connected:
            self.media.start()

    def close(self, cause):
        if self.media is not None:
            self.media.close()


class Call:
    """Two ends; every message of one goes to the other with its call id."""

    def __init__(self, pbx, a, b):
        self.pbx = pbx
        self.ends = [a, b]
        for end in self.ends:
            if isinstance(end, RegistrationEnd):
                pbx.calls[end.key] = (self, end)
            else:
                end.call = self
        self.label = "%d %d" % self.registration_end().key

    def registration_end(self):
        return next(end for end in self.ends if isinstance(end, RegistrationEnd))

    def other(self, end):
        return self.ends[1] if end is self.ends[0] else self.ends[0]

    async def forward(self, source, sig):
        """A message of one end: to the other end; "rel" ends the call."""
        await self.other(source).deliver(sig)
        if sig.get("type") == "rel":
            self.end(cause_of(sig))

    async def reply(self, peer, sig):
        await self.forward(peer, sig)

    def end(self, cause):
        for end in self.ends:
            if isinstance(end, RegistrationEnd):
                self.pbx.calls.pop(end.key, None)
            end.close(cause)

    async def release(self, cause):
        """The PBX ends the call: "rel" with the cause to every registration."""
        sig = {"type": "rel", "cau": {"num": cause}} if cause else {"type": "rel"}
        for end in self.ends:
            if isinstance(end, RegistrationEnd):
                await end.deliver(dict(sig))
        self.end(cause)


# What --demo answers to every Register.
DEMO_REGISTRATION = {"addr": "127.0.0.1", "prefixIntl": "000", "prefixNtl": "00", "prefixSubs": "0",
                     "country": "49", "area": "7031", "subscriber": "73009", "maxIntern": 4, "tones": 1,
                     "stun": "127.0.0.1:3478", "recordingUsr": "demo-recorder", "recordingPwd": "demo-recording"}


class TestPbx:
    def __init__(self, password):
        self.password = password
        self.registration = {}
        self.register_errors = []
        self.checkcall_ok = True
        self.presence_activity = None
        self.delay_ms = 0
        self.servers = {}
        self.challenges = []
        self.rejects = 0
        self.silent = False
        self.connections = {}
        self.count = 0
        self.calls = {}  # (connection id, call id) -> (Call, RegistrationEnd)
        self.numbers = {}  # SIP name -> number of registrations
        self.scripts = set()
        self.far_calls = 0
        self.media = {}  # "<id> <call>" -> MediaPeer, kept after the call
        self.diversions = Diversions(self)

    def next_far_call(self):
        self.far_calls += 1
        return FAR_CALL_BASE + self.far_calls - 1

    def route(self, cd):
        """Where a setup to this called party goes: "script", a peer's name, a registered
        connection, or None."""
        names = [cd.get(key) for key in ("num", "sip") if isinstance(cd.get(key), str) and cd.get(key)]
        if any(name in self.scripts for name in names):
            return "script"
        for name in names:
            if name in PEER_NAMES:
                return name
        for connection in reversed(list(self.connections.values())):
            if not connection.registered:
                continue
            if cd.get("sip") and connection.sip == cd.get("sip"):
                return connection
            if cd.get("num") and connection.sip is not None and self.numbers.get(connection.sip) == cd.get("num"):
                return connection
        return None

    def party(self, connection, flags=None):
        party = {}
        if connection.sip in self.numbers:
            party["num"] = self.numbers[connection.sip]
        if connection.sip:
            party["sip"] = connection.sip
        if flags:
            party["flags"] = flags
        return party

    async def call_message(self, connection, message, text):
        call_id, sig = message.get("call"), message.get("sig")
        if type(call_id) is not int or not isinstance(sig, dict):
            return
        event("CALLSIG %d %d %s %s" % (connection.id, call_id, sig.get("type"), compact(sig)))
        if call_id == DIVERSION_CALL:
            await self.diversions.message(connection, sig)
            return
        if self.diversions.control_message(connection, call_id, sig):
            return
        known = self.calls.get((connection.id, call_id))
        if known is not None:
            call, end = known
            await call.forward(end, sig)
        elif sig.get("type") == "setup":
            await self.setup(connection, call_id, sig, text)

    async def setup(self, connection, call_id, sig, text):
        problem = setup_problem(text, connection.product)
        event("SETUP %d %d %s" % (connection.id, call_id, "bad " + problem if problem else "ok"))
        caller = RegistrationEnd(connection, call_id)
        if sig.get("complete") is not True:
            await caller.deliver({"type": "setup_ack"})
        cd = sig.get("cd") if isinstance(sig.get("cd"), dict) else {}
        target = self.route(cd)
        if isinstance(target, Connection):
            callee = RegistrationEnd(target, self.next_far_call())
            Call(self, caller, callee)
            event("ROUTE %d %d reg %d %d" % (connection.id, call_id, target.id, callee.call))
            await caller.deliver({"type": "call_proc"})
            cg = sig.get("cg") if isinstance(sig.get("cg"), dict) else {}
            relayed = dict(sig)
            relayed["cg"] = self.party(connection, "R" if "R" in str(cg.get("flags", "")) else None)
            await callee.deliver(relayed)
            return
        peer = PeerEnd(target or "unknown")
        Call(self, caller, peer)
        event("ROUTE %d %d %s" % (connection.id, call_id, peer.kind))
        if target is not None:
            await caller.deliver({"type": "call_proc"})
        called = {key: cd[key] for key in ("num", "sip") if key in cd}
        await peer.offered(sig, called)

    async def connection_closed(self, connection):
        """The far ends of its calls are released with cause 16."""
        for key, (call, end) in list(self.calls.items()):
            if key[0] == connection.id and key in self.calls:
                await call.forward(end, {"type": "rel", "cau": {"num": 16}})

    async def call_registration(self, connection, command):
        """A call of the PBX to a registration, from a peer of its own."""
        peer = PeerEnd("script" if command.get("peer") == "script" else "caller")
        callee = RegistrationEnd(connection, self.next_far_call())
        call = Call(self, peer, callee)
        cd = command.get("cd") or self.party(connection)
        sig = {"type": "setup", "cg": command.get("cg", {"num": "300", "sip": "pbx-caller"}), "cd": cd,
               "channel": -1, "confId": secrets.token_hex(16), "fty": command.get("fty", [])}
        coders = command.get("coders", ["G711A", "G711u", "G722"])
        if coders:
            media = await peer.open_media(call.label)
            sig.update(media.proposal(coders))
        sig.update(command.get("sig", {}))
        event("CALLING %d %d" % callee.key)
        await callee.deliver(sig)

    def register_result(self, session_key):
        if self.register_errors:
            answer = dict(self.register_errors.pop(0))
            answer["mt"] = "RegisterResult"
            return answer
        answer = {"mt": "RegisterResult"}
        for name, value in self.registration.items():
            if name in ("recordingUsr", "recordingPwd"):
                seed = secrets.token_hex(4)
                answer[name + "Seed"] = seed
                answer[name + "Encrypted"] = app_login.encrypt(seed, session_key, value)
            else:
                answer[name] = value
        return answer

    def next_challenge(self):
        return self.challenges.pop(0) if self.challenges else secrets.token_hex(8)

    async def accept(self, websocket, path=None):
        self.count += 1
        connection = Connection(self, self.count, websocket)
        self.connections[connection.id] = connection
        try:
            await connection.serve()
        finally:
            del self.connections[connection.id]

    def connection(self, command):
        number = command.get("id", self.count)
        return self.connections.get(number)

    async def command(self, command):
        name = command.get("cmd")
        connection = self.connection(command)
        if name == "challenges":
            self.challenges.extend(command["values"])
        elif name == "reject":
            self.rejects = command["count"]
        elif name == "silent":
            self.silent = bool(command["on"])
        elif name == "send" and connection:
            await connection.send(command["text"])
        elif name == "fragments" and connection:
            await connection.send(list(command["parts"]))
        elif name == "drop" and connection:
            await connection.websocket.close(1000)
        elif name == "verify":
            self.verify(connection, command)
        elif name == "registration":
            self.registration = dict(command["result"])
        elif name == "register_errors":
            self.register_errors.extend(command["results"])
        elif name == "checkcall":
            self.checkcall_ok = bool(command["ok"])
        elif name == "presence":
            self.presence_activity = command.get("activity")
        elif name == "delay":
            self.delay_ms = int(command["ms"])
        elif connection and name in ("presence_notify", "register_sync", "unregister", "pbxdata"):
            message = {"presence_notify": lambda: presence_notify(command.get("activity")),
                       "register_sync": lambda: {"mt": "RegisterSync"},
                       "unregister": lambda: {"mt": "Unregister"},
                       "pbxdata": lambda: {"mt": "QuorvalindeData", "cmd": command["value"]}}[name]()
            await connection.send_signaling(message)
        elif name == "listener":
            await self.listener(int(command.get("which", 1)), bool(command["on"]))
        elif name == "numbers":
            self.numbers.update(command["map"])
        elif name == "script":
            self.scripts.add(command["number"])
        elif name in ("diversions", "diversion_error"):
            self.diversions.command(command)
        elif name == "call" and connection:
            await self.call_registration(connection, command)
        elif name in ("sig", "release", "media") and connection:
            await self.call_command(name, connection, command)
        return name

    async def call_command(self, name, connection, command):
        key = (connection.id, command["call"])
        known = self.calls.get(key)
        if name == "media":
            media = self.media.get("%d %d" % key)
            event("MEDIA %d %d %s" % (key[0], key[1], compact(media.stats()) if media else "none"))
        elif name == "release" and known:
            await known[0].release(int(command.get("cause", 16)))
        elif name == "sig" and known:
            call, end = known
            await call.forward(call.other(end), command["sig"])
        elif name == "sig":
            await connection.send_signaling({"mt": "Signaling", "call": command["call"], "sig": command["sig"]})

    async def listener(self, which, on):
        server, port, tls = self.servers[which]
        if not on and server is not None:
            server.close()
            await server.wait_closed()
            self.servers[which] = (None, port, tls)
        elif on and server is None:
            server = await websockets.serve(self.accept, "127.0.0.1", port, ping_interval=None, max_size=None, ssl=tls)
            self.servers[which] = (server, port, tls)

    def verify(self, connection, command):
        key = connection.login.session_key if connection else None
        if key is None:
            event("VERIFY bad no session key")
            return
        seed, data = command["seed"], command["data"]
        encrypted = app_login.encrypt(seed, key, data)
        hashed = app_login.keyed_hash(seed, key, data)
        if command.get("encrypted") != encrypted:
            event("VERIFY bad encrypted %s" % encrypted)
        elif command.get("hash") != hashed:
            event("VERIFY bad hash %s" % hashed)
        else:
            event("VERIFY ok")


# ---- Call diversions of remote call control ------------------------------------------------------
# Call 3 of a registration asks for its user's diversions ("setup" with "channel" 0): each
# "diversion_interrogate" is answered by a "facility" with one "diversion_interrogate_result" per
# procedure, and activate/deactivate change the table and answer with their result. The PBX then
# expects "rel" on call 3. After a change every registration of that login gets a control call
# ("setup", "channel" 0, "diverting_leg4" with the procedure as "reason") and must release it.

DIVERSION_CALL = 3


class Diversions:
    def __init__(self, pbx):
        self.pbx = pbx
        self.tables = {}  # login SIP name -> {procedure: {"num", "sip"}}
        self.error = 0  # the next activate/deactivate fails with it
        self.control_calls = set()  # (connection id, call id) waiting for "rel"

    def table(self, connection):
        return self.tables.setdefault(connection.sip, {})

    async def message(self, connection, sig):
        """A message on call 3."""
        kind = sig.get("type")
        if kind == "rel":
            event("DIVREL %d" % connection.id)
            return
        if kind != "setup":
            return
        fty = sig.get("fty") if isinstance(sig.get("fty"), list) else []
        event("DIVERSION %d %s %s" % (connection.id, "ok" if sig.get("channel") == 0 else "bad", compact(fty)))
        answers, changed = [], None
        for entry in fty:
            if not isinstance(entry, dict):
                continue
            procedure = entry.get("procedure")
            if entry.get("type") == "diversion_interrogate":
                item = {"procedure": procedure}
                if procedure in self.table(connection):
                    item["diverted_to"] = dict(self.table(connection)[procedure])
                answers.append({"type": "diversion_interrogate_result", "list": [item]})
            elif entry.get("type") in ("diversion_activate", "diversion_deactivate"):
                activate = entry["type"] == "diversion_activate"
                if self.error:
                    answers.append({"type": entry["type"] + "_result", "procedure": procedure, "error": self.error})
                    self.error = 0
                    continue
                if activate:
                    self.table(connection)[procedure] = entry.get("diverted_to", {})
                    answers.append({"type": "diversion_activate_result", "procedure": procedure})
                else:
                    self.table(connection).pop(procedure, None)
                    answers.append({"type": "diversion_deactivate_result"})
                changed = procedure
        await connection.send_signaling({"mt": "Signaling", "call": DIVERSION_CALL,
                                         "sig": {"type": "facility", "fty": answers}})
        if changed is not None:
            await self.changed(connection.sip, changed)

    async def changed(self, sip, procedure):
        for connection in list(self.pbx.connections.values()):
            if not connection.registered or connection.sip != sip:
                continue
            call = self.pbx.next_far_call()
            self.control_calls.add((connection.id, call))
            event("CONTROL %d %d" % (connection.id, call))
            await connection.send_signaling({"mt": "Signaling", "call": call, "sig": {
                "type": "setup", "channel": 0, "fty": [{"type": "diverting_leg4", "reason": procedure}]}})

    def control_message(self, connection, call_id, sig):
        """True for a message on a control call ("rel" ends it)."""
        key = (connection.id, call_id)
        if key not in self.control_calls:
            return False
        if sig.get("type") == "rel":
            self.control_calls.discard(key)
            event("CONTROLREL %d %d" % key)
        return True

    def command(self, command):
        if command["cmd"] == "diversions":
            self.tables[command["sip"]] = dict(command["table"])
        elif command["cmd"] == "diversion_error":
            self.error = int(command["error"])


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--password", default="pbx-password")
    parser.add_argument("--secondary", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--demo", action="store_true")
    parser.add_argument("--number", action="append", default=[], help="SIP=NUM: the number of a user")
    args = parser.parse_args()
    if not app_login.rc4_self_test():
        sys.exit("RC4 does not give the known answers")
    pbx = TestPbx(args.password)
    if args.demo:
        pbx.registration = DEMO_REGISTRATION
    for pair in args.number:
        sip, _, number = pair.partition("=")
        pbx.numbers[sip] = number
    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    for which in (1, 2) if args.secondary else (1,):
        server = await websockets.serve(pbx.accept, "127.0.0.1", args.port if which == 1 else 0,
                                        ping_interval=None, max_size=None, ssl=tls)
        port = server.sockets[0].getsockname()[1]
        pbx.servers[which] = (server, port, tls)
        event("LISTEN%s %d" % ("" if which == 1 else "2", port))
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        line = line.strip()
        if not line:
            continue
        name = await pbx.command(json.loads(line))
        event("DONE %s" % name)
        if name == "quit":
            break
    for server, _, _ in pbx.servers.values():
        if server is not None:
            server.close()
            await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(main())
