#!/usr/bin/python3
"""A websocket library client (python3-websockets) against the test bed's echoing websocket
service, and curl's digest authentication against its protected paths, behind the real webserver
and plug-in.

testbed_ws_auth_test.py <webserver_testbed>. Exit status 0 when every check held."""
import asyncio
import os
import re
import subprocess
import sys
import tempfile

import websockets

TESTBED = sys.argv[1]
failures = []


def check(cond, text):
    if not cond:
        failures.append(text)
        print("FAIL:", text, flush=True)


async def scenarios(base):
    async with websockets.connect(base + "/echo", max_size=None, compression=None) as ws:
        for message in ("hello", "", "x" * 65535, b"\x00\x01\x02", os.urandom(65535)):
            await ws.send(message)
            back = await asyncio.wait_for(ws.recv(), 10)
            check(back == message, "echo of a %s of %d" % (type(message).__name__, len(message)))
        await ws.send("close")
        try:
            await asyncio.wait_for(ws.recv(), 10)
            check(False, "a message after the service closed")
        except websockets.ConnectionClosed as e:
            check(e.code == 1000, "service close code %r" % e.code)
    try:
        async with websockets.connect(base + "/refuse"):
            check(False, "a refused websocket opened")
    except websockets.InvalidStatusCode as e:
        check(e.status_code == 501, "refusal status %d" % e.status_code)
    # The browser side closes; the next websocket still works.
    async with websockets.connect(base + "/again") as ws:
        await ws.send("again")
        check(await asyncio.wait_for(ws.recv(), 10) == "again", "echo after a client close")


def main():
    folder = tempfile.mkdtemp(prefix="testbed-ws-")
    proc = subprocess.Popen([TESTBED, folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    m = re.match(r"PORTS (\d+) (\d+)", line)
    if not m:
        proc.kill()
        print("FAIL: the test bed did not start:", line)
        return 1
    try:
        asyncio.run(scenarios("ws://127.0.0.1:%s/testbed/ws" % m.group(1)))
    except Exception as e:  # a broken exchange is a failure of this test, not a crash of it
        check(False, "websocket exchange: %r" % e)
    base = "http://127.0.0.1:%s/testbed" % m.group(1)
    for path, creds, expected in (("auth", "alice:pw", b"299"), ("auth", "alice:nope", b"401"),
                                  ("dyn", "bob:dynpw", b"299"), ("dyn", "bob:nope", b"401"),
                                  ("dyn", "carol:dynpw", b"401"), ("self", "carol:selfpw", b"299"),
                                  ("self", "carol:nope", b"401")):
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "--digest",
                            "-u", creds, "%s/%s/x" % (base, path)], capture_output=True, check=False)
        check(r.stdout == expected, "%s with %s: %r" % (path, creds, r.stdout))
    r = subprocess.run(["curl", "-s", "-D", "-", "-o", "/dev/null", "--max-time", "20", base + "/self/x"],
                       capture_output=True, check=False)
    check(b'WWW-Authenticate: Digest realm="Testbed realm", qop="auth", nonce="' in r.stdout,
          "the service's own challenge: %r" % r.stdout)
    proc.terminate()
    check(proc.wait(timeout=30) == 0, "the test bed ended cleanly")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
