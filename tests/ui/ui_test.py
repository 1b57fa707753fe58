#!/usr/bin/python3
"""The web user interface in a real browser: the running program tabulo with an empty data folder, the
test PBX (wss, certificate of a test CA) and Debian's headless Chromium driven over the DevTools pipe
(tests/ui/browser.py). The start page shows that no PBX is configured and offers the form; a wrong
service password is refused once; the page provisions the demo user, which registers again alone
after a restart; the PBX's phone page, loaded through the app proxy from the start page's "server"
link, calls and hangs up through remote call control, takes the shell's "dial" and shows a caller's
name as text; the settings page changes "noHexdump"; the certificate fix offers cert.pem, which makes
the HTTPS start page load once imported into the browser's NSS database. The page's own SHA-256 and
login digests are checked against hashlib. Screenshots go to the output folder.

ui_test.py <tabulo> <testpbx.py> <output folder>. Exit status 0 when every check held."""
import asyncio
import ctypes
import glob
import hashlib
import json
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import app_login  # noqa: E402
from browser import CHROMIUM, Browser, BrowserError  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402
from running_tabulo import RunningTabulo  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

TABULO, TESTPBX, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
SERVICE_PASSWORD = "ui-service-password"
PBX_PASSWORD = "demo-password"
HW = "tabulo-ui"
failures = []
passed = 0
TRACES = []
MEDIA_NETNS = False


def check(cond, text):
    global passed
    if cond:
        passed += 1
    else:
        failures.append(text)
        print("FAIL:", text, flush=True)
    return cond


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw).stdout


def test_ca(folder):
    """A test CA and a certificate for 127.0.0.1 signed by it (the PBX's)."""
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "pbx.key", "pbx.csr",
                                                                    "pbx.pem"))
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=tabulo ui test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    ext = os.path.join(folder, "pbx.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return ca, cert, key


class Tabulo:
    """tabulo on the data folder, trusting the test CA; its start page address from start-page.url."""

    def __init__(self, data, ca, server, ports=None):
        self.data = data
        self.trace = os.path.join(data, "..", "trace-%d.txt" % len(TRACES))
        TRACES.append(self.trace)
        os.environ["SSL_CERT_FILE"] = ca
        self.program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=self.trace,
                                     args=["--server=" + server], ports=ports)
        if not self.program.serving():
            raise RuntimeError("tabulo did not start")
        with open(os.path.join(data, "start-page.url")) as f:
            self.start = f.read().strip()
        self.http, self.https = self.program.http, self.program.https

    def stop(self):
        return self.program.stop()

    def trace_text(self):
        with open(self.trace, errors="replace") as f:
            return f.read()


def js(value):
    return json.dumps(value)


# The widths a page must fit without a horizontal scroll bar: the desktop window's default of 300 px on.
WIDTHS = (300, 360, 480, 800)


def fits_every_width(page, name):
    """Every element of the page within the viewport at each width (the page's own scroll width too)."""
    for width in WIDTHS:
        page.call("Emulation.setDeviceMetricsOverride", width=width, height=700, deviceScaleFactor=1, mobile=False)
        page.wait("window.innerWidth === %d" % width)
        wider = page.evaluate(
            "(() => { const w = document.documentElement.clientWidth; const out = [];"
            " if (document.documentElement.scrollWidth > w) out.push('page ' + document.documentElement.scrollWidth);"
            " for (const e of document.querySelectorAll('body *')) {"
            "   const r = e.getBoundingClientRect();"
            "   if (r.width > 0 && r.right > w + 0.5) out.push((e.id || e.tagName) + ' ' + Math.round(r.right)); }"
            " return out; })()")
        check(wider == [], "%s page fits %d px: %r" % (name, width, wider))
        page.screenshot(os.path.join(OUT, "%s-%d.png" % (name, width)))
    page.call("Emulation.clearDeviceMetricsOverride")


def start_page_checks(page, tabulo, pbx_port):
    page.navigate(tabulo.start)
    page.wait("document.getElementById('status').dataset.state === 'unconfigured'")
    check(page.evaluate("!document.getElementById('provision').hidden"), "the form is shown")
    check(page.text("#provision-title") == "No PBX configured", "the form says no PBX is configured")
    check(page.evaluate("window.location.search") == "", "the address keeps no query")
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(tabulo.start).query)
    check(page.evaluate("document.getElementById('server-link').href") ==
          query["proxy"][0] + "127.0.0.1:%d/" % pbx_port, "the server link goes through the app proxy")
    check(page.evaluate("document.querySelector('meta[name=referrer]').content") == "no-referrer", "no referrer")
    check(page.text("#version") == "Version %s, build %s" % (query["launcherVersion"][0], query["launcherBuild"][0]),
          "the version is shown")
    page.screenshot(os.path.join(OUT, "start-unconfigured.png"))
    fits_every_width(page, "start")
    check(page.evaluate("document.body.innerText.split('No PBX configured').length - 1") == 1,
          "'No PBX configured' is said once")
    check(page.evaluate("document.getElementById('ports-changed').hidden"), "no word of changed ports")
    page.navigate(tabulo.start + "&portsChanged=true")
    page.wait("document.getElementById('status').dataset.state === 'unconfigured'")
    check(page.evaluate("!document.getElementById('ports-changed').hidden"), "changed ports are said")
    page.navigate(tabulo.start)
    page.wait("document.getElementById('status').dataset.state === 'unconfigured'")


def unconfigured_dial_checks(page, tabulo, pbx):
    """Without a softphone the shell's dial goes to the phone web app (the launcher's StartCall): the PBX's
    phone page, opened from the start page's link, takes the number into its field."""
    page.click("#server-link")
    page.wait("document.getElementById('number') !== null && document.getElementById('state').dataset.state")
    check(pbx.event("HTTP / 200", timeout=60) is not None, "the PBX served its phone page to the link")
    check(shell_command(tabulo, "dial 4711") == "ok", "the shell takes dial")
    page.wait("document.getElementById('number').value === '4711'")
    check(page.evaluate("document.getElementById('state').dataset.request") == "StartCall", "by StartCall")
    page.navigate(tabulo.start)
    page.wait("document.getElementById('status').dataset.state === 'unconfigured'")


def digest_checks(page):
    texts = ["", "abc", "a" * 55, "a" * 56, "a" * 64, "a" * 1000, "ä€𝄞 <b>", "x" * 119]
    got = page.evaluate("%s.map(t => quorvalinde.lib1.sha256(t))" % js(texts))
    check(got == [hashlib.sha256(t.encode()).hexdigest() for t in texts], "SHA-256 of the page: %s" % got)
    cases = [("start", "", "", "", "", "", "0123456789abcdef", SERVICE_PASSWORD),
             ("phone", "example.test", "sip", "guid", "dn", '{"appobj":"sip"}', "c", "pä:ss")]
    got = page.evaluate("%s.map(a => quorvalinde.lib1.loginDigest(...a))" % js(cases))
    check(got == [app_login.login_digest(*c) for c in cases], "login digests of the page: %s" % got)


def wrong_password_checks(browser, tabulo):
    """A start address with another service password: refused, said once, and not tried again (the
    page's timers run 40 s of virtual time meanwhile: a retry loop would open new websockets)."""
    page = browser.page()
    page.call("Network.enable")
    page.navigate(re.sub(r"servicePwd=[^&]*", "servicePwd=not-the-password", tabulo.start))
    page.wait("document.getElementById('status').dataset.state === 'stale'")
    check(page.evaluate("!document.getElementById('stale').hidden"), "the refusal is said")
    check(page.evaluate("document.getElementById('provision').hidden"), "no form after a refusal")
    opened = len([e for e in browser.events if e["method"] == "Network.webSocketCreated"])
    page.call("Emulation.setVirtualTimePolicy", policy="advance", budget=40000)
    browser.wait_event("Emulation.virtualTimeBudgetExpired")
    page.wait("document.getElementById('status').dataset.state === 'stale'")
    again = len([e for e in browser.events if e["method"] == "Network.webSocketCreated"])
    check(opened >= 1 and again == opened, "no websocket after the refusal: %d, then %d" % (opened, again))
    page.screenshot(os.path.join(OUT, "start-refused.png"))
    page.call("Page.close")


def provision_checks(page, tabulo, pbx):
    """The form provisions the demo user: the PBX sees the login and the registration, the page says
    registered; a registration error of the PBX is shown as text."""
    for field, value in (("#pv-url", "wss://127.0.0.1:%d/" % pbx.port), ("#pv-domain", "example.test"),
                         ("#pv-usr", "demo"), ("#pv-pwd", PBX_PASSWORD), ("#pv-hw", HW)):
        page.fill(field, value)
    page.click("#pv-submit")
    check(pbx.event("LOGIN ", timeout=60) is not None and "ok" in (pbx.event("REGISTER ", timeout=60) or ""),
          "the PBX sees the login and the registration")
    page.wait("document.getElementById('status').dataset.state === 'registered'")
    check(page.evaluate("document.getElementById('provision').hidden"), "the form goes once registered")
    check(page.evaluate("document.getElementById('pv-pwd').value") == "", "the password is not kept in the form")
    page.screenshot(os.path.join(OUT, "start-registered.png"))
    config = os.path.join(tabulo.data, "config.json")
    wait_file(config, lambda text: json.loads(text).get("localStorage", {}).get("SignalingServiceHw") == HW)

    # the page announced the softphone: a "ConfigureSoftphone" of the phone API for it shows the form
    # (sent here by a native peer of the API relay, on its local socket, as the client's signaling does)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
        peer.settimeout(30)
        peer.connect(os.path.join(tabulo.data, "a"))
        peer.sendall(json.dumps({"mt": "ApiRequest", "src": "c", "apiId": "com.quorvalinde.phone", "provider": HW,
                                 "msg": {"mt": "ConfigureSoftphone"}}).encode())
        page.wait("!document.getElementById('provision').hidden")
    check(page.text("#provision-title") == "The PBX asks to configure the softphone", "the form for the PBX")
    with open(config) as f:
        check(PBX_PASSWORD not in f.read(), "the PBX password is not in config.json")


def restart_checks(browser, page, tabulo, pbx, ca):
    """Restarted on the same data folder (and ports), the client registers alone; the open page
    connects again by itself and shows it, and a new page shows no form."""
    status = tabulo.stop()
    check(status == 0, "tabulo stops (exit status %s, None: killed after 30 s)" % status)
    if status != 0:
        # the end of its trace says where it was
        print("".join(tabulo.trace_text().splitlines(keepends=True)[-60:]), flush=True)
    page.wait("document.getElementById('status').dataset.state === 'connecting'")
    tabulo = Tabulo(tabulo.data, ca, "127.0.0.1:%d" % pbx.port, ports=(tabulo.http, tabulo.https))
    check("ok" in (pbx.event("REGISTER ", timeout=60) or ""), "registered again after the restart")
    page.wait("document.getElementById('status').dataset.state === 'registered'")
    page.call("Page.close")
    page = browser.page()
    page.navigate(tabulo.start)
    page.wait("document.getElementById('status').dataset.state === 'registered'")
    check(page.evaluate("document.getElementById('provision').hidden"), "no form after the restart")
    page.screenshot(os.path.join(OUT, "start-restarted.png"))
    return tabulo, page


def registration_error_checks(page, pbx):
    """A registration that the PBX refuses with an error text: the page shows the text as text."""
    error = "<img src=x onerror=alert(1)> no licence"
    pbx.command("register_errors", results=[{"err": error}])
    pbx.command("drop")
    page.wait("document.getElementById('status').dataset.state !== 'registered'")
    page.call("Page.reload")
    shown = page.wait("(() => { const e = document.getElementById('pbx-error'); "
                      "return !e.hidden && e.textContent; })()")
    check(shown == error, "the PBX's error is shown literally: %r" % shown)
    check(page.evaluate("document.querySelector('#pbx-error img') === null"), "no markup from the PBX's text")
    page.screenshot(os.path.join(OUT, "start-pbx-error.png"))
    # the client registers again; the page asks anew and the error goes
    page.wait("document.getElementById('status').dataset.state === 'registered' && "
              "document.getElementById('pbx-error').hidden")


def wait_file(path, test, timeout=60):
    """Waits until the file's text passes the test (files written by the program are awaited, never
    slept on: each change of the folder wakes the wait)."""
    deadline = time.monotonic() + timeout
    folder = os.path.dirname(path)
    while True:
        try:
            with open(path, errors="replace") as f:
                if test(f.read()):
                    return True
        except OSError:
            pass
        left = deadline - time.monotonic()
        if left <= 0:
            text = open(path, errors="replace").read() if os.path.exists(path) else "(none)"
            return check(False, "%s never passed its test: %s" % (path, text[:2000]))
        folder_changed(folder, min(left, 5))


def folder_changed(folder, timeout):
    """Waits for a file of the folder to be written or moved in (inotify), at most timeout seconds."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    try:
        IN_CLOSE_WRITE, IN_MOVED_TO = 0x8, 0x80
        libc.inotify_add_watch(fd, folder.encode(), IN_CLOSE_WRITE | IN_MOVED_TO)
        select.select([fd], [], [], timeout)
    finally:
        os.close(fd)


def shell_command(tabulo, line):
    """One command on the shell's control socket; its answer."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(30)
        s.connect(os.path.join(tabulo.data, "shell"))
        s.sendall(line.encode() + b"\n")
        return s.recv(100).decode().strip()


CALL = "document.querySelector('#calls li')"


def phone_checks(page, tabulo, pbx):
    """The PBX's phone page from the start page's "server" link, through the app proxy: a call to the
    PBX's "answer" peer goes calling, ringing, connected (its media on DTLS-SRTP) and is hung up; the
    shell's "dial" fills the number field; an incoming caller's name is shown as text."""
    page.click("#server-link")
    page.wait("document.getElementById('state') && document.getElementById('state').dataset.state === 'ready'")
    check(page.location().startswith("http://localhost:%d/appproxy/ext/127.0.0.1:%d/" % (tabulo.http, pbx.port)) or
          page.location().startswith("http://127.0.0.1:%d/appproxy/ext/127.0.0.1:%d/" % (tabulo.http, pbx.port)),
          "the phone page comes through the app proxy: %s" % page.location())
    check(pbx.event("HTTP /phone.js 200", timeout=60) is not None, "the PBX served its phone page")
    page.fill("#number", "answer")
    page.click("#dial")
    states = page.wait("(() => { const c = %s; return c && c.dataset.state === 'connected' && c.dataset.states; })()"
                       % CALL)
    check(states == "calling ringing connected", "the call's states: %r" % states)
    route = re.match(r"ROUTE (\d+) (\d+) answer$", pbx.event("ROUTE ", timeout=60) or "")
    if check(route, "the call reached the PBX's answer peer"):
        keyed, media = pbx.await_encrypted(int(route.group(1)), int(route.group(2)), 60)
        check(keyed, "the connected call runs on DTLS-SRTP: %s" % media)
    page.screenshot(os.path.join(OUT, "phone-connected.png"))
    page.click("#calls li .hangup")
    page.wait("%s === null" % CALL)
    ended = pbx.event("ENDED ", timeout=60)
    check(ended is not None, "the PBX saw the call end")

    # the launcher's requests to the phone API: the dial hotkey prepares a call in the number field
    check(shell_command(tabulo, "hotkey 0 4711") == "ok", "the shell takes the dial hotkey")
    check(page.wait("document.getElementById('number').value === '4711'") is True, "PrepareCall fills the field")
    check(page.evaluate("document.getElementById('state').dataset.request") == "PrepareCall", "by PrepareCall")

    # an incoming call whose caller's name is markup: shown as text; the accept hotkey answers it
    # (ConnectCall), the reject hotkey ends it (DisconnectCall)
    pbx.command("call", cg={"num": "300", "sip": "<b>x"})
    shown = page.wait("(() => { const c = %s; return c && c.dataset.state === 'incoming' && "
                      "c.querySelector('.peer').textContent; })()" % CALL)
    check(shown == "<b>x (300)", "the caller's name is shown as text: %r" % shown)
    check(page.evaluate("document.querySelector('#calls b') === null"), "no markup from the caller's name")
    page.screenshot(os.path.join(OUT, "phone-incoming.png"))
    check(shell_command(tabulo, "hotkey 1") == "ok", "the shell takes the accept hotkey")
    page.wait("(() => { const c = %s; return c && c.dataset.state === 'connected'; })()" % CALL)
    check(shell_command(tabulo, "hotkey 2") == "ok", "the shell takes the reject hotkey")
    page.wait("%s === null" % CALL)
    check(pbx.event("ENDED ", timeout=60) is not None, "the PBX saw the incoming call end")

    # the shell's dial places the call of the registered softphone; the page lists it
    pbx.command("script", number="4711")
    check(shell_command(tabulo, "dial 4711") == "ok", "the shell takes dial")
    page.wait("(() => { const c = %s; return c && c.querySelector('.peer').textContent.includes('4711'); })()"
              % CALL)
    check(pbx.event("ROUTE ", timeout=60) is not None, "the dialled call reached the PBX")
    page.click("#calls li .hangup")
    page.wait("%s === null" % CALL)


def config_checks(page, tabulo):
    """The settings page: the 21 log switches, "noHexdump" into config.json and back in ClientConfig, a
    log flag of the upper word (bit 35, "Signaling") as a 64-bit value; no secret on the page."""
    page.navigate("http://127.0.0.1:%d/client/config.htm" % tabulo.http)
    page.wait("document.getElementById('state').dataset.state === 'ready'")
    check(page.evaluate("document.querySelectorAll('#log-flags input').length") == 21, "21 log switches")
    check(page.evaluate("document.getElementById('noHexdump').checked") is False, "noHexdump starts off")
    page.click("#noHexdump")
    page.click("#log-flags input[data-flag='0000000800000000']")
    config = os.path.join(tabulo.data, "config.json")

    def written(text):
        c = json.loads(text)
        return c["noHexdump"]["value"] is True and c["logFlags"]["value"] == "0000000800000000"
    wait_file(config, written)
    page.call("Page.reload")
    page.wait("document.getElementById('state').dataset.state === 'ready' && "
              "document.getElementById('noHexdump').checked")
    check(page.evaluate("document.querySelector(\"#log-flags input[data-flag='0000000800000000']\").checked"),
          "the log flag comes back")
    check(page.evaluate("document.querySelector(\"#log-flags input[data-flag='0000000800000000']\")"
                        ".parentNode.textContent.trim()") == "Signaling", "the flag's name")
    carried = asyncio.run(client_config("ws://127.0.0.1:%d/client" % tabulo.http))
    check(PBX_PASSWORD not in json.dumps(carried) and "SignalingServicePwd" not in carried.get("localStorage", {}),
          "ClientConfig carries no softphone password to the pages")
    check(PBX_PASSWORD not in page.evaluate("document.documentElement.outerHTML"), "no password on the page")
    check(page.evaluate("fetch(document.getElementById('log-download').href).then(r => r.status + ' ' + "
                        "r.headers.get('content-type'))").startswith("200 text/"), "the log link downloads the log")
    page.screenshot(os.path.join(OUT, "config.png"))
    fits_every_width(page, "config")

    # the PBX's administrator locks an item (the client API's admin settings, from a web client of the
    # API relay): the page shows it set and locked
    relay = urllib.parse.parse_qs(urllib.parse.urlsplit(tabulo.start).query)["apirelay"][0]
    asyncio.run(admin_settings(relay, {"noVpnAddresses": {"force": True, "value": True}}))
    page.wait("document.getElementById('noVpnAddresses').checked && "
              "document.getElementById('noVpnAddresses').disabled")
    check(not page.evaluate("document.getElementById('noHexdump').disabled"), "the other items stay open")
    page.screenshot(os.path.join(OUT, "config-locked.png"))


async def client_config(address):
    """The first "ClientConfig" of a session of the client's own service."""
    import websockets
    async with websockets.connect(address, ping_interval=None, max_size=None) as ws:
        result, _, _ = await app_login.login(ws, "test", "", "", "", "", SERVICE_PASSWORD)
        check(result.get("ok") is True, "the client service takes the login")
        while True:
            message = json.loads(await asyncio.wait_for(ws.recv(), 30))
            if message.get("mt") == "ClientConfig":
                return message


async def admin_settings(relay, settings):
    """The client API's model with administrator settings, announced by a web client of the API relay."""
    import websockets
    async with websockets.connect(relay, ping_interval=None) as ws:
        result, _, _ = await app_login.login(ws, "admin", "", "", "", "", SERVICE_PASSWORD)
        check(result.get("ok") is True, "the relay takes the login")
        model = {"user": {"sip": "demo"}, "adminSettings": settings}
        await ws.send(json.dumps({"mt": "ApiUpdate",
                                  "apis": {"com.quorvalinde.client": {"@client": {"model": model}}}}))
        # the relay reads the update before the close that follows it


def certificate_block(text):
    match = re.search(r"-----BEGIN CERTIFICATE-----\n.*?-----END CERTIFICATE-----\n", text, re.S)
    return match.group(0) if match else None


def fixcert_checks(browser, page, tabulo, temp):
    """The certificate fix: the client writes cert.pem, the page offers the same certificate for
    download; the browser refuses the HTTPS start page until that file is imported into its NSS
    database, and loads it afterwards."""
    page.navigate("http://127.0.0.1:%d/client/start.htm?action=fixcert&servicePwd=%s"
                  % (tabulo.http, urllib.parse.quote(SERVICE_PASSWORD)))
    page.wait("window.location.pathname.endsWith('/fixcert.htm') && document.getElementById('state') && "
              "document.getElementById('state').dataset.state === 'ready'")
    page.screenshot(os.path.join(OUT, "fixcert.png"))
    fits_every_width(page, "fixcert")
    stored = glob.glob(os.path.join(tabulo.data, "cert[0-9][0-9][0-9][0-9].pem"))
    check(len(stored) == 1, "one certificate file of the year: %s" % stored)
    with open(stored[0]) as f:
        expected = certificate_block(f.read())
    check(wait_file(os.path.join(tabulo.data, "cert.pem"), lambda text: text == expected), "cert.pem written")
    downloads = os.path.join(temp, "downloads")
    os.makedirs(downloads)
    browser.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads, eventsEnabled=True)
    page.click("#download")
    browser.wait_event("Browser.downloadProgress", lambda p: p.get("state") == "completed")
    with open(os.path.join(downloads, "cert.pem")) as f:
        downloaded = f.read()
    check(expected is not None and downloaded == expected, "the download is the certificate: %r" % downloaded[:80])

    secure = "https://127.0.0.1:%d/client/start.htm" % tabulo.https
    try:
        page.navigate(secure)
        refused = page.evaluate("document.title") != "tabulo"
    except BrowserError as e:
        refused = "CERT" in str(e)
    check(refused, "the HTTPS start page is refused before the import")
    return os.path.join(downloads, "cert.pem"), secure


def trusted_checks(temp, certificate, secure):
    nssdb = os.path.join(temp, "home", ".pki", "nssdb")
    os.makedirs(nssdb, exist_ok=True)
    if not os.path.exists(os.path.join(nssdb, "cert9.db")):
        run("certutil", "-d", "sql:" + nssdb, "-N", "--empty-password")
    run("certutil", "-d", "sql:" + nssdb, "-A", "-t", "P,,", "-n", "tabulo localhost", "-i", certificate)
    with Browser(os.path.join(temp, "profile2"), home=os.path.join(temp, "home")) as browser:
        page = browser.page()
        page.navigate(secure)
        page.wait("document.title === 'tabulo' && document.getElementById('status') !== null")
        check(page.evaluate("window.location.protocol") == "https:", "the HTTPS start page loads once trusted")
        page.screenshot(os.path.join(OUT, "start-https.png"))


def report(browser, page):
    """What the page showed and said when a wait failed: its address, its text, its console and
    exceptions, and a screenshot."""
    try:
        print("page:", page.location(), flush=True)
        print(page.evaluate("document.body ? document.body.innerText : ''"), flush=True)
        page.screenshot(os.path.join(OUT, "failure.png"))
    except (BrowserError, OSError, AttributeError) as e:
        print("no page:", e)
    for event in browser.events:
        if event["method"] in ("Runtime.consoleAPICalled", "Runtime.exceptionThrown", "Log.entryAdded"):
            print(json.dumps(event["params"])[:600], flush=True)


def page_source_checks():
    """Every page of client/web and the PBX's phone page load scripts only from their own origin: a
    Content-Security-Policy of script-src 'self', no inline script, no inline handler."""
    pages = glob.glob(os.path.join(HERE, "..", "..", "client", "web", "*.htm")) + \
        glob.glob(os.path.join(os.path.dirname(TESTPBX), "phone", "*.htm"))
    check(len(pages) >= 4, "the pages: %s" % pages)
    for path in pages:
        with open(path) as f:
            text = f.read()
        name = os.path.basename(path)
        policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', text)
        check(policy is not None and "script-src 'self';" in policy.group(1) + ";" and
              "unsafe" not in policy.group(1), "%s: scripts of its own origin only" % name)
        check(all('src="' in tag for tag in re.findall(r"<script[^>]*>", text)), "%s: no inline script" % name)
        check(re.search(r"\son[a-z]+=", text) is None, "%s: no inline handler" % name)


def main():
    # As root the test runs again in a network namespace of its own (the browser and the program meet
    # nothing of the machine's), with the media link: calls carry media, which never use the loopback.
    global MEDIA_NETNS
    MEDIA_NETNS = enter_media_namespace()
    if not os.access(CHROMIUM, os.X_OK):
        print("SKIP: no chromium-headless-shell (scripts/bootstrap installs it)")
        return 77
    os.makedirs(OUT, exist_ok=True)
    page_source_checks()
    with tempfile.TemporaryDirectory() as temp:
        ca, cert, key = test_ca(temp)
        pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--demo", "--number", "demo=200", "--cert", cert, "--key", key,
                      "--media-address", MEDIA_ADDRESS if MEDIA_NETNS else "127.0.0.1")
        data = os.path.join(temp, "data")
        tabulo = Tabulo(data, ca, "127.0.0.1:%d" % pbx.port)
        browser = Browser(os.path.join(temp, "profile"), home=os.path.join(temp, "home"))
        page = None
        try:
            page = browser.page()
            start_page_checks(page, tabulo, pbx.port)
            digest_checks(page)
            wrong_password_checks(browser, tabulo)
            unconfigured_dial_checks(page, tabulo, pbx)
            provision_checks(page, tabulo, pbx)
            tabulo, page = restart_checks(browser, page, tabulo, pbx, ca)
            registration_error_checks(page, pbx)
            phone_checks(page, tabulo, pbx)
            config_checks(page, tabulo)
            certificate, secure = fixcert_checks(browser, page, tabulo, temp)
            browser.close()
            try:
                trusted_checks(temp, certificate, secure)
            except BrowserError as e:
                check(False, "the trusted HTTPS start page: %s" % e)
            for trace in TRACES:
                with open(trace, errors="replace") as f:
                    check(PBX_PASSWORD not in f.read(), "the PBX password is not in the trace")
        except BrowserError as e:
            check(False, str(e))
            report(browser, page)
        finally:
            browser.close()
            tabulo.stop()
            pbx.stop()
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
