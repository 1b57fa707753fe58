#!/usr/bin/python3
"""A stand-in for the service's UI websocket, for the agent tests: a TLS websocket server on 127.0.0.1.

It greets each connection with the connection notification, answers "agentRegisterMsg" with
"registered" and each "heartBeatMsg" with "alive"; the first heartbeat of a connection is first answered
with the replies of --wrong (a JSON list of texts). Events go to standard output, one per line:
  LISTENING | OPEN <n> | RECV <n> <text> | CLOSED <n>
"""

import argparse
import asyncio
import json
import ssl
import sys

import websockets


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def reply(cmd, data, kind="response"):
    return json.dumps({"cmd": cmd, "data": data, "timestamp": "1", "type": kind, "version": "2.0"},
                      separators=(",", ":"))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=41090)
    parser.add_argument("--wrong", default="[]")
    args = parser.parse_args()
    wrong = json.loads(args.wrong)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    serial = 0

    async def connection(websocket, path=None):
        nonlocal serial
        serial += 1
        number = serial
        out("OPEN %d" % number)
        heartbeats = 0
        await websocket.send(reply("SDKEvent", {"EventType": "MSG_CC_WS_Connected", "ReturnCode": 0},
                                   "notification"))
        try:
            async for message in websocket:
                out("RECV %d %s" % (number, message))
                cmd = json.loads(message).get("cmd")
                if cmd == "agentRegisterMsg":
                    await websocket.send(reply(cmd, {"status": "registered"}))
                elif cmd == "heartBeatMsg":
                    heartbeats += 1
                    if heartbeats == 1:
                        for text in wrong:
                            await websocket.send(text)
                    await websocket.send(reply(cmd, {"status": "alive"}))
        except websockets.ConnectionClosed:
            pass
        out("CLOSED %d" % number)

    async with websockets.serve(connection, "127.0.0.1", args.port, ssl=context, ping_interval=None):
        out("LISTENING")
        await asyncio.Future()


asyncio.run(main())
