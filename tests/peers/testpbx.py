#!/usr/bin/python3
"""A test PBX on loopback: the server end of the app websocket protocol, written from the protocol
and not from our client.

  testpbx.py [--port N] [--password PW] [--secondary] [--cert PEM --key PEM] [--demo]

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

The signaling side answers, all with "src" "registration": "Register" with "RegisterResult" (the
dial plan, media servers and recording credentials set with "registration", the credentials
encrypted under the connection's session key; or the next scripted "err"), "CheckCall" with
"CheckCallResult", the presence setup on call 1 with a "presence_notify" facility.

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
  {"cmd": "quit"}
"""

import argparse
import asyncio
import json
import os
import secrets
import ssl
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
        event("CLOSED %d %d" % (self.id, self.websocket.close_code or 1006))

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
            await self.send_signaling(self.pbx.register_result(self.login.session_key))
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
        return name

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


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--password", default="pbx-password")
    parser.add_argument("--secondary", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--demo", action="store_true")
    args = parser.parse_args()
    if not app_login.rc4_self_test():
        sys.exit("RC4 does not give the known answers")
    pbx = TestPbx(args.password)
    if args.demo:
        pbx.registration = DEMO_REGISTRATION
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
