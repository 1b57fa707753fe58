#!/usr/bin/python3
"""A python3-websockets web client against the launcher API behind the real API relay and webserver
(launcher_testbed): the launcher's registration and model after the login, a request of a web
application answered by native calls on the phone API (video 2, a text cut to 200 bytes at a
character boundary), the client API's update, a push token handed over on the plain websocket
"/launcher", and what the native side hears when a web application goes away. Then a second web
client uses the external apps (the configured list framed by "ExternalAppsBegin"/"ExternalAppsEnd",
a listed program started through the shell with its parameter as its one argument and none of the
client's sockets, an unknown id starting nothing) and searches and looks up the address book of the testbed's folder.

launcher_testbed_test.py <launcher_testbed>. Exit status 0 when every check held."""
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
EVENTS = "com.quorvalinde.events"
CLIENT = "com.quorvalinde.client"


async def connect(url):
    for _ in range(50):
        try:
            return await websockets.connect(url, max_size=None, compression=None, ping_interval=None)
        except OSError:
            await asyncio.sleep(0.1)
    raise RuntimeError("no connection to " + url)


class Web:
    """One logged-in web client; messages not waited for are kept in order."""

    def __init__(self, ws):
        self.ws = ws
        self.kept = []

    async def send(self, **message):
        await self.ws.send(json.dumps(message))

    async def next(self, pred, timeout=10):
        for i, m in enumerate(self.kept):
            if pred(m):
                return self.kept.pop(i)
        while True:
            m = json.loads(await asyncio.wait_for(self.ws.recv(), timeout))
            if pred(m):
                return m
            self.kept.append(m)

    async def request(self, api, mt):
        return await self.next(lambda m: m.get("mt") == "ApiRequest" and m.get("apiId") == api
                               and m.get("msg", {}).get("mt") == mt)

    async def events(self, count):
        """The texts of the next count events the native side reports."""
        return [(await self.request(EVENTS, "AddEvent"))["msg"]["text"] for _ in range(count)]


async def scenario(base):
    ws = await connect(base + "/apirelay/client")
    result, _, _ = await app_login.login(ws, "web", "example.com", "alice", "g-1", "Alice", "secret")
    check(result.get("ok") is True, "login: %r" % result)
    web = Web(ws)

    registered = await web.next(lambda m: m.get("mt") == "RegisterApi" and m.get("apiId") == LAUNCHER)
    launcher = registered.get("provider", "")
    check(launcher.startswith("@local-"), "the launcher on the local socket: %r" % registered)
    model = (await web.next(lambda m: m.get("mt") == "ApiModel" and m.get("apiId") == LAUNCHER))["model"]
    check(model.get("version") == "16r1" and model.get("build") == "1611053" and model.get("label") == "sr6 "
          and model.get("close") is True and model.get("servicePwd") == "service-pw", "model: %r" % model)

    # the web side provides what the launcher consumes; the client API names no user
    await web.send(mt="ApiUpdate", apis={PHONE: {}, EVENTS: {}, CLIENT: {
        "@client": {"url": "https://pbx.example.com/app", "model": {"user": {"sip": ""}, "lang": "de"}}}})
    check(await web.events(2) == ["SetUser|-", "ClientUrl|https://pbx.example.com/app"], "client API update")

    # a request of an application; the native side answers with calls on the phone API
    await web.send(mt="ApiRequest", apiId=LAUNCHER, provider=launcher, consumer="phoneapp", src="s1",
                   msg={"mt": "DialGsm", "number": "123"})
    check(await web.events(1) == ["DialGsm|123"], "DialGsm reaches the native user")
    start = await web.request(PHONE, "StartCall")
    check(start["msg"] == {"mt": "StartCall", "num": "123", "adjust": True, "video": False}, "StartCall: %r" % start)
    prepare = (await web.request(PHONE, "PrepareCall"))["msg"]
    check(prepare.get("text") == "\u00e9" * 100 and len(prepare["text"].encode()) == 200,
          "PrepareCall text cut to 200 bytes: %r" % prepare)

    for msg in ({"mt": "AddLocalNotification", "ref": "r1", "type": "PhoneCall", "title": "Call"},
                {"mt": "SetBadgeCount", "ref": "b", "count": 2},
                {"mt": "DisablePowerSaving", "active": True}):
        await web.send(mt="ApiRequest", apiId=LAUNCHER, provider=launcher, consumer="phoneapp", src="s2", msg=msg)
    check(await web.events(3) == ["AddNotification| phoneapp\n r1|1|Call", "SetBadgeCount| phoneapp\n b|2|-",
                                  "DisablePowerSaving|1"], "notification, badge and power saving")

    # a local page hands over its push token on the plain websocket: the model carries it
    page = await connect(base + "/launcher")
    await page.send("")  # an empty message is no fault
    await page.send(json.dumps({"mt": "SetPushToken", "pushToken": "pt-1"}))
    model = (await web.next(lambda m: m.get("mt") == "ApiModel" and m["model"].get("pushToken")))["model"]
    check(model.get("pushToken") == "pt-1" and model.get("close") is True, "push token in the model: %r" % model)
    await page.close()

    # the application goes away: everything it left on the native side is taken back
    await web.send(mt="ApiConsumerClosed", apiId=LAUNCHER, consumer="phoneapp")
    check(await web.events(4) == ["RemoveNotification| phoneapp\n", "SetBadgeCount| phoneapp\n|0|-",
                                  "ShowIfLocked| phoneapp\n|0", "DisablePowerSaving|0"], "a consumer that goes away")
    await ws.close()


EXTAPPS = "com.quorvalinde.externalapps"
SEARCH = "com.quorvalinde.search"
LOOKUP = "com.quorvalinde.phonelookup"
PARAM = "two words; $(touch pwned) 'q'"


def prepare(folder):
    """The configuration with one external app (a program that notes its arguments) and a book."""
    program = os.path.join(folder, "rec.sh")
    with open(program, "w") as f:
        # and the sockets among its descriptors beyond the standard three: none of the program's
        f.write("#!/bin/sh\nfor f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] || continue; "
                "t=$(readlink \"$f\"); case \"$t\" in socket:*) echo \"$n $t\";; esac; done > '%s'\n"
                "printf '%%s|%%s\\n' \"$#\" \"$1\" >> '%s'\n" % (os.path.join(folder, "sockets"), os.path.join(folder, "ran")))
    os.chmod(program, 0o700)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"externalApps": [{"id": 7, "name": "Rec", "path": program, "param": PARAM, "autostart": False}]}, f)
    with open(os.path.join(folder, "contacts.json"), "w") as f:
        json.dump({"contacts": [
            {"id": "1", "givenname": "Anna", "sn": "Berg", "phones": [{"label": "mobile", "number": "+49 170 1"}]},
            {"id": "2", "givenname": "Bob", "sn": "Ernst", "phones": ["+49 (89) 123"]}]}, f)
    return program


async def ran(folder, lines, timeout=10):
    """The lines the test program wrote, once there are as many as expected."""
    path = os.path.join(folder, "ran")
    for _ in range(int(timeout / 0.05)):
        if os.path.exists(path):
            text = open(path).read().splitlines()
            if len(text) >= lines:
                return text
        await asyncio.sleep(0.05)
    return open(path).read().splitlines() if os.path.exists(path) else []


async def extapps_scenario(base, folder, program):
    ws = await connect(base + "/apirelay/client")
    result, _, _ = await app_login.login(ws, "web", "example.com", "alice", "g-2", "Alice", "secret")
    check(result.get("ok") is True, "second login: %r" % result)
    web = Web(ws)
    providers = {}
    for api in (EXTAPPS, SEARCH, LOOKUP):
        providers[api] = (await web.next(lambda m: m.get("mt") == "RegisterApi" and m.get("apiId") == api))["provider"]
    check(providers[SEARCH] == providers[LOOKUP] and providers[SEARCH] != providers[EXTAPPS],
          "contacts on the launcher's connection, external apps on their own: %r" % providers)

    def results(api, src):
        return lambda m: m.get("mt") == "ApiResult" and m.get("apiId") == api and m.get("src") == src

    async def ask(api, src, msg, consumer="app"):
        await web.send(mt="ApiRequest", apiId=api, provider=providers[api], consumer=consumer, src=src, msg=msg)

    await ask(EXTAPPS, "e1", {"mt": "GetExternalApps"})
    got = [(await web.next(results(EXTAPPS, "e1")))["msg"] for _ in range(3)]
    check(got == [{"mt": "ExternalAppsBegin"},
                  {"mt": "ExternalApp", "id": 7, "name": "Rec", "path": program, "param": PARAM, "autostart": False},
                  {"mt": "ExternalAppsEnd"}], "the list, framed: %r" % got)

    await ask(EXTAPPS, "e2", {"mt": "StartExternalApp", "id": 99, "path": program})
    await ask(EXTAPPS, "e3", {"mt": "StartExternalApp", "id": 7, "path": "/bin/false", "param": "x"})
    check(await ran(folder, 1) == ["1|" + PARAM], "the listed program ran with its parameter as one argument")
    with open(os.path.join(folder, "sockets")) as f:
        inherited = f.read()
    check(inherited == "", "the program inherited none of the client's sockets: %r" % inherited)
    check(not os.path.exists(os.path.join(folder, "pwned")), "no shell read the parameter")

    await ask(SEARCH, "q1", {"mt": "Search", "search": "ann"}, consumer="contacts")
    info = await web.next(results(SEARCH, "q1"))
    check(info.get("consumer") == "contacts" and info["msg"].get("mt") == "SearchInfo"
          and info["msg"].get("dn") == "Anna Berg" and info["msg"]["contact"].get("mobile") == ["+49 170 1"],
          "search answer: %r" % info)
    check((await web.next(results(SEARCH, "q1")))["msg"] == {"mt": "SearchResult"}, "search end")

    await ask(LOOKUP, "l1", {"mt": "Lookup", "lookup": "089123", "prefixIntl": "00", "prefixNtl": "0",
                             "prefixExt": "0", "area": "89", "country": "49"}, consumer="phone")
    info = await web.next(results(LOOKUP, "l1"))
    check(info["msg"].get("mt") == "LookupInfo" and info["msg"].get("dn") == "Bob Ernst", "lookup answer: %r" % info)
    check((await web.next(results(LOOKUP, "l1")))["msg"] == {"mt": "LookupResult"}, "lookup end")
    check(await ran(folder, 1, timeout=0.2) == ["1|" + PARAM], "the unknown id started nothing")
    await ws.close()


def main():
    with tempfile.TemporaryDirectory() as folder:
        program = prepare(folder)
        trace = open(os.path.join(folder, "trace"), "w+")
        proc = subprocess.Popen([TESTBED, folder], stdout=subprocess.PIPE, stderr=trace, text=True)
        line = proc.stdout.readline()
        m = re.match(r"PORT (\d+)", line)
        if not m:
            proc.kill()
            print("FAIL: the testbed did not start:", line)
            return 1
        try:
            asyncio.run(asyncio.wait_for(scenario("ws://127.0.0.1:%s" % m.group(1)), 60))
            asyncio.run(asyncio.wait_for(extapps_scenario("ws://127.0.0.1:%s" % m.group(1), folder, program), 60))
        except Exception as e:  # noqa: BLE001 - any failure of the scenario is reported as one
            import traceback
            traceback.print_exc()
            check(False, "scenario: %r" % e)
        proc.terminate()
        code = proc.wait(timeout=30)
        check(code == 0, "the testbed stops cleanly: %r" % code)
        if failures:
            trace.seek(0)
            print(trace.read()[-4000:])
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
