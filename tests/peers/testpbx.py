#!/usr/bin/python3
"""A test PBX on loopback: the server end of the app websocket protocol, written from the protocol
and not from our client.

  testpbx.py [--port N] [--password PW]

It listens on 127.0.0.1 (port 0: a free one) and prints "LISTEN <port>". The test drives it on
standard input, one JSON command a line; every command is answered by "DONE <cmd>" once carried
out. Events go to standard output, one a line:
  CONNECT <id>                 a websocket was opened
  RECV <id> <text>             a text message (AppChallenge and AppLogin included)
  RECVBIN <id> <length>        a binary message
  LOGIN <id> ok|bad            the outcome of an AppLogin
  CLOSED <id> <code>           the websocket closed (code 1006 when no close frame came)
  VERIFY ok|bad <detail>       the answer to "verify"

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
  {"cmd": "quit"}
"""

import argparse
import asyncio
import json
import os
import secrets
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


class Connection:
    def __init__(self, pbx, number, websocket):
        self.pbx = pbx
        self.id = number
        self.websocket = websocket
        self.login = Login(pbx)

    async def serve(self):
        event("CONNECT %d" % self.id)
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

    async def send(self, data):
        try:
            await self.websocket.send(data)
        except websockets.ConnectionClosed:
            pass


class TestPbx:
    def __init__(self, password):
        self.password = password
        self.challenges = []
        self.rejects = 0
        self.silent = False
        self.connections = {}
        self.count = 0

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
        return name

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
    args = parser.parse_args()
    pbx = TestPbx(args.password)
    server = await websockets.serve(pbx.accept, "127.0.0.1", args.port, ping_interval=None, max_size=None)
    event("LISTEN %d" % server.sockets[0].getsockname()[1])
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
    server.close()
    await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(main())
