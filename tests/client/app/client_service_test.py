#!/usr/bin/python3
"""The client service "/client" of the running program tabulo, with a fresh data folder on free ports:
sessions of the web user interface over python3-websockets (what follows the login, a configuration
change with "src" only to the asking session, secrets never in the trace), the log download inline
and as attachment, the certificate profile (plistlib parses it, the certificate of the data folder in
it, no key), and contact photos answered by the shell from the address book of the data folder: whole
across chunks and typed by the requested name; names not in the book and "../" forms get no file.

client_service_test.py <tabulo>. Exit status 0 when every check held."""
import asyncio
import http.client
import json
import os
import plistlib
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

import websockets

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
import app_login  # noqa: E402

TABULO = sys.argv[1]
PUSH_SECRET = "Push-Secret-4711"
STORED_SECRET = "Stored-Secret-0815"


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    conn.request("GET", path)
    r = conn.getresponse()
    data = r.read()
    conn.close()
    return r, data


def wait_for(pred, what, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    check(False, what)
    return False


async def login(port, password):
    ws = await websockets.connect("ws://127.0.0.1:%d/client" % port, max_size=None, compression=None,
                                  ping_interval=None)
    result, _, _ = await app_login.login(ws, "webui", "", "", "", "", password)
    check(result.get("ok") is True, "login with the service password: %r" % result)
    return ws


async def next_message(ws, timeout=10):
    return json.loads(await asyncio.wait_for(ws.recv(), timeout))


async def sessions(port, password, data_dir):
    a = await login(port, password)
    first = [await next_message(a) for _ in range(4)]
    check([m.get("mt") for m in first] == ["LogFlagNames", "EMailLogAvailable", "ConfigOptions", "ClientConfig"],
          "after the login: %r" % [m.get("mt") for m in first])
    names = first[0].get("names", [])
    check(len(names) == 21 and names[0] == {"flag": "0000000000800000", "name": "Media"} and
          names[-1] == {"flag": "0000002000000000", "name": "VDI Plugin"}, "21 log-flag names: %r" % names[:2])
    check(first[3].get("signalingApp") == {"value": True, "force": False} and "src" not in first[3],
          "the configuration: %r" % sorted(first[3]))
    b = await login(port, password)
    for _ in range(4):
        await next_message(b)

    await a.send(json.dumps({"mt": "ClientConfig", "src": "cfg-1", "docking": {"value": True},
                             "pushPassword": {"value": PUSH_SECRET},
                             "localStorage": {"SignalingServicePwd": STORED_SECRET}}))
    mine = await next_message(a)
    other = await next_message(b)
    check(mine.get("mt") == "ClientConfig" and mine.get("src") == "cfg-1", "own change carries src: %r" %
          mine.get("src"))
    check(other.get("mt") == "ClientConfig" and "src" not in other, "the other session's copy has no src")
    check(mine.get("docking", {}).get("value") is True and other.get("docking", {}).get("value") is True,
          "both see the change")
    check(PUSH_SECRET not in json.dumps(mine) and STORED_SECRET not in json.dumps(mine),
          "secrets are not sent to the sessions")
    config = os.path.join(data_dir, "config.json")
    wait_for(lambda: os.path.exists(config) and '"docking"' in open(config).read() and
             '"value":true' in open(config).read().split('"docking"')[1][:40], "the change written to config.json")
    await a.close()
    await b.close()


def profile_and_log(port, data_dir):
    r, data = get(port, "/client/1611053/CERT.MOBILECONFIG")
    check(r.status == 200 and r.getheader("Content-Type") == "application/x-apple-aspen-config",
          "profile typed (%d %r)" % (r.status, r.getheader("Content-Type")))
    try:
        profile = plistlib.loads(data)
        payload = profile["PayloadContent"][0]["PayloadContent"]
    except Exception as e:  # noqa: BLE001
        check(False, "plistlib parses the profile: %s" % e)
        payload = b""
    certs = [n for n in os.listdir(data_dir) if re.match(r"cert\d{4}\.pem$", n)]
    pem = open(os.path.join(data_dir, certs[0])).read() if certs else ""
    first = pem[:pem.index("-----END CERTIFICATE-----") + 25] if "-----END CERTIFICATE-----" in pem else ""
    check(first and payload == ssl.PEM_cert_to_DER_cert(first), "the profile holds the local certificate")
    check(b"PRIVATE KEY" not in data, "no key in the profile")
    r, data = get(port, "/client/16110534/cert.mobileconfig")
    check(r.status != 200 or b"plist" not in data, "a longer build is not the profile (%d)" % r.status)

    r, inline = get(port, "/client/1611053/LOG.TXT")
    check(r.status == 200 and (r.getheader("Content-Type") or "").startswith("text/plain") and
          r.getheader("Content-Disposition") is None, "LOG.TXT inline (%d %r)" % (r.status,
                                                                                r.getheader("Content-Disposition")))
    check(b'"docking"' in inline, "the log holds the configuration file")
    check(PUSH_SECRET.encode() not in inline and STORED_SECRET.encode() not in inline, "no secret in the log")
    r, attached = get(port, "/client/log")
    check(r.status == 200 and r.getheader("Content-Disposition") == 'attachment; filename="log.txt"',
          "/client/log as attachment (%d %r)" % (r.status, r.getheader("Content-Disposition")))
    check(attached.startswith(inline[:200]), "the same log")


def contact_photo(port, trace_path):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /client/contactsphoto/42 HTTP/1.1\r\nHost: x\r\n\r\n")
    wait_for(lambda: re.search(r"forms_webserver_get\b.*/contactsphoto/42", open(trace_path, errors="replace").read())
             is not None, "the photo request reaches the platform layer")
    s.close()


PHOTO = bytes((i * 7 + i // 251) % 256 for i in range(150001))  # more than two chunks of the shell
SECRET = b"not-a-photo-" * 100


def write_address_book(data_dir):
    with open(os.path.join(data_dir, "anna.png"), "wb") as f:
        f.write(PHOTO)
    with open(os.path.join(data_dir, "secret.png"), "wb") as f:
        f.write(SECRET)
    with open(os.path.join(data_dir, "contacts.json"), "w") as f:
        json.dump({"contacts": [{"id": "17", "givenname": "Anna", "sn": "Berg", "photo": "anna.png"},
                                {"id": "18", "givenname": "Bo", "photo": "gone.png"}]}, f)


def photo(record):
    """The picture address of a record id ("file/<id>" for contacts.json): the id hex-encoded."""
    return "/client/contactsphoto" + record.encode().hex()


def book_photos(port):
    for path, ctype in [(photo("file/17") + ".png", "image/png"),
                        (photo("file/17") + ".jpeg", "image/jpeg"),
                        (photo("file/17"), "application/octet-stream")]:
        r, data = get(port, path)
        check(r.status == 200 and r.getheader("Content-Type") == ctype,
              "%s typed %r (%d)" % (path, r.getheader("Content-Type"), r.status))
        check(data == PHOTO, "%s whole: %d of %d bytes" % (path, len(data), len(PHOTO)))
    # two at once: the shell serves one after the other, each whole
    conns = [http.client.HTTPConnection("127.0.0.1", port, timeout=20) for _ in range(2)]
    for c in conns:
        c.request("GET", photo("file/17") + ".png")
    for c in conns:
        data = c.getresponse().read()
        check(data == PHOTO, "a photo asked for alongside another is whole (%d bytes)" % len(data))
        c.close()
    for path in [photo("file/99") + ".png", photo("file/18") + ".png", "/client/contactsphotosecret.png",
                 photo("file/secret") + ".png", "/client/contactsphoto17.png",
                 "/client/contactsphoto../secret.png", "/client/contactsphoto/../secret.png",
                 "/client/contactsphoto..%2Fsecret.png", "/client/contactsphoto%2e%2e/secret.png",
                 photo("file/17") + "/../../secret.png"]:
        try:
            r, data = get(port, path)
        except Exception as e:  # noqa: BLE001
            check(False, "%s answered: %s" % (path, e))
            continue
        check(SECRET[:12] not in data and PHOTO[:64] not in data,
              "%s gets no file (%d, %d bytes)" % (path, r.status, len(data)))
        if r.status == 200:
            check(data == b"", "%s answered empty, %d bytes" % (path, len(data)))


def main():
    with tempfile.TemporaryDirectory() as root:
        data_dir = os.path.join(root, "data")
        os.mkdir(data_dir, 0o700)
        # every category the user can switch on, so the sessions are traced
        with open(os.path.join(data_dir, "config.json"), "w") as f:
            f.write('{"logFlags":{"value":"0xffffffffffffffff"}}')
        write_address_book(data_dir)
        trace_path = os.path.join(root, "trace")
        env = dict(os.environ, TABULO_DATA_DIR=data_dir)
        with open(trace_path, "w") as trace:
            proc = subprocess.Popen([TABULO, "--http=0", "--https=0"], stdout=subprocess.PIPE, stderr=trace,
                                    env=env, text=True)
        line = proc.stdout.readline()
        m = re.match(r"tabulo: start page address in (\S+)", line)
        check(m is not None, "start page announced: %r" % line)
        if not m:
            proc.kill()
            return 1
        address = open(m.group(1)).read().strip()
        url = urllib.parse.urlparse(address)
        port = url.port
        password = urllib.parse.parse_qs(url.query)["servicePwd"][0]
        try:
            asyncio.run(sessions(port, password, data_dir))
            profile_and_log(port, data_dir)
            contact_photo(port, trace_path)
            book_photos(port)
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                code = None
        check(code == 0, "exit status %r" % code)
        trace = open(trace_path, errors="replace").read()
        check("AppClientSession" in trace, "the sessions are traced")
        check(PUSH_SECRET not in trace and STORED_SECRET not in trace, "no secret in the trace")
    print("failures:", len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
