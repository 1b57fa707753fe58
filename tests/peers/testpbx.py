#!/usr/bin/python3
"""A test PBX on loopback: the server end of the app websocket protocol, written from the protocol
and not from our client.

  testpbx.py [--port N] [--password PW] [--secondary] [--cert PEM --key PEM] [--demo]
             [--number SIP=NUM ...] [--host ADDRESS] [--media-address ADDRESS]
             [--media-plain] [--stranger ADDRESS]

It listens on 127.0.0.1 (or --host; port 0: a free one) and prints "LISTEN <port>"; with --secondary a second
listener follows ("LISTEN2 <port>"). With a certificate and key both listeners speak wss. With
--demo every registration succeeds with a demo dial plan and media servers (scripts/testpbx); its STUN server
answers on the media address. The media of its peers run on DTLS-SRTP, with a certificate made in a
temporary folder of its own (removed when it ends), whenever the far end signals a fingerprint too;
--media-plain has them offer none, so that calls run unencrypted. With --stranger a socket on that
other address of the media link forges DTLS hellos at every handshake and, on "forge", RTCP, SRTP
and ChannelData (see MediaPeer). The test drives it on
standard input, one JSON command a line; every command is answered by "DONE <cmd>" once carried
out. Events go to standard output, one a line:
  HTTP <path> <status>         a plain GET (no websocket) on a listener: the PBX's phone web app
                               ("/" and "/phone.htm": phone/phone.htm, "/phone.js": phone/phone.js),
                               anything else 404
  CONNECT <id>                 a websocket was opened
  ON <id> <port>               ... on the listener of that port (right after CONNECT)
  FROM <id> <address>          ... from that address of the client (right after ON)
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
                               and far call id), "answer", "ring", "busy", "script" or "unknown";
                               "nohw" for a reconnect setup whose "hw" no registration has
  CALLING <id> <call>          the far call id of a "call" command, before its setup is sent
  ENDED <id> <call> <cause>    a registration's end of a call is over (cause 0: none)
  XPARENT <id> <call> ok|bad <coders>  the offer that reached the "xparent" peer: ok when its
                               coders (comma-separated) are "XPARENT" only and it has no video
  RTP <id> <call> <pt> <len>   the first RTP packet the peer's socket of that call received
  DTLS <id> <call> client|server  the peer's handshake on that call gave the SRTP keys, in that
                               role (not with --media-plain)
  DTLS <id> <call> failed <why>  ... or it failed: the far end's certificate did not match the
                               fingerprint it signalled, it sent none, or the handshake process
                               ended without keys
  DIVERSION <id> ok|bad <fty>  a diversion request on call 3 ("channel" 0 or not), its "fty"
  DIVREL <id>                  "rel" on call 3
  CONTROL <id> <call>          a control call ("diverting_leg4") to a registration
  CONTROLREL <id> <call>       its "rel"
  MEDIA <id> <call> <stats>|none  the answer to "media": compact JSON with "coder", "pt", "port"
                               (the peer's), "target" (where it sends), "sent", "received", "bytes",
                               "pts", "from" (the first sender), "other" (datagrams that were no RTP),
                               "sending" (false while stopped by "rtp"), "digits" (the DIGITs so far),
                               "dtls" ("none", "handshake", "keyed", "failed"), "dtls_error" (why
                               it failed, else null), "failed" (SRTP whose tag did not verify),
                               "forged" (what the --stranger sent), "seq" (the sequence number
                               of the peer's latest RTP), "reports" (SRTCP of the far end that
                               verified), "reported" and "lsr" (the extended highest sequence
                               number and LSR the latest of its reports gave for the peer's
                               stream, null before one did), "rtcp_failed" (SRTCP whose tag did
                               not verify, or replayed)
  DIGIT <id> <call> <digit> <duration> <volume>  the peer on that call received an RFC 4733
                               telephone event (on its "DTMF" payload type): one line per event when
                               its first end packet arrives (the repeated end packets, same RTP
                               timestamp, are passed over); digit 0-9 * # A-D (other events "E<code>"),
                               the duration in timestamp units, the volume (-dBm0)
  SENDING <id> <call> on|off|none  the answer to "rtp": whether the peer on that call now sends
                               (none: no peer media on that call)
  JOIN <a> <b>                 a "ct_initiate" with an id joined two far legs, each "reg <id>
                               <call>" or a peer's kind; "JOIN <leg> refused" when the id names no
                               call in progress (or the sender's own call)
  REROUTE <far> <where>        a "ct_initiate" with "dst" or a "diversion_callreroute" released the
                               sending leg and the far party <far> now calls <where> (as ROUTE);
                               "REROUTE <leg> refused" without a number or SIP name
  PARKED <far> <parked_to>     a "cp_park" parked the far party at that place (compact JSON)
  CTREQUEST <id> <call> <N>    the answer to "ct_request": the transfer id N it sent
  FORGED <id> <call> <N>|none  the answer to "forge": the stranger sent N datagrams (none: no
                               --stranger, no peer media on that call, or not keyed yet)
  RELAYED <id> <call> <N>|none  the answer to "relayed": the number of sockets taken (none: no
                               peer media on that call)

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
cause 16 (see "closing"). The peers: "busy" sends "disc" cause 17; "ring" sends "alert" ("ag" the
called party); "answer" sends "alert", then "conn" selecting the first audio coder offered (with "DTMF" when
offered, "audio_rtcp_mux" as offered, setup role "passive" for an "active" offer and "active"
otherwise, an ICE part of its own with one host candidate on --media-address (default 127.0.0.1) and
its certificate's fingerprint; "disc" cause 88 when no audio coder is offered) and sends RTP (SRTP once
keyed) with that coder every 20 ms from one UDP socket to the caller's first candidate (else its coder
address), recording what arrives; a later PROPOSAL is answered by a
"channels" SELECT. "xparent" (the far end of an RTP test point) answers only an offer of "XPARENT"
alone without video: "conn" with its SELECT at once, then RTP as "answer" does, each payload the
bytes 0 to 159; any other offer gets "disc" cause 88. A "call" command offers a call from a peer with its own PROPOSAL (RTP starts
when the registration's "conn" selected a coder) or from the test.

After {"cmd": "answer_video", "on": true} an offer with video gets from "answer" a video entry too
(before, and with false, "answer" answers the audio only): the first VP8 or H264 entry of the offer,
"video_rtcp_mux" as offered, its own ICE part on a second socket (ICE-lite as the audio, but with no
fingerprint: the video runs unencrypted);
this video sends nothing and counts what arrives ("media" with "video": "received", "ssrc" of the
sender, "target", "checks").

Every peer's media (of "answer" and of "call") reports the RFC 4733 digits it receives (DIGIT, and
"digits" of MEDIA) on the DTMF payload type of the offer or answer, and stops or resumes its RTP on
the "rtp" command (while stopped its RTP clock runs on, so the stream resumes where time is).

Call services. Facilities in the "fty" of a registration's call message:
  "remote_hold" / "remote_retrieve"  reach the far leg as {"type": "hold_notify"} /
      {"type": "retrieve_notify"} (other entries and fields of the message unchanged)
  "ct_identify"  answered on that leg by a "facility" with {"type": "ct_identify_result", "id": N}
      (N from 1, one counter); the id names that leg's call
  "ct_initiate" with "id"  the far legs of the named call and of this one are joined (JOIN): each
      gets a "facility" with {"type": "ct_complete", "remote": the other's party} ("num"/"sip" of a
      registration, the called or calling party of a peer; a peer's RTP now goes to the other's
      last media address); then both legs of the sender get "rel" cause 16 (ENDED 16). An id is
      good for one "ct_initiate"; one that is unknown, spent, or names a call that ended or the
      sender's own call is refused (JOIN ... refused) and nothing changes
  "ct_initiate" with "dst", "diversion_callreroute" with "called"  the sending leg gets "rel" cause
      16; the far party calls that number or SIP name, routed as a setup (REROUTE): the target gets
      a "setup" with "cg" the far party, a new "confId", "fty" [] and, as a PROPOSAL, the last media
      part the far party sent; its answers reach the far party's leg
  "cp_park"      the sending leg gets {"type": "rel", "cp_park_result": {"parked_to": P}}, P its
      "parked_to" ("num"/"sip") or else the sender's own party; the far party stays in a call with a
      silent park place (PARKED) until it releases
  "quorvalinde_remote_control" (the softphone's answer to a control, e.g. "AUDIO_MODE") stays with
      the PBX (CALLSIG shows it)
These are carried out after the rest of the message was relayed; a "facility" left with no entry is
not relayed. A "setup" with a "reconnect_setup" facility is routed by its "hw", not by "cd": to the
test when the hw is scripted ("script"), else to the latest registration that registered with that
"hw", else "rel" cause 63 (ROUTE nohw). "progress" and every other message are relayed unchanged.

Commands ("id" is optional and means the latest connection):
  {"cmd": "challenges", "values": [1234, "abc"]}   challenges given next, in order (else random)
  {"cmd": "reject", "count": N}                    answer the next N logins without "ok"
  {"cmd": "silent", "on": true}                    leave AppChallenge and AppLogin unanswered
  {"cmd": "silent", "on": true, "connections": N}  the same for the next N connections only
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
  {"cmd": "answer_video", "on": B}                 whether "answer" takes the video of an offer
  {"cmd": "script", "number": N}                   setups to this number or SIP name (or reconnect
                                                   setups with this "hw") go to the test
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
  {"cmd": "media", "id": I, "call": C}             MEDIA of the peer on that call ("video": true: of
                                                   its video, see below)
  {"cmd": "rtcp", "id": I, "call": C, "hex": H}    the video of the peer on that call sends the RTCP
                                                   packet H (hexadecimal) to the far end's video
                                                   address; answered by RTCP <id> <call> sent|none
  {"cmd": "diversions", "sip": S, "table": {P: {"num", "sip"}}}  the diversions of login S
  {"cmd": "diversion_error", "error": N}           the next diversion change fails with N
  {"cmd": "closing", "sig": {..}}                  the call message the far ends of a closing
                                                   connection's calls get (default "rel" cause 16);
                                                   with another type than "rel" (e.g. "disc" cause
                                                   41, as when a softphone may reconnect) the far
                                                   legs stay until they release
  {"cmd": "rtp", "id": I, "call": C, "on": B}      the peer on that call stops (false) or resumes
                                                   its RTP; answered by SENDING
  {"cmd": "play", "id": I, "call": C, "file": F}   the peer on that call sends the bytes of file F
                                                   as its payloads, one frame of its coder each 20 ms
                                                   (160 bytes for G.711 and G.722), then silence;
                                                   with "framed" true F holds each frame after its
                                                   length (2 bytes, big-endian), for any coder;
                                                   answered by PLAY <id> <call> on|none
  {"cmd": "record", "id": I, "call": C, "file": F} the peer on that call writes the payload of every
                                                   RTP packet of its coder that arrives to file F,
                                                   in arrival order ("framed" true: each after its
                                                   length, as "play" takes them); answered by
                                                   RECORD <id> <call> on|none
  {"cmd": "control", "id": I, "call": C, "control": X, "args": {..}, "message": T}
                                                   a call message of type T (default "facility")
                                                   to that registration's call with "fty"
                                                   [{"type": "quorvalinde_remote_control",
                                                   "control": X, ..args}], e.g. "DTMF_DIGIT" with
                                                   "args" {"digit": "5"}
  {"cmd": "ct_request", "id": I, "call": C, "dst": {..}}
                                                   the PBX asks that registration's call to transfer
                                                   itself: a "facility" with [{"type": "ct_initiate",
                                                   "id": N, "dst": dst}], N from the "ct_identify"
                                                   counter; answered by CTREQUEST (the transfer call's
                                                   "setup" is routed by its "cd" like any other)
  {"cmd": "forge", "id": I, "call": C}             with --stranger, once the peer on that call is
                                                   keyed and sends: the stranger sends the far end
                                                   RTCP with the peer's SSRC (a BYE, a sender report
                                                   whose block on the far end's stream says all was
                                                   lost, both as one compound; in the clear and as
                                                   SRTCP with and without the E flag, with a tag of
                                                   no key) at its RTCP address, 12 SRTP-looking
                                                   packets with the peer's SSRC just ahead of its
                                                   sequence at its RTP address; and when the far end
                                                   is relayed, all of them and the forged hellos in
                                                   ChannelData of the channels 0x4000-0x400F at its
                                                   own sockets ("relayed"); answered by FORGED
  {"cmd": "relayed", "id": I, "call": C, "at": [[A, P], ..]}  the far end of the peer on that call
                                                   is relayed from these sockets of its own (as its
                                                   TURN server sees them): the --stranger sends its
                                                   hellos there too, in ChannelData of the channels
                                                   0x4000-0x400F, and "forge" its forgeries;
                                                   answered by RELAYED <id> <call> <N>|none
  {"cmd": "quit"}
"""

import argparse
import asyncio
import http
import json
import os
import re
import secrets
import shutil
import signal
import socket
import ssl
import struct
import sys
import tempfile

import websockets
from aioice import stun

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import app_login  # noqa: E402
import dtls_srtp  # noqa: E402


PHONE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "phone")
PHONE_FILES = {"/": "phone.htm", "/phone.htm": "phone.htm", "/phone.js": "phone.js"}
PHONE_TYPES = {".htm": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8"}


async def phone_page(path, headers):
    """The listener's plain GETs serve the PBX's phone web app; websocket upgrades go on."""
    if "websocket" in headers.get("Upgrade", "").lower():
        return None
    name = PHONE_FILES.get(path.split("?", 1)[0])
    if name is None:
        event("HTTP %s 404" % path)
        return http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"not found\n"
    with open(os.path.join(PHONE_DIR, name), "rb") as f:
        body = f.read()
    event("HTTP %s 200" % path)
    return http.HTTPStatus.OK, [("Content-Type", PHONE_TYPES[os.path.splitext(name)[1]]), ("Cache-Control", "no-store")], body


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
        self.hw = None
        # Silent from its start when a "silent" command counted it in, whatever comes later.
        self.silent = pbx.silent_next > 0
        if self.silent:
            pbx.silent_next -= 1

    @property
    def sip(self):
        return self.login.sip

    async def serve(self):
        event("CONNECT %d" % self.id)
        event("ON %d %d" % (self.id, self.websocket.local_address[1]))
        event("FROM %d %s" % (self.id, self.websocket.remote_address[0]))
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
        if (self.pbx.silent or self.silent) and mt in ("AppChallenge", "AppLogin"):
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
                self.hw = message.get("hw")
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
PEER_NAMES = ("answer", "ring", "busy", "xparent")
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
                "G729B": bytes(20), "G729AB": bytes(20), "OPUS-NB": b"\xf8\xff\xfe", "OPUS-WB": b"\xf8\xff\xfe",
                # transparent data has no silence: a pattern the far end can recognise
                "XPARENT": bytes(range(160))}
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


def dtmf_entry(channels):
    for entry in channels.get("ch", []):
        if isinstance(entry, dict) and entry.get("coder") == "DTMF":
            return entry
    return None


VIDEO_CODERS = ("VP8", "H264")


def first_video_coder(channels):
    for entry in channels.get("ch", []):
        if isinstance(entry, dict) and str(entry.get("coder", "")).upper() in VIDEO_CODERS:
            return entry
    return None


def video_target(channels):
    """Where the far end wants its video: its first video ICE candidate."""
    ice = channels.get("video_ice")
    if isinstance(ice, dict) and isinstance(ice.get("candidate"), list):
        for candidate in ice["candidate"]:
            if isinstance(candidate, dict) and candidate.get("addr") and candidate.get("rtp"):
                return candidate["addr"], int(candidate["rtp"])
    return None


# RFC 4733 event codes of the DTMF digits
DTMF_DIGITS = "0123456789*#ABCD"


class TelephoneEvents:
    """The RFC 4733 telephone events one media peer receives: an event is one digit, reported once
    (DIGIT) when its first end packet arrives; the repeated end packets of the same event (same RTP
    timestamp) are passed over."""

    def __init__(self, label):
        self.label = label
        self.text = ""
        self.ended = None  # RTP timestamp of the last ended event

    def received(self, data):
        header = 12 + 4 * (data[0] & 0x0F)
        if data[0] & 0x10 and len(data) >= header + 4:  # header extension
            header += 4 + 4 * struct.unpack("!H", data[header + 2:header + 4])[0]
        if len(data) < header + 4:
            return
        timestamp = struct.unpack("!I", data[4:8])[0]
        code, flags, duration = struct.unpack("!BBH", data[header:header + 4])
        if not flags & 0x80 or timestamp == self.ended:
            return
        self.ended = timestamp
        digit = DTMF_DIGITS[code] if code < len(DTMF_DIGITS) else "E%d" % code
        self.text += digit
        event("DIGIT %s %s %d %d" % (self.label, digit, duration, flags & 0x3F))


# The address the media peers bind and announce (--media-address).
MEDIA_ADDRESS = "127.0.0.1"
# (certificate file, key file, signalled fingerprint) of every peer's DTLS-SRTP; None with --media-plain.
MEDIA_DTLS = None
# With --stranger: a party on that address of the media link forges hellos during every handshake.
STRANGER = None


def unframe(data):
    """The payloads of a framed file: each after its length (2 bytes, big-endian)."""
    at = 0
    while at + 2 <= len(data):
        n = struct.unpack("!H", data[at:at + 2])[0]
        if at + 2 + n > len(data):
            return
        yield data[at + 2:at + 2 + n]
        at += 2 + n


# The stranger's forgeries (RFC 3550 RTCP, RFC 3711 SRTP/SRTCP, RFC 8656 ChannelData): packets that
# name the peer's SSRC but carry no tag made with the keys.
FORGED_NTP = 0x0BADF00D_DEADBEEF  # its middle 32 bits would come back as LSR in a report that took it
FORGED_CHANNELS = range(0x4000, 0x4010)  # the first channel numbers a TURN client binds


def forged_rtcp(peer_ssrc, far_ssrc):
    """A BYE, a sender report (its block telling the far end that all its media were lost) and both
    as one compound packet, in the clear; and that compound as SRTCP with the E flag and without,
    each with a tag of no key."""
    bye = struct.pack("!BBHI", 0x81, 203, 1, peer_ssrc)
    report = struct.pack("!IIIIII", far_ssrc, 0xFF7FFFFF, 0x0001FFFF, 0x7FFFFFFF, 0x12345678, 0x10000)
    sender = struct.pack("!BBHIQIII", 0x81, 200, 12, peer_ssrc, FORGED_NTP, 0x55555555, 0x7FFFFFFF, 0x7FFFFFFF) + report
    compound = sender + bye
    srtcp = [compound + struct.pack("!I", flag | 0x7FFF0000 + n) + secrets.token_bytes(dtls_srtp.TAG)
             for n, flag in enumerate((0x80000000, 0))]
    return [bye, sender, compound] + srtcp


def forged_srtp(pt, ssrc, sequence, timestamp, count):
    """SRTP-looking packets of the peer's stream just ahead of its sequence, their tags of no key: a
    receiver that tried them would count as many authentication failures."""
    return [struct.pack("!BBHII", 0x80, pt, (sequence + n) & 0xFFFF, (timestamp + 160 * n) & 0xFFFFFFFF, ssrc)
            + secrets.token_bytes(160 + dtls_srtp.TAG) for n in range(1, count + 1)]


def channel_data(channel, payload):
    """A ChannelData message (RFC 8656 12.4), padded to four bytes as over a stream."""
    frame = struct.pack("!HH", channel, len(payload)) + payload
    return frame + bytes(-len(frame) % 4)


class MediaPeer(asyncio.DatagramProtocol):
    """The media of a peer inside the PBX: one UDP socket on MEDIA_ADDRESS, RTP every 20 ms once the far
    end's address and coder are known, and a record of what arrives. label: "<id> <call>" of the
    registration's call it talks to. It is an ICE-lite agent: it answers the far end's connectivity
    checks on its socket and checks nothing itself, so the far end takes the controlling role. Its
    audio ICE part carries the fingerprint of its certificate; when the far end's carries one too,
    it takes the DTLS role its answer or the far end's answer gives, runs the handshake through an
    openssl process (tests/peers/dtls_srtp.py), takes the keys only when the far end's certificate
    matches the fingerprint the far end signalled, and then sends and takes SRTP only (nothing in
    the clear before the keys, nothing at all after a failed handshake); "failed" counts RTP whose
    tag did not verify. With --media-plain it offers no fingerprint: its media run unencrypted
    ("No Encryption"). With --stranger, a socket on that address sends forged hellos of each kind to
    the far end as soon as the far end's first DTLS datagram arrives (a relayed far end gets them in
    ChannelData at its own sockets too; "forged" counts them), and its other forgeries on "forge".
    Once keyed it reads the far end's SRTCP reports on its own stream."""

    def __init__(self, label):
        self.label = label
        self.transport = None
        self.port = 0
        self.usr, self.pwd = random_text(4), random_text(22)
        self.checks = 0  # connectivity checks answered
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
        self.sending = True  # the "rtp" command pauses and resumes the sender
        self.dtmf_pt = None
        self.digits = TelephoneEvents(label)
        self.ssrc = 0  # the far end's, from its first RTP
        self.playing = []  # payloads still to send in place of silence
        self.recording = None  # the file the payloads of the coder go to
        self.framed = False  # each payload recorded after its length
        self.dtls_client = None  # the DTLS role once known (True: client); None: no DTLS
        self.far_fingerprint = None  # what the far end signalled in its ICE part
        self.dtls = None
        self.dtls_error = None  # why the handshake failed
        self.srtp_send = self.srtp_recv = None
        self.failed = 0
        self.forged = 0
        self.stranger = None
        self.own_ssrc = None  # of the stream this peer sends, and where that stream is
        self.sequence = self.timestamp = 0
        self.rtcp_target = None  # where the far end takes RTCP
        self.far_bases = []  # the far end's own sockets behind its relayed candidate ("relayed")
        self.reports = 0  # SRTCP reports of the far end that verified
        self.reported = None  # what the latest says of our stream: highest sequence number, LSR
        self.lsr = None
        self.rtcp_failed = 0

    def play(self, path, framed=False):
        with open(path, "rb") as f:
            data = f.read()
        if framed:
            self.playing = list(unframe(data))
        else:
            self.playing = [data[i:i + 160] for i in range(0, len(data), 160)]

    def record(self, path, framed=False):
        if self.recording is not None:
            self.recording.close()
        self.recording = open(path, "wb", buffering=0)
        self.framed = framed

    async def open(self):
        loop = asyncio.get_running_loop()
        self.transport, _ = await loop.create_datagram_endpoint(lambda: self, local_addr=(MEDIA_ADDRESS, 0))
        self.port = self.transport.get_extra_info("sockname")[1]

    def answer_check(self, data, addr):
        """A STUN Binding request for us (USERNAME "<ours>:<theirs>", integrity with our password) gets
        a success response naming its source; anything else gets nothing."""
        try:
            request = stun.parse_message(data, integrity_key=self.pwd.encode())
        except ValueError:
            return
        user = request.attributes.get("USERNAME", "")
        if (request.message_method != stun.Method.BINDING or request.message_class != stun.Class.REQUEST
                or "MESSAGE-INTEGRITY" not in request.attributes or not user.startswith(self.usr + ":")):
            return
        response = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.RESPONSE,
                                transaction_id=request.transaction_id)
        response.attributes["XOR-MAPPED-ADDRESS"] = addr[:2]
        response.add_message_integrity(self.pwd.encode())  # and FINGERPRINT
        self.transport.sendto(bytes(response), addr)
        self.checks += 1

    def datagram_received(self, data, addr):
        if len(data) >= 20 and data[0] < 2 and data[4:8] == b"\x21\x12\xa4\x42":
            self.answer_check(data, addr)
            return
        # RTCP by its packet type (RFC 5761 4): once keyed, the far end's SRTCP reports
        if self.srtp_recv and len(data) >= 8 and data[0] >> 6 == 2 and 192 <= data[1] <= 223:
            plain = self.srtp_recv.unprotect_rtcp(data)
            if plain is None:
                self.rtcp_failed += 1
            else:
                self.read_reports(plain)
            self.other += 1
            return
        if data and 20 <= data[0] < 64 and self.dtls is not None:
            if STRANGER and self.stranger is None:
                self.forge(addr)
            self.dtls.feed(data)
            return
        if self.dtls_client is not None and len(data) >= 12 and data[0] >> 6 == 2 \
                and not 72 <= (data[1] & 0x7F) <= 76:
            plain = self.srtp_recv.unprotect(data) if self.srtp_recv else None
            if plain is None:
                self.failed += 1
                return
            data = plain
        # RTP version 2 that is no RTCP (payload types 72-76 with the marker bit are RTCP's 200-204)
        if len(data) >= 12 and data[0] >> 6 == 2 and not 72 <= (data[1] & 0x7F) <= 76:
            pt = data[1] & 0x7F
            if pt == self.dtmf_pt:
                self.digits.received(data)
            elif pt == self.pt and self.recording is not None:
                start = 12 + 4 * (data[0] & 0x0F)
                if data[0] & 0x10 and len(data) >= start + 4:
                    start += 4 + 4 * struct.unpack("!H", data[start + 2:start + 4])[0]
                payload = data[start:]
                self.recording.write(struct.pack("!H", len(payload)) + payload if self.framed else payload)
            if self.received == 0:
                event("RTP %s %d %d" % (self.label, pt, len(data) - 12))
                self.source = "%s:%d" % addr[:2]
                self.ssrc = struct.unpack("!I", data[8:12])[0]
            self.received += 1
            self.bytes += len(data) - 12
            if pt not in self.pts:
                self.pts.append(pt)
        else:
            self.other += 1

    def error_received(self, exc):
        pass

    def read_reports(self, rtcp):
        """The report block on our stream in the sender and receiver reports of a compound packet
        (RFC 3550 6.4): its extended highest sequence number and LSR."""
        self.reports += 1
        at = 0
        while at + 8 <= len(rtcp):
            count, kind, words = rtcp[at] & 0x1F, rtcp[at + 1], struct.unpack("!H", rtcp[at + 2:at + 4])[0]
            end = at + 4 + 4 * words
            if kind in (200, 201):
                block = at + (28 if kind == 200 else 8)
                for _ in range(count):
                    if block + 24 > min(end, len(rtcp)):
                        break
                    ssrc, _, highest, _, lsr, _ = struct.unpack("!IIIIII", rtcp[block:block + 24])
                    if ssrc == self.own_ssrc:
                        self.reported, self.lsr = highest, lsr
                    block += 24
            at = end

    def ice(self, rtcp_mux, dtls=True):
        candidate = {"foundation": "1", "addr": MEDIA_ADDRESS, "rtp": self.port, "rtp_prio": 2130706431,
                     "type": "HOST"}
        if not rtcp_mux:
            # one socket: RTCP comes to the RTP port too
            candidate.update({"rtcp": self.port, "rtcp_prio": 2130706430})
        part = {"usr": self.usr, "pwd": self.pwd, "lite": True, "candidate": [candidate]}
        # without a fingerprint the calls run unencrypted ("No Encryption")
        if MEDIA_DTLS and dtls:
            part["fingerprint"] = MEDIA_DTLS[2]
        return part

    def forge(self, far):
        """The stranger's hellos, to the far end's address and port; when the far end is relayed, to
        its own sockets too ("relayed"), in ChannelData of the first channels, as though the relay
        sent them."""
        self.stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.stranger.bind((STRANGER, 0))
        for datagram in dtls_srtp.forged_hellos():
            self.stranger.sendto(datagram, far)
            self.forged += 1
        self.forge_relayed(dtls_srtp.forged_hellos())

    def forge_relayed(self, datagrams):
        for base in self.far_bases:
            for datagram in datagrams:
                for channel in FORGED_CHANNELS:
                    self.stranger.sendto(channel_data(channel, datagram), base)
                    self.forged += 1

    def forge_keyed(self):
        """During the keyed call the stranger sends RTCP and SRTP-looking packets with our SSRC to the
        far end's RTCP and RTP address, and those and hellos in ChannelData to a relayed far end's
        own socket; the number sent, None without a stranger or before the keys."""
        if not STRANGER or self.srtp_send is None or self.own_ssrc is None:
            return None
        if self.stranger is None:
            self.stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.stranger.bind((STRANGER, 0))
        before = self.forged
        rtcp = forged_rtcp(self.own_ssrc, self.ssrc)
        srtp = forged_srtp(self.pt, self.own_ssrc, self.sequence, self.timestamp, 12)
        for datagram in rtcp:
            self.stranger.sendto(datagram, self.rtcp_target or self.target)
            self.forged += 1
        for datagram in srtp:
            self.stranger.sendto(datagram, self.target)
            self.forged += 1
        self.forge_relayed(rtcp + srtp + dtls_srtp.forged_hellos())
        return self.forged - before

    def far_rtcp(self, channels, mux):
        """Where the far end takes RTCP without "audio_rtcp_mux": its first candidate's RTCP port."""
        ice = channels.get("audio_ice")
        candidates = ice.get("candidate") if isinstance(ice, dict) else None
        first = next((c for c in candidates if isinstance(c, dict) and c.get("addr") and c.get("rtp")), None) \
            if isinstance(candidates, list) else None
        if first is not None and not mux and first.get("rtcp"):
            self.rtcp_target = (first["addr"], int(first["rtcp"]))

    def keyed(self, send, receive):
        self.srtp_send, self.srtp_recv = send, receive
        event("DTLS %s %s" % (self.label, "client" if self.dtls_client else "server"))

    def dtls_failed(self, why):
        self.dtls_error = why
        event("DTLS %s failed %s" % (self.label, why))

    def dtls_role(self, channels, ours):
        """The DTLS role of this side by the setup roles, when both sides offer a fingerprint."""
        ice = channels.get("audio_ice")
        if MEDIA_DTLS and isinstance(ice, dict) and ice.get("fingerprint") and ours in ("active", "passive"):
            self.dtls_client = ours == "active"
            self.far_fingerprint = ice["fingerprint"]

    def entry(self, name, rate, pt):
        return {"coder": name, "rate": rate, "pt": pt, "xmit": 20, "recv": 20, "addr": MEDIA_ADDRESS, "port": self.port}

    def proposal(self, coders):
        """The media part of an offer of these coders (names), DTMF 101 last."""
        entries = []
        for name in coders:
            pt, rate = AUDIO_CODERS.get(name.upper(), (0, 8000))
            entries.append(self.entry(name, rate, pt))
        entries.append(self.entry("DTMF", 8000, 101))
        self.dtmf_pt = 101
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
        dtmf = dtmf_entry(offer)
        if dtmf is not None:
            self.dtmf_pt = int(dtmf.get("pt") or 101)
            entries.append(self.entry("DTMF", dtmf.get("rate") or 8000, self.dtmf_pt))
        mux = offer.get("audio_rtcp_mux") is True
        channels = {"source": "REMOTE", "ch": entries}
        if mux:
            channels["audio_rtcp_mux"] = True
        channels["audio_setup_role"] = "passive" if offer.get("audio_setup_role") == "active" else "active"
        channels["audio_ice"] = self.ice(mux)
        self.far_rtcp(offer, mux)
        self.dtls_role(offer, channels["audio_setup_role"])
        self.use(name, pt, media_target(offer))
        return {"channels_cmd": "SELECT", "channels": channels}

    def selected(self, channels):
        """The far end answered our offer: send with its coder to its address."""
        chosen = first_audio_coder(channels)
        far_role = channels.get("audio_setup_role")
        self.far_rtcp(channels, channels.get("audio_rtcp_mux") is True)
        self.dtls_role(channels, {"active": "passive", "passive": "active"}.get(far_role))
        if chosen is not None:
            name = str(chosen["coder"])
            self.use(name, chosen.get("pt") or AUDIO_CODERS[name.upper()][0], media_target(channels))
        dtmf = dtmf_entry(channels)
        if dtmf is not None:
            self.dtmf_pt = int(dtmf.get("pt") or 101)

    def use(self, name, pt, target):
        self.coder, self.pt = name, int(pt)
        if target is not None:
            self.target = target

    def start(self):
        if self.sender is None and self.target is not None and self.coder is not None and self.transport:
            if self.dtls_client is not None and self.dtls is None:
                self.dtls = dtls_srtp.DtlsLink(MEDIA_ADDRESS, self.dtls_client, MEDIA_DTLS[0], MEDIA_DTLS[1],
                                               self.far_fingerprint,
                                               lambda d: self.transport and self.transport.sendto(d, self.target),
                                               self.keyed, self.dtls_failed)
                asyncio.get_running_loop().create_task(self.dtls.start())
            self.sender = asyncio.get_running_loop().create_task(self.send_rtp())

    async def send_rtp(self):
        loop = asyncio.get_running_loop()
        ssrc = self.own_ssrc = secrets.randbits(32)
        sequence = secrets.randbits(16)
        timestamp = secrets.randbits(32)
        step = 960 if self.coder.upper().startswith("OPUS") else 160
        frame = SILENT_FRAME.get(self.coder.upper(), bytes(160))
        due = loop.time()
        while self.transport is not None:
            if self.sending:
                header = struct.pack("!BBHII", 0x80, self.pt, sequence & 0xFFFF, timestamp & 0xFFFFFFFF, ssrc)
                packet = header + (self.playing.pop(0) if self.playing else frame)
                if self.dtls_client is None or self.srtp_send is not None:
                    # never in the clear while the keys are awaited
                    if self.srtp_send is not None:
                        packet = self.srtp_send.protect(packet)
                    self.transport.sendto(packet, self.target)
                    self.sent += 1
                    self.sequence, self.timestamp = sequence & 0xFFFF, timestamp & 0xFFFFFFFF
                    sequence += 1
            # the clock runs on while paused, as a sender that stopped sending
            timestamp += step
            due += 0.02
            if due < loop.time():
                # a late turn is not made up by a burst: packets stay 20 ms apart
                due = loop.time() + 0.02
            await asyncio.sleep(due - loop.time())

    def close(self):
        if self.recording is not None:
            self.recording.close()
            self.recording = None
        if self.sender is not None:
            self.sender.cancel()
        if self.dtls is not None:
            self.dtls.close()
        if self.stranger is not None:
            self.stranger.close()
        if self.transport is not None:
            self.transport.close()
            self.transport = None

    def stats(self):
        return {"coder": self.coder, "pt": self.pt, "port": self.port,
                "target": "%s:%d" % tuple(self.target) if self.target else None,
                "sent": self.sent, "received": self.received, "bytes": self.bytes, "pts": self.pts,
                "from": self.source, "other": self.other, "checks": self.checks, "sending": self.sending,
                "digits": self.digits.text, "ssrc": self.ssrc,
                "dtls": "none" if self.dtls_client is None else "keyed" if self.srtp_send else
                "failed" if self.dtls_error else "handshake", "dtls_error": self.dtls_error,
                "failed": self.failed, "forged": self.forged, "seq": self.sequence, "reports": self.reports,
                "reported": self.reported, "lsr": self.lsr, "rtcp_failed": self.rtcp_failed}

    def select_video(self, offer):
        """The video part answering an offer (members for the SELECT's "channels"), or None when
        it offers no video coder; this peer then takes the video."""
        chosen = first_video_coder(offer)
        if chosen is None:
            return None
        self.coder, self.pt, self.target = str(chosen["coder"]), int(chosen.get("pt") or 0), video_target(offer)
        self.sending = False
        mux = offer.get("video_rtcp_mux") is True
        entry = {"coder": self.coder, "pt": self.pt, "addr": MEDIA_ADDRESS, "port": self.port}
        for key in ("profile-level-id", "packetization-mode"):
            if key in chosen:
                entry[key] = chosen[key]
        part = {"entry": entry, "video_setup_role": "passive" if offer.get("video_setup_role") == "active"
                else "active", "video_ice": self.ice(mux, dtls=False)}
        if mux:
            part["video_rtcp_mux"] = True
        return part

    def send_rtcp(self, packet):
        if self.transport is None or self.target is None:
            return False
        self.transport.sendto(packet, tuple(self.target))
        return True


class RegistrationEnd:
    """A call's end at a registration: its connection and the call id on that connection."""

    def __init__(self, connection, call):
        self.connection = connection
        self.call = call
        self.channels = None  # the last media part it sent

    @property
    def key(self):
        return (self.connection.id, self.call)

    @property
    def party(self):
        return self.connection.pbx.party(self.connection)

    def describe(self):
        return "reg %d %d" % self.key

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
        self.video = None  # the video of an "answer" to an offer with video
        self.call = None
        self.connected = False
        self.channels = None  # the last media part it sent
        self.party = {}  # who it is: the called party, or the calling party of a "call" command

    def describe(self):
        return self.kind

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
            offer = sig.get("channels", {})
            if self.call.pbx.answer_video and first_video_coder(offer) is not None:
                self.video = MediaPeer(self.call.label + " video")
                await self.video.open()
                self.call.pbx.media[self.call.label + " video"] = self.video
                part = self.video.select_video(offer)
                select["channels"]["ch"].append(part.pop("entry"))
                select["channels"].update(part)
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
        for media in (self.media, self.video):
            if media is not None:
                media.close()


class XparentEnd(PeerEnd):
    """The far end of an RTP test point's transparent call: it checks that the offer holds
    "XPARENT" only (XPARENT), then answers with "conn" selecting it and sends RTP; any other offer
    gets "disc" cause 88."""

    def __init__(self):
        super().__init__("xparent")

    async def offered(self, sig, called):
        channels = sig.get("channels") if isinstance(sig.get("channels"), dict) else {}
        coders = [str(entry.get("coder")) for entry in channels.get("ch", []) if isinstance(entry, dict)]
        video = any(key.startswith("video") for key in channels)
        transparent = bool(coders) and set(coders) == {"XPARENT"} and not video
        event("XPARENT %s %s %s" % (self.call.label, "ok" if transparent else "bad", ",".join(coders) or "-"))
        if not transparent:
            await self.call.reply(self, {"type": "disc", "cau": {"num": 88}})
            return
        media = await self.open_media(self.call.label)
        conn = {"type": "conn", "cn": called}
        conn.update(media.select(channels))
        await self.call.reply(self, conn)
        self.connected = True
        media.start()


def peer_end(kind):
    """The peer inside the PBX for a routed setup."""
    return XparentEnd() if kind == "xparent" else PeerEnd(kind)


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
        registration = self.registration_end()
        self.label = "%d %d" % registration.key if registration else "peers"

    def registration_end(self):
        return next((end for end in self.ends if isinstance(end, RegistrationEnd)), None)

    def other(self, end):
        return self.ends[1] if end is self.ends[0] else self.ends[0]

    async def forward(self, source, sig):
        """A message of one end: to the other end; "rel" ends the call. Facilities meant for the
        PBX are carried out after it."""
        sig, services = self.pbx.services.passing(source, sig)
        if sig is not None:
            await self.other(source).deliver(sig)
            if sig.get("type") == "rel":
                self.end(cause_of(sig))
        if services:
            await self.pbx.services.carry_out(self, source, services)

    async def reply(self, peer, sig):
        await self.forward(peer, sig)

    def end(self, cause):
        for end in self.ends:
            if isinstance(end, RegistrationEnd):
                if self.pbx.calls.get(end.key, (None,))[0] is self:
                    del self.pbx.calls[end.key]
            end.close(cause)

    async def release(self, cause):
        """The PBX ends the call: "rel" with the cause to every registration."""
        sig = {"type": "rel", "cau": {"num": cause}} if cause else {"type": "rel"}
        for end in self.ends:
            if isinstance(end, RegistrationEnd):
                await end.deliver(dict(sig))
        self.end(cause)


# ---------------------------------------------------------------------------------------------
# Call services: the facilities a registration asks the PBX for, reconnection routing, control
# commands and the media peer's RTP on command.

def reconnect_hw(sig):
    """The "hw" of a setup's "reconnect_setup" facility, or None when it has none."""
    for entry in sig.get("fty") or []:
        if isinstance(entry, dict) and entry.get("type") == "reconnect_setup":
            return str(entry.get("hw", ""))
    return None


def party_of(value):
    """The number and SIP name of a party object (empty when it is none)."""
    return {key: value[key] for key in ("num", "sip") if isinstance(value, dict) and value.get(key)}


class CallServices:
    """What the PBX does for a registration beyond relaying: hold and retrieve become notifications
    on the far leg; transfer, reroute and park move the far leg; the rest of a message is relayed."""

    COMMANDS = ("control", "rtp", "closing", "ct_request", "play", "record")
    # facilities a registration sends to the PBX itself: carried out, never relayed
    FOR_THE_PBX = ("ct_identify", "ct_initiate", "diversion_callreroute", "cp_park", "quorvalinde_remote_control")
    NOTIFY = {"remote_hold": "hold_notify", "remote_retrieve": "retrieve_notify"}

    def __init__(self, pbx):
        self.pbx = pbx
        self.identified = {}  # ct_identify id -> (Call, RegistrationEnd) it names
        self.last_id = 0
        self.closing = {"type": "rel", "cau": {"num": 16}}  # what far ends get when a connection closes

    def passing(self, source, sig):
        """A message on its way from source: (what the far end gets or None, the facilities the PBX
        carries out)."""
        if isinstance(sig.get("channels"), dict):
            source.channels = sig["channels"]
        fty = sig.get("fty")
        if not isinstance(source, RegistrationEnd) or not isinstance(fty, list):
            return sig, []
        relayed, services = [], []
        for entry in fty:
            kind = entry.get("type") if isinstance(entry, dict) else None
            if kind in self.NOTIFY:
                relayed.append({"type": self.NOTIFY[kind]})
            elif kind in self.FOR_THE_PBX:
                services.append(entry)
            else:
                relayed.append(entry)
        if relayed == fty:
            return sig, services
        sig = dict(sig, fty=relayed)
        if not relayed:
            if sig.get("type") == "facility":
                return None, services
            del sig["fty"]
        return sig, services

    async def carry_out(self, call, source, services):
        for entry in services:
            if self.pbx.calls.get(source.key, (None,))[0] is not call:
                return  # an earlier one took the leg away
            kind = entry["type"]
            if kind == "ct_identify":
                await self.identify(call, source)
            elif kind == "ct_initiate" and "id" in entry:
                await self.join(call, source, entry["id"])
            elif kind == "ct_initiate":
                await self.reroute(call, source, entry.get("dst"))
            elif kind == "diversion_callreroute":
                await self.reroute(call, source, entry.get("called"))
            elif kind == "cp_park":
                await self.park(call, source, entry)

    async def identify(self, call, source):
        self.last_id += 1
        self.identified[self.last_id] = (call, source)
        await source.deliver({"type": "facility", "fty": [{"type": "ct_identify_result", "id": self.last_id}]})

    def leave(self, end, sig, cause):
        """Takes a registration's leg out of its call and ends it there."""
        del self.pbx.calls[end.key]
        end.close(cause)
        return end.deliver(sig)

    async def join(self, call, source, number):
        """The far legs of the identified call and of this one talk to each other; the transferring
        registration's two legs are released."""
        identified = self.identified.pop(number, None) if isinstance(number, int) else None
        if identified is None or identified[0] is call or \
                self.pbx.calls.get(identified[1].key, (None,))[0] is not identified[0]:
            event("JOIN %s refused" % source.describe())
            return
        other_call, other_source = identified
        first, second = other_call.other(other_source), call.other(source)
        joined = Call(self.pbx, first, second)
        event("JOIN %s %s" % (first.describe(), second.describe()))
        for end, far in ((first, second), (second, first)):
            if isinstance(end, PeerEnd) and end.media is not None and far.channels is not None:
                end.media.selected(far.channels)
            await end.deliver({"type": "facility", "fty": [{"type": "ct_complete", "remote": far.party}]})
        released = {"type": "rel", "cau": {"num": 16}}
        for end in (other_source, source):
            await self.leave(end, dict(released), 16)
        return joined

    async def reroute(self, call, source, target):
        """The leg is released; the far party calls the target instead, with its own media."""
        cd = party_of(target)
        if not cd:
            event("REROUTE %s refused" % source.describe())
            return
        far = call.other(source)
        await self.leave(source, {"type": "rel", "cau": {"num": 16}}, 16)
        sig = {"type": "setup", "cg": far.party, "cd": cd, "channel": -1, "confId": secrets.token_hex(16),
               "fty": []}
        if far.channels is not None:
            sig.update({"channels_cmd": "PROPOSAL", "channels": far.channels})
        where = self.pbx.route(cd)
        if isinstance(where, Connection):
            callee = RegistrationEnd(where, self.pbx.next_far_call())
            Call(self.pbx, far, callee)
            event("REROUTE %s %s" % (far.describe(), callee.describe()))
            await callee.deliver(sig)
            return
        peer = peer_end(where or "unknown")
        peer.party = cd
        Call(self.pbx, far, peer)
        event("REROUTE %s %s" % (far.describe(), peer.kind))
        await peer.offered(sig, cd)

    async def park(self, call, source, entry):
        """The leg is released with "cp_park_result"; the far party waits parked."""
        parked_to = party_of(entry.get("parked_to")) or source.party
        far = call.other(source)
        place = PeerEnd("parked")
        place.party = parked_to
        Call(self.pbx, far, place)
        event("PARKED %s %s" % (far.describe(), compact(parked_to)))
        await self.leave(source, {"type": "rel", "cp_park_result": {"parked_to": parked_to}}, 0)

    def reconnect_target(self, hw):
        """Where a reconnect setup goes: the test when its hw is scripted, else the latest
        registration with that hw, else None."""
        if hw in self.pbx.scripts:
            return "script"
        for connection in reversed(list(self.pbx.connections.values())):
            if connection.registered and connection.hw == hw:
                return connection
        return None

    async def refuse_reconnect(self, caller):
        event("ROUTE %d %d nohw" % caller.key)
        caller.close(63)
        await caller.deliver({"type": "rel", "cau": {"num": 63}})

    async def command(self, name, connection, command):
        if name == "closing":
            self.closing = dict(command["sig"])
            return
        if connection is None:
            return
        key = (connection.id, command["call"])
        if name == "rtp":
            media = self.pbx.media.get("%d %d" % key)
            if media is not None:
                media.sending = bool(command["on"])
            event("SENDING %d %d %s" % (key[0], key[1], "none" if media is None else
                                         "on" if media.sending else "off"))
        elif name in ("play", "record"):
            media = self.pbx.media.get("%d %d" % key)
            if media is not None:
                (media.play if name == "play" else media.record)(command["file"], command.get("framed") is True)
            event("%s %d %d %s" % (name.upper(), key[0], key[1], "none" if media is None else "on"))
        elif name == "control":
            control = {"type": "quorvalinde_remote_control", "control": command["control"]}
            control.update(command.get("args", {}))
            await self.to_leg(connection, key, {"type": command.get("message", "facility"), "fty": [control]})
        elif name == "ct_request":
            self.last_id += 1
            event("CTREQUEST %d %d %d" % (key[0], key[1], self.last_id))
            initiate = {"type": "ct_initiate", "id": self.last_id, "dst": command.get("dst", {})}
            await self.to_leg(connection, key, {"type": "facility", "fty": [initiate]})

    async def to_leg(self, connection, key, sig):
        """A message of the PBX to a registration's call, known to the PBX or not."""
        known = self.pbx.calls.get(key)
        if known is not None:
            await known[1].deliver(sig)
        else:
            await connection.send_signaling({"mt": "Signaling", "call": key[1], "sig": sig})


# What --demo answers to every Register; "stun" names the PBX's STUN server once it runs.
DEMO_REGISTRATION = {"addr": "127.0.0.1", "prefixIntl": "000", "prefixNtl": "00", "prefixSubs": "0",
                     "country": "49", "area": "7031", "subscriber": "73009", "maxIntern": 4, "tones": 1,
                     "stun": "127.0.0.1:3478", "recordingUsr": "demo-recorder", "recordingPwd": "demo-recording"}


class StunServer(asyncio.DatagramProtocol):
    """The PBX's STUN server beside its media peers: a Binding request gets a success response with
    the request's source as XOR-MAPPED-ADDRESS (RFC 5389, no credentials), anything else nothing."""

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        try:
            request = stun.parse_message(data)
        except ValueError:
            return
        if request.message_method != stun.Method.BINDING or request.message_class != stun.Class.REQUEST:
            return
        response = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.RESPONSE,
                                transaction_id=request.transaction_id)
        response.attributes["XOR-MAPPED-ADDRESS"] = addr[:2]
        self.transport.sendto(bytes(response), addr)

    def error_received(self, exc):
        pass


class TestPbx:
    def __init__(self, password, host="127.0.0.1"):
        self.password = password
        self.host = host
        self.registration = {}
        self.register_errors = []
        self.checkcall_ok = True
        self.presence_activity = None
        self.delay_ms = 0
        self.servers = {}
        self.challenges = []
        self.rejects = 0
        self.silent = False
        self.silent_next = 0
        self.connections = {}
        self.count = 0
        self.calls = {}  # (connection id, call id) -> (Call, RegistrationEnd)
        self.numbers = {}  # SIP name -> number of registrations
        self.scripts = set()
        self.far_calls = 0
        self.media = {}  # "<id> <call>" -> MediaPeer, kept after the call
        self.answer_video = False  # "answer" takes the video of an offer ("answer_video")
        self.diversions = Diversions(self)
        self.services = CallServices(self)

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
        if isinstance(sig.get("channels"), dict):
            caller.channels = sig["channels"]
        if sig.get("complete") is not True:
            await caller.deliver({"type": "setup_ack"})
        cd = sig.get("cd") if isinstance(sig.get("cd"), dict) else {}
        target = self.route(cd)
        hw = reconnect_hw(sig)
        if hw is not None:
            target = self.services.reconnect_target(hw)
            if target is None:
                await self.services.refuse_reconnect(caller)
                return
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
        peer = peer_end(target or "unknown")
        peer.party = {key: cd[key] for key in ("num", "sip") if key in cd}
        Call(self, caller, peer)
        event("ROUTE %d %d %s" % (connection.id, call_id, peer.kind))
        if target is not None:
            await caller.deliver({"type": "call_proc"})
        called = {key: cd[key] for key in ("num", "sip") if key in cd}
        await peer.offered(sig, called)

    async def connection_closed(self, connection):
        """The far ends of its calls get "rel" with cause 16 (or what "closing" set)."""
        for key, (call, end) in list(self.calls.items()):
            if key[0] == connection.id and key in self.calls:
                await call.forward(end, dict(self.services.closing))

    async def call_registration(self, connection, command):
        """A call of the PBX to a registration, from a peer of its own."""
        peer = PeerEnd("script" if command.get("peer") == "script" else "caller")
        callee = RegistrationEnd(connection, self.next_far_call())
        call = Call(self, peer, callee)
        cd = command.get("cd") or self.party(connection)
        peer.party = command.get("cg", {"num": "300", "sip": "pbx-caller"})
        sig = {"type": "setup", "cg": peer.party, "cd": cd,
               "channel": -1, "confId": secrets.token_hex(16), "fty": command.get("fty", [])}
        coders = command.get("coders", ["G711A", "G711u", "G722"])
        if coders:
            media = await peer.open_media(call.label)
            sig.update(media.proposal(coders))
            peer.channels = sig["channels"]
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
            if "connections" in command:
                self.silent_next = int(command["connections"]) if command["on"] else 0
            else:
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
        elif name == "answer_video":
            self.answer_video = bool(command["on"])
        elif name == "script":
            self.scripts.add(command["number"])
        elif name in ("diversions", "diversion_error"):
            self.diversions.command(command)
        elif name == "call" and connection:
            await self.call_registration(connection, command)
        elif name in ("sig", "release", "media", "rtcp", "forge", "relayed") and connection:
            await self.call_command(name, connection, command)
        elif name in CallServices.COMMANDS:
            await self.services.command(name, connection, command)
        return name

    async def call_command(self, name, connection, command):
        key = (connection.id, command["call"])
        known = self.calls.get(key)
        if name == "media":
            media = self.media.get("%d %d" % key + (" video" if command.get("video") else ""))
            event("MEDIA %d %d %s" % (key[0], key[1], compact(media.stats()) if media else "none"))
        elif name == "rtcp":
            video = self.media.get("%d %d video" % key)
            sent = video is not None and video.send_rtcp(bytes.fromhex(command["hex"]))
            event("RTCP %d %d %s" % (key[0], key[1], "sent" if sent else "none"))
        elif name == "relayed":
            media = self.media.get("%d %d" % key)
            if media is not None:
                media.far_bases = [(address, int(port)) for address, port in command["at"]]
            event("RELAYED %d %d %s" % (key[0], key[1], len(media.far_bases) if media else "none"))
        elif name == "forge":
            media = self.media.get("%d %d" % key)
            sent = media.forge_keyed() if media else None
            event("FORGED %d %d %s" % (key[0], key[1], sent if sent is not None else "none"))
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
            server = await websockets.serve(self.accept, self.host, port, ping_interval=None, max_size=None, ssl=tls,
                                            process_request=phone_page)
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
    parser.add_argument("--host", default="127.0.0.1", help="the address to listen on")
    parser.add_argument("--media-address", default="127.0.0.1", help="the address of the media peers")
    parser.add_argument("--media-plain", action="store_true", help="media in the clear: no DTLS fingerprint offered")
    parser.add_argument("--stranger", metavar="ADDRESS",
                        help="forged hellos from ADDRESS during handshakes, other forgeries on command")
    args = parser.parse_args()
    # the peers' certificate lives as long as the PBX
    with tempfile.TemporaryDirectory(prefix="testpbx-") as folder:
        remove_on_sigterm(folder)
        await serve(args, folder)


def remove_on_sigterm(folder):
    """A SIGTERM (as the tests end their peers) still ends the PBX at once, without leaving the folder."""
    def ended(signum, frame):
        shutil.rmtree(folder, ignore_errors=True)
        signal.signal(signum, signal.SIG_DFL)
        os.kill(os.getpid(), signum)
    signal.signal(signal.SIGTERM, ended)


async def serve(args, folder):
    global MEDIA_ADDRESS, MEDIA_DTLS, STRANGER
    MEDIA_ADDRESS = args.media_address
    if not args.media_plain:
        MEDIA_DTLS = dtls_srtp.make_certificate(folder)
    STRANGER = args.stranger
    if not app_login.rc4_self_test():
        sys.exit("RC4 does not give the known answers")
    pbx = TestPbx(args.password, args.host)
    if args.demo:
        # the clients' media gather at a STUN server that answers (a silent one costs each call the
        # gathering's retries)
        transport, _ = await asyncio.get_running_loop().create_datagram_endpoint(
            StunServer, local_addr=(MEDIA_ADDRESS, 0))
        DEMO_REGISTRATION["stun"] = "%s:%d" % (MEDIA_ADDRESS, transport.get_extra_info("sockname")[1])
        pbx.registration = DEMO_REGISTRATION
    for pair in args.number:
        sip, _, number = pair.partition("=")
        pbx.numbers[sip] = number
    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    for which in (1, 2) if args.secondary else (1,):
        server = await websockets.serve(pbx.accept, args.host, args.port if which == 1 else 0,
                                        ping_interval=None, max_size=None, ssl=tls, process_request=phone_page)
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
