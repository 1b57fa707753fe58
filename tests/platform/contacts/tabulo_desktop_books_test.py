#!/usr/bin/python3
"""The desktop's address book end to end: Debian's Evolution Data Server on a private session bus with a
private home holds a person whose uid has dots and whose picture is 150000 bytes; the running program
tabulo on that bus answers a web client's "Local Contacts" search with that person, and the picture
address of the answer loads whole from its webserver (as the web view would load it).

tabulo_desktop_books_test.py <tabulo> <desktop_books.py>. Exit status 0 when every check held."""
import asyncio
import base64
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
import app_login  # noqa: E402
from running_tabulo import RunningTabulo  # noqa: E402

import websockets  # noqa: E402

TABULO, HAND = sys.argv[1], sys.argv[2]
PASSWORD = "service-password-for-the-desktop-books-test"
SEARCH = "com.quorvalinde.search"
PHOTO = bytes((i * 7 + i // 251) % 256 for i in range(150000))


def private_desktop(home):
    """The environment of a desktop session in home, with a bus that activates nothing."""
    for d in (".config", ".local/share", ".cache", "runtime"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    with open(os.path.join(home, "bus.conf"), "w") as f:
        f.write('<busconfig><type>session</type><listen>unix:dir=%s/runtime</listen><auth>EXTERNAL</auth>'
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                '<allow own="*"/></policy></busconfig>\n' % home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", XDG_RUNTIME_DIR=home + "/runtime", GSETTINGS_BACKEND="memory")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def card(uid, lines):
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%s\r\n%sEND:VCARD\r\n" % (uid, lines)


async def search_until_found(http_port):
    ws = await websockets.connect("ws://127.0.0.1:%d/apirelay/client" % http_port, max_size=None,
                                  compression=None, ping_interval=None)
    result, _, _ = await app_login.login(ws, "web", "example.test", "alice", "g-1", "Alice", PASSWORD)
    check(result.get("ok") is True, "web client logged in: %r" % result)
    provider = None
    while provider is None:
        m = json.loads(await asyncio.wait_for(ws.recv(), 60))
        if m.get("mt") == "RegisterApi" and m.get("apiId") == SEARCH:
            provider = m.get("provider")
    # the books load while the program starts: ask again until the person is there
    n = 0
    while True:
        n += 1
        src = "q%d" % n
        await ws.send(json.dumps({"mt": "ApiRequest", "apiId": SEARCH, "provider": provider, "consumer": "contacts",
                                  "src": src, "msg": {"mt": "Search", "search": "dora"}}))
        answers = []
        while not answers or answers[-1].get("mt") != "SearchResult":
            m = json.loads(await asyncio.wait_for(ws.recv(), 60))
            if m.get("mt") == "ApiResult" and m.get("apiId") == SEARCH and m.get("src") == src:
                answers.append(m["msg"])
        if len(answers) > 1:
            await ws.close()
            return answers
        await asyncio.sleep(0.2)


def main():
    with tempfile.TemporaryDirectory() as root:
        env = private_desktop(os.path.join(root, "home"))
        procs = []
        bus = subprocess.Popen(["/usr/bin/dbus-daemon", "--config-file=%s/home/bus.conf" % root, "--nofork",
                                "--print-address=1"], stdout=subprocess.PIPE, text=True, env=env)
        procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        try:
            procs.append(subprocess.Popen(["/usr/libexec/evolution-source-registry"], env=env))
            procs.append(subprocess.Popen(["/usr/libexec/evolution-addressbook-factory", "--keep-running"], env=env))
            # the hand waits for the registry and the book service itself (it opens the personal book)
            hand = subprocess.Popen(["/usr/bin/python3", HAND], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    text=True, env=env)
            procs.append(hand)
            check(hand.stdout.readline().strip() == "ready", "the personal book is open")
            hand.stdin.write(json.dumps({"add": [card("x@host.example", "N:Dot;Dora;;;\r\nFN:Dora Dot\r\n"
                                                      "TEL;TYPE=CELL:+49 170 9\r\nPHOTO;ENCODING=b;TYPE=PNG:%s\r\n"
                                                      % base64.b64encode(PHOTO).decode())]}) + "\n")
            hand.stdin.flush()
            check(json.loads(hand.stdout.readline()) == ["x@host.example"], "the person is in the book")

            os.environ.update(env)
            data = os.path.join(root, "data")
            program = RunningTabulo(TABULO, data, PASSWORD, stderr=os.path.join(root, "trace"))
            try:
                check(program.serving(), "tabulo serves")
                answers = asyncio.run(asyncio.wait_for(search_until_found(program.http), 120))
                info = answers[0]
                check(len(answers) == 2 and info.get("mt") == "SearchInfo" and info.get("dn") == "Dora Dot"
                      and info["contact"].get("mobile") == ["+49 170 9"], "the search's answer: %r" % answers)
                url = urllib.parse.urlparse(info.get("photourl", ""))
                check(url.path == "/client/contactsphoto%s.png" % "system-address-book/x@host.example".encode().hex(),
                      "the picture address: %r" % info.get("photourl"))
                c = http.client.HTTPConnection("127.0.0.1", program.http, timeout=60)
                c.request("GET", url.path)
                r = c.getresponse()
                body = r.read()
                check(r.status == 200 and r.getheader("Content-Type") == "image/png" and body == PHOTO,
                      "the picture loads whole: %d, %d of %d bytes" % (r.status, len(body), len(PHOTO)))
                c.close()
            finally:
                status = program.stop()
            check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
        finally:
            for p in reversed(procs):
                p.terminate()
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
