#!/usr/bin/python3
"""What the start page says when things go wrong, in Debian's headless Chromium on the running program
tabulo with the test PBX: the fix-certificate page opened alone and its "Start page" link; a
malformed PBX address (refused before anything is sent), an unreachable port and a wrong password,
each with its own text; a PBX that refuses the registration with an error (shown without a reload,
kept over a reload, and a second Connect with the right details registers); "Registered" only once
the client's configuration holds the settings; the settings page's log download from
tabulo-headless, which holds the trace.

start_faults_test.py <tabulo> <testpbx.py> <output folder> <tabulo-headless>. Exit status 0 when every check held."""
import os
import socket
import sys
import tempfile
import urllib.parse

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ui_test  # noqa: E402  (its helpers: the program, the test CA, checks, waits)
from ui_test import CHROMIUM, Browser, BrowserError, TestPbx, Tabulo, check, report, test_ca  # noqa: E402
from media_netns import enter_media_namespace  # noqa: E402

OUT = ui_test.OUT
HEADLESS = sys.argv[4]
HW = "tabulo-faults"
STATE = "document.getElementById('provision-state')"
STEP = STATE + ".dataset.step"


def fixcert_alone_checks(page, tabulo, pbx):
    """The certificate fix's address brings the service password only: its "Start page" link opens a
    start page without the API relay's address, which says how to reach the real one."""
    page.navigate("http://127.0.0.1:%d/client/start.htm?action=fixcert&servicePwd=%s"
                  % (tabulo.http, urllib.parse.quote(ui_test.SERVICE_PASSWORD)))
    page.wait("window.location.pathname.endsWith('/fixcert.htm') && document.getElementById('state') && "
              "document.getElementById('state').dataset.state === 'ready'")
    page.click("a[href='start.htm']")
    state = page.wait("window.location.pathname.endsWith('/start.htm') && "
                      "document.getElementById('status').dataset.state !== undefined && "
                      "document.getElementById('status').dataset.state", timeout=20)
    check(state == "no-start-address", "the start page without the relay's address says so: %r" % state)
    check(page.evaluate("!document.getElementById('no-start-address').hidden && document.getElementById("
                        "'no-start-address').textContent.includes('start-page.url')"), "it names start-page.url")
    page.screenshot(os.path.join(OUT, "start-no-address.png"))


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def submit(page, url, password):
    for field, value in (("#pv-url", url), ("#pv-domain", "example.test"), ("#pv-usr", "demo"),
                         ("#pv-pwd", password), ("#pv-hw", HW)):
        page.fill(field, value)
    # the steps the page goes through, from now on
    page.evaluate("(() => { window.steps = []; new MutationObserver(() => window.steps.push(%s)).observe(%s, "
                  "{attributes: true, attributeFilter: ['data-step']}); return true; })()" % (STEP, STATE))
    page.click("#pv-submit")


def failed_text(page):
    return page.wait("%s === 'failed' || %s === 'invalid' ? %s.textContent : false" % (STEP, STEP, STATE))


def failure_checks(page, tabulo, pbx):
    """Each failure says what went wrong; the form takes new details at once after each."""
    page.navigate(tabulo.start)
    page.wait("document.getElementById('status').dataset.state === 'unconfigured'")

    submit(page, "pbx.example:443", ui_test.PBX_PASSWORD)
    text = failed_text(page)
    check(page.evaluate(STEP) == "invalid" and "wss://" in text, "a malformed address is refused: %r" % text)
    check(page.evaluate("window.steps.join(' ')") == "invalid", "nothing was sent for it")

    submit(page, "wss://127.0.0.1:%d/" % unused_port(), ui_test.PBX_PASSWORD)
    text = failed_text(page)
    check(text == "The PBX could not be reached at this address.", "an unreachable port: %r" % text)

    submit(page, "wss://127.0.0.1:%d/" % pbx.port, "not-the-password")
    check((pbx.event("LOGIN ", timeout=60) or "").endswith(" bad"), "the PBX refused the login")
    text = failed_text(page)
    check(text == "The PBX refused the user name or the password.", "a wrong password: %r" % text)
    page.screenshot(os.path.join(OUT, "start-wrong-password.png"))


def refusal_checks(page, tabulo, pbx):
    """A registration the PBX refuses: its reason on the page without a reload and after one; a second
    Connect with the right details registers, and "Registered" comes once the settings are saved."""
    page.navigate(tabulo.start)
    page.wait("document.getElementById('status').dataset.state === 'unconfigured'")
    error = "<b>no licence</b>"
    pbx.command("register_errors", results=[{"err": error}])
    submit(page, "wss://127.0.0.1:%d/" % pbx.port, ui_test.PBX_PASSWORD)
    check("ok" in (pbx.event("LOGIN ", timeout=60) or ""), "the PBX took the login")
    text = failed_text(page)
    check(text == "The PBX refused the registration: " + error, "the PBX's reason is shown: %r" % text)
    check(page.evaluate("document.querySelector('#provision-state b') === null"), "as text")
    check(page.evaluate("!document.getElementById('provision').hidden"), "the form stays")
    page.screenshot(os.path.join(OUT, "start-registration-refused.png"))

    page.call("Page.reload")
    page.wait("document.getElementById('status').dataset.state === 'unconfigured'")
    check(page.evaluate("%s.textContent" % STATE) == text, "the reason is kept over a reload")

    submit(page, "wss://127.0.0.1:%d/" % pbx.port, ui_test.PBX_PASSWORD)
    page.wait("document.getElementById('status').dataset.state === 'registered'")
    steps = page.evaluate("window.steps.join(' ')")
    check(steps == "client registration saving done", "registered only after saving: %r" % steps)
    check(page.evaluate("document.getElementById('provision').hidden"), "the form goes once registered")
    config = os.path.join(tabulo.data, "config.json")
    ui_test.wait_file(config, lambda t: ui_test.json.loads(t).get("localStorage", {}).get("SignalingServiceHw") == HW)


def headless_log_checks(browser, temp, ca, pbx):
    """tabulo-headless keeps the trace files as the desktop program does: with a log switch on, the
    settings page's log download holds the trace (the lines of trace.txt, which are the program's
    standard error)."""
    ui_test.TABULO = HEADLESS
    tabulo = Tabulo(os.path.join(temp, "headless"), ca, "127.0.0.1:%d" % pbx.port)
    page = browser.page()
    try:
        # the start page keeps the service password for the settings page
        page.navigate(tabulo.start)
        page.wait("document.getElementById('status').dataset.state === 'unconfigured'")
        page.navigate("http://127.0.0.1:%d/client/config.htm" % tabulo.http)
        page.wait("document.getElementById('state').dataset.state === 'ready'")
        # every log switch on: the program says enough from now on
        page.evaluate("(() => { document.querySelectorAll('#log-flags input').forEach(i => { if (!i.checked) "
                      "i.click(); }); return true; })()")
        trace = os.path.join(tabulo.data, "trace.txt")
        check(ui_test.wait_file(trace, lambda t: len(t.splitlines()) >= 20), "the headless program writes trace.txt")
        with open(trace, errors="replace") as f:
            # (the file's own header lines left out)
            kept = [line for line in f.read().splitlines()[:20] if line.strip() and not line.startswith("---")]
        said = tabulo.trace_text()
        check(all(line in said for line in kept), "trace.txt holds what the program said: %r" % kept)
        text = page.evaluate("fetch(document.getElementById('log-download').href).then(r => r.text())")
        check("\n".join(kept) in text, "the download holds the trace: %r" % text[-300:])
    finally:
        page.call("Page.close")
        check(tabulo.stop() == 0, "tabulo-headless stops")


def main():
    enter_media_namespace()
    if not os.access(CHROMIUM, os.X_OK):
        print("SKIP: no chromium-headless-shell (scripts/bootstrap installs it)")
        return 77
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as temp:
        ca, cert, key = test_ca(temp)
        pbx = TestPbx(ui_test.TESTPBX, ui_test.PBX_PASSWORD, "--demo", "--number", "demo=200", "--cert", cert,
                      "--key", key)
        tabulo = Tabulo(os.path.join(temp, "data"), ca, "127.0.0.1:%d" % pbx.port)
        browser = Browser(os.path.join(temp, "profile"), home=os.path.join(temp, "home"))
        try:
            # each part on a page of its own, so that one that fails leaves the others their say
            for part in (fixcert_alone_checks, failure_checks, refusal_checks):
                page = browser.page()
                try:
                    part(page, tabulo, pbx)
                except BrowserError as e:
                    check(False, "%s: %s" % (part.__name__, e))
                    report(browser, page)
                page.call("Page.close")
            try:
                headless_log_checks(browser, temp, ca, pbx)
            except BrowserError as e:
                check(False, "headless_log_checks: %s" % e)
        finally:
            browser.close()
            tabulo.stop()
            pbx.stop()
    print("%d passed, %d failed" % (ui_test.passed, len(ui_test.failures)))
    return 1 if ui_test.failures else 0


if __name__ == "__main__":
    sys.exit(main())
