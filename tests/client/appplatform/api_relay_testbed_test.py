#!/usr/bin/python3
"""python3-websockets web clients against the API relay behind the real webserver
(api_relay_testbed), with the testbed's native peers A (local socket) and B ("/apirelay/local"):
registrations and models after the login, request routing by provider, results back, the order of
ApiUpdate and ApiObsolete at the native peers as web clients come, update and go, a queued consumer
request, and the withdrawal of a leaving peer's APIs.

api_relay_testbed_test.py <api_relay_testbed>. Exit status 0 when every check held."""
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
LAUNCHER = "com.quorvalinde.launcher"
PHONE = "com.quorvalinde.phone"


class Web:
    """One logged-in web client; messages not waited for are kept in order."""

    def __init__(self, ws):
        self.ws = ws
        self.kept = []

    @classmethod
    async def open(cls, url):
        for _ in range(50):
            try:
                ws = await websockets.connect(url, max_size=None, compression=None, ping_interval=None)
                break
            except OSError:
                await asyncio.sleep(0.1)
        result, _, _ = await app_login.login(ws, "web", "example.com", "alice", "g-1", "Alice", "secret")
        check(result.get("ok") is True, "login: %r" % result)
        return cls(ws)

    async def send(self, **message):
        await self.ws.send(json.dumps(message))

    async def next(self, pred, timeout=10):
        """The first message (kept or new) for which pred holds; earlier ones stay kept."""
        for i, m in enumerate(self.kept):
            if pred(m):
                return self.kept.pop(i)
        while True:
            m = json.loads(await asyncio.wait_for(self.ws.recv(), timeout))
            if pred(m):
                return m
            self.kept.append(m)

    async def result(self, src):
        return await self.next(lambda m: m.get("mt") == "ApiResult" and m.get("src") == src)

    async def ask(self, provider, src, **msg):
        await self.send(mt="ApiRequest", apiId=LAUNCHER, provider=provider, src=src, msg=msg)
        return await self.result(src)

    async def report(self, provider, src):
        return (await self.ask(provider, src, cmd="report"))["msg"]


async def registrations(web):
    """{peer name: provider id} from the launcher models, once both peers and "x" are seen."""
    ids, x = {}, None
    while len(ids) < 2 or x is None:
        m = await web.next(lambda m: m.get("mt") in ("RegisterApi", "ApiModel"))
        check(str(m.get("provider", "")).startswith("@local-"), "provider id: %r" % m)
        if m["mt"] == "ApiModel" and m["apiId"] == LAUNCHER:
            check(m["model"].get("servicePwd") == "model-secret-" + m["model"]["peer"], "model: %r" % m)
            ids[m["model"]["peer"]] = m["provider"]
        if m["mt"] == "RegisterApi" and m["apiId"] == "x":
            x = m["provider"]
    check(ids["B"] == x, "B provides x: %r %r" % (ids, x))
    return ids


async def scenario(url):
    c1 = await Web.open(url)
    ids = await registrations(c1)
    a, b = ids["A"], ids["B"]

    # "*" reaches every provider of the id, a peer id only that peer, no provider nothing
    await c1.send(mt="ApiRequest", apiId=LAUNCHER, provider="*", src="all", msg={"cmd": "echo", "data": "hi"})
    peers = {(await c1.result("all"))["msg"]["peer"] for _ in range(2)}
    check(peers == {"A", "B"}, "provider * reaches both peers: %r" % peers)
    first = await c1.ask(b, "toB", cmd="echo", data="b")
    check(first["msg"] == {"peer": "B", "echo": "b"} and first["provider"] == b, "to B only: %r" % first)
    check(str(first.get("client", "")).startswith("@client-"), "the relay names the client: %r" % first)
    await c1.send(mt="ApiRequest", apiId="none", provider="*", src="none", msg={"cmd": "echo"})
    await c1.send(mt="ApiRequest", apiId=LAUNCHER, provider=a, src="after", msg={"cmd": "echo"})
    m = await c1.next(lambda m: m.get("mt") == "ApiResult")
    check(m.get("src") == "after", "nothing answers a request without a provider: %r" % m)
    await c1.send(mt="ApiRequest", apiId=LAUNCHER, provider="", src="empty", msg={"cmd": "echo"})
    check((await c1.ask(a, "after2", cmd="echo"))["src"] == "after2", "an empty provider is dropped")

    # A's consumer request waits for an ApiUpdate naming its API; the provider's result goes first
    await c1.send(mt="ApiRequest", apiId=LAUNCHER, provider=a, src="req", msg={"cmd": "request", "data": "q1"})
    await c1.result("req")
    check(not any(m.get("mt") == "ApiRequest" for m in c1.kept), "request waits: %r" % c1.kept)
    await c1.send(mt="ApiUpdate", apis={PHONE: {"v": "1"}})
    request = await c1.next(lambda m: m.get("mt") == "ApiRequest")
    check(request.get("apiId") == PHONE and request.get("consumer") == a and request.get("provider") == "*"
          and request.get("msg") == {"data": "q1"}, "queued request: %r" % request)
    await c1.send(mt="ApiResult", apiId=PHONE, provider="web", consumer=a, src="r", msg={"data": "a1"})
    await c1.send(mt="ApiUpdate", apis={PHONE: {"v": "2"}})
    report = await c1.report(a, "rep1")
    check(report["events"] == ["update:1", "result:a1:web", "obsolete:1", "update:2"] and report["refs"] == 1,
          "two updates in a row: %r" % report)

    # a second web client sees every registration and model, and becomes current
    c2 = await Web.open(url)
    check(await registrations(c2) == ids, "registrations at the second client")
    await c2.send(mt="ApiUpdate", apis={PHONE: {"v": "3"}})
    report = await c2.report(a, "rep2")
    check(report["events"][4:] == ["obsolete:2", "update:3"] and report["refs"] == 1,
          "the second client becomes current: %r" % report)

    # closing the current client withdraws its update and promotes the other one
    await c2.ws.close()
    for _ in range(100):
        report = await c1.report(a, "rep3")
        if len(report["events"]) >= 8:
            break
        await asyncio.sleep(0.05)
    check(report["events"][6:] == ["obsolete:3", "update:2"], "the newest client is promoted: %r" % report)

    # a leaving peer's APIs are withdrawn at the web clients
    await c1.send(mt="ApiRequest", apiId=LAUNCHER, provider=b, src="leave", msg={"cmd": "leave"})
    gone = set()
    while len(gone) < 2:
        m = await c1.next(lambda m: m.get("mt") == "DeregisterApi")
        check(m.get("provider") == b, "deregistered by B: %r" % m)
        gone.add(m.get("apiId"))
    check(gone == {LAUNCHER, "x"}, "B's APIs withdrawn: %r" % gone)
    await c1.ws.close()


def main():
    with tempfile.TemporaryDirectory() as folder:
        trace = open(os.path.join(folder, "trace"), "w+")
        env = dict(os.environ, API_RELAY_TRACE="app")
        proc = subprocess.Popen([TESTBED, folder], stdout=subprocess.PIPE, stderr=trace, text=True, env=env)
        line = proc.stdout.readline()
        m = re.match(r"PORT (\d+)", line)
        if not m:
            proc.kill()
            print("FAIL: the testbed did not start:", line)
            return 1
        url = "ws://127.0.0.1:%s/apirelay/client" % m.group(1)
        try:
            asyncio.run(asyncio.wait_for(scenario(url), 60))
        except Exception as e:  # noqa: BLE001 - any failure of the scenario is reported as one
            import traceback
            traceback.print_exc()
            check(False, "scenario: %r" % e)
        proc.terminate()
        code = proc.wait(timeout=30)
        check(code == 0, "the testbed stops cleanly: %r" % code)
        trace.seek(0)
        lines = trace.read()
        check("::ApiModel {" in lines, "the relay traces models")
        check("model-secret" not in lines, "the model's password is masked in the trace")
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
