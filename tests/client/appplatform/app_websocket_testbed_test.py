#!/usr/bin/python3
"""python3-websockets clients against app websocket sessions behind the real webserver
(app_websocket_testbed): the login-free messages, the challenge login with the Python login
helper, counted replies, fragments and their bound, the session key's ciphers.

app_websocket_testbed_test.py <app_websocket_testbed>. Exit status 0 when every check held."""
import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile

import websockets

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
import app_login  # noqa: E402

TESTBED = sys.argv[1]
USER = ("app", "example.com", "alice", "g-1", "Alice")


def connect(url):
    return websockets.connect(url, max_size=None, compression=None, ping_interval=None)


async def ask(ws, message):
    await ws.send(json.dumps(message))
    return json.loads(await asyncio.wait_for(ws.recv(), 10))


async def ends(ws):
    """True when the service closes the connection without another message."""
    try:
        message = await asyncio.wait_for(ws.recv(), 10)
        print("unexpected message:", message[:200], flush=True)
        return False
    except websockets.ConnectionClosed:
        return True


async def before_login(url):
    async with connect(url) as ws:
        await ws.send(json.dumps({"mt": "KeepAlive"}))
        cases = (("/app/1611052/x.htm?q", "/app/1611053/x.htm?q"), ("/app/1611053/x.htm?q", None),
                 ("/app/beta/x.htm", None), ("/x.htm", None))
        for url_sent, expected in cases:
            answer = await ask(ws, {"mt": "CheckBuild", "url": url_sent})
            check(answer.get("mt") == "CheckBuildResult" and answer.get("url") == expected,
                  "CheckBuild %s: %r" % (url_sent, answer))
        await ws.send(json.dumps({"mt": "Test", "src": "1"}))
        check(await ends(ws), "Test before the login closes without an answer")


async def logged_in(url):
    async with connect(url) as ws:
        result, challenge, _ = await app_login.login(ws, *USER, "secret")
        check(result == {"mt": "AppLoginResult", "app": "app", "ok": True}, "login: %r" % result)
        check(await ask(ws, {"mt": "Test", "src": "t1"}) == {"mt": "TestResult", "src": "t1"}, "TestResult")
        first = await ask(ws, {"mt": "Stats", "src": "s"})
        check(first.get("sendResults") == 0, "the base's counted replies stay the base's: %r" % first)
        await ask(ws, {"mt": "CheckBuild"})
        second = await ask(ws, {"mt": "Stats", "src": "s"})
        check(second.get("sendResults") == 2, "the build check and the first stats reach the session: %r" % second)

        key = app_login.session_key(challenge, "secret")
        data = "hello app websocket \u00e9"
        answer = await ask(ws, {"mt": "Encrypt", "seed": "s1", "data": data})
        check(answer.get("hex") == app_login.encrypt("s1", key, data), "cipher under the session key: %r" % answer)
        check(answer.get("hash") == app_login.keyed_hash("s1", key, data), "hash under the session key: %r" % answer)

        before = await ask(ws, {"mt": "Echo", "src": "e1", "data": "x"})
        # each frame stays below the websocket's own bound of 64 KiB
        pieces = ['{"mt":"Echo","src":"e2",', '"data":"' + "y" * 60000, "y" * 10000 + '"}']
        await ws.send(iter(pieces))
        joined = json.loads(await asyncio.wait_for(ws.recv(), 10))
        check(joined.get("src") == "e2" and joined.get("length") == 70000 and
              joined.get("count") == before.get("count") + 1, "three fragments handled once: %r" % joined)

        def big(total):
            head, tail = '{"mt":"Echo","src":"big","data":"', '"}'
            data = total - len(head) - len(tail)
            text = head + "z" * data + tail
            return [text[i:i + 65535] for i in range(0, len(text), 65535)], data

        pieces, data = big(1024 * 1024)
        await ws.send(iter(pieces))
        answer = json.loads(await asyncio.wait_for(ws.recv(), 10))
        check(answer.get("src") == "big" and answer.get("length") == data, "a message of 1 MiB is handled: %r" % answer)
        await ws.send(iter(big(1024 * 1024 + 1)[0]))
        check(await ends(ws), "a message of 1 MiB + 1 closes")


async def refused(url):
    async with connect(url) as ws:
        await ws.send(json.dumps({"mt": "AppChallenge"}))
        challenge = json.loads(await ws.recv())["challenge"]
        answer = await ask(ws, json.loads(app_login.login_message(challenge, *USER, "wrong")))
        check(answer.get("mt") == "AppLoginResult" and "ok" not in answer, "wrong digest: %r" % answer)
        check(await ends(ws), "a wrong digest closes")
    # a digest made for one challenge is good for that login only
    async with connect(url) as first:
        result, _, text = await app_login.login(first, *USER, "secret")
        check(result.get("ok") is True, "first login")
        await first.send(text)
        again = json.loads(await asyncio.wait_for(first.recv(), 10))
        check("ok" not in again, "the same login again: %r" % again)
        check(await ends(first), "a replayed login closes")
        async with connect(url) as second:
            await second.send(json.dumps({"mt": "AppChallenge"}))
            await second.recv()
            answer = await ask(second, json.loads(text))
            check("ok" not in answer, "an old digest on a new challenge: %r" % answer)
            check(await ends(second), "an old digest closes")


async def app_info(url):
    for info, allowed in ((None, False), ({"appobj": "bob~1"}, False), ({"appobj": "alice~desk", "n": 2}, True)):
        async with connect(url) as ws:
            result, _, _ = await app_login.login(ws, *USER, "secret", info=info)
            check(result.get("ok") is True, "login with info %r: %r" % (info, result))
            answer = await ask(ws, {"mt": "AppInfo", "src": "a"})
            if allowed:
                check(answer.get("app") == "app" and answer.get("info") == {} and "error" not in answer,
                      "AppInfo allowed: %r" % answer)
            else:
                check(answer == {"mt": "AppInfoResult", "src": "a", "error": True,
                                 "errorText": "not allowed on this connection"}, "AppInfo refused: %r" % answer)


def main():
    folder = tempfile.mkdtemp(prefix="app-websocket-")
    proc = subprocess.Popen([TESTBED, folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    m = re.match(r"PORT (\d+)", line)
    if not m:
        proc.kill()
        print("FAIL: the test bed did not start:", line)
        return 1
    url = "ws://127.0.0.1:%s/apptest/ws" % m.group(1)
    for scenario in (before_login, logged_in, refused, app_info):
        try:
            asyncio.run(asyncio.wait_for(scenario(url), 60))
        except Exception as e:  # a broken exchange is a failure of this test, not a crash of it
            check(False, "%s: %r" % (scenario.__name__, e))
    proc.terminate()
    proc.wait(timeout=30)
    os.rmdir(folder) if not os.listdir(folder) else None
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
