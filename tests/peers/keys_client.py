#!/usr/bin/python3
"""A stand-in of the web page's key pad on the signaling service's "/keys" path: a plain websocket
without login, written from the protocol and not from our code.

  keys_client.py URL [ORIGIN]

With ORIGIN the opening request carries that "Origin" field (as a browser's page would); without
it none (as a local program). Prints "OPEN" once connected (or "REFUSED <status>"), "RECV <text>"
for anything it receives and "CLOSED <code>" when the connection ends. Every line on standard input
is one text message to send; an empty line or the end of input closes the connection from here.
"""

import asyncio
import os
import sys

import websockets


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main(url, origin):
    try:
        ws = await websockets.connect(url, origin=origin, ping_interval=None)
    except websockets.InvalidStatusCode as error:
        say("REFUSED %d" % error.status_code)
        return
    say("OPEN")

    async def receive():
        try:
            async for message in ws:
                say("RECV %s" % str(message).replace("\n", " "))
        except websockets.ConnectionClosed:
            pass
        say("CLOSED %s" % ws.close_code)

    reader = asyncio.ensure_future(receive())
    loop = asyncio.get_running_loop()
    stdin = asyncio.ensure_future(loop.run_in_executor(None, sys.stdin.readline))
    while True:
        done, _ = await asyncio.wait({reader, stdin}, return_when=asyncio.FIRST_COMPLETED)
        if reader in done:
            break
        line = stdin.result().strip()
        if not line:
            await ws.close()
            await reader
            break
        try:
            await ws.send(line)
        except websockets.ConnectionClosed:
            await reader
            break
        stdin = asyncio.ensure_future(loop.run_in_executor(None, sys.stdin.readline))


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None))
    # the pending read of standard input must not hold the program
    sys.stdout.flush()

    os._exit(0)
