#!/usr/bin/python3
"""A stand-in of the web user interface on the signaling service's "/signaling" path: it logs in
with the app login and then trades messages, written from the protocol and not from our code.

  ui_client.py URL PASSWORD

Prints "LOGIN ok|bad" after the login, then "RECV <text>" for every message it receives and
"CLOSED" at the end. Every line on standard input is one message to send (a JSON text); an empty
line or the end of input closes the connection.
"""

import asyncio
import os
import sys

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import app_login  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main(url, password):
    async with websockets.connect(url, ping_interval=None, max_size=None) as ws:
        result, _, _ = await app_login.login(ws, "ui", "example.test", "ui-user", "-", "-", password)
        say("LOGIN %s" % ("ok" if result.get("ok") else "bad"))

        async def receive():
            try:
                async for message in ws:
                    say("RECV %s" % message.replace("\n", " "))
            except websockets.ConnectionClosed:
                pass

        reader = asyncio.ensure_future(receive())
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            line = line.strip()
            if not line:
                break
            await ws.send(line)
        await ws.close()
        await reader
    say("CLOSED")


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2]))
