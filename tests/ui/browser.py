"""A headless browser for the user interface tests: Debian's chromium-headless-shell driven over the
DevTools protocol on a pipe (--remote-debugging-pipe: no port). Standard library only.

    with Browser(profile_dir) as b:
        page = b.page()
        page.navigate(address)
        page.wait("document.getElementById('status').dataset.state === 'registered'")
        page.screenshot("build/.../start.png")
"""
import base64
import fcntl
import json
import os
import select
import subprocess
import time

CHROMIUM = "/usr/lib/chromium/chromium-headless-shell"
TIMEOUT = 60  # far above the slowest honest wait


class BrowserError(RuntimeError):
    pass


class Browser:
    def __init__(self, profile, home=None, args=(), env=None):
        os.makedirs(profile, exist_ok=True)
        to_child_r, self._to_child = os.pipe()
        self._from_child, from_child_w = os.pipe()
        # the child's ends, above 3 and 4, where the child puts them before it runs the browser
        hi_r = fcntl.fcntl(to_child_r, fcntl.F_DUPFD_CLOEXEC, 10)
        hi_w = fcntl.fcntl(from_child_w, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(to_child_r)
        os.close(from_child_w)

        def child():
            os.dup2(hi_r, 3, inheritable=True)
            os.dup2(hi_w, 4, inheritable=True)

        environment = dict(env or os.environ)
        if home:
            environment["HOME"] = home
        self.log = open(os.path.join(profile, "chromium.log"), "w")
        self.process = subprocess.Popen(
            [CHROMIUM, "--no-sandbox", "--headless", "--disable-gpu", "--remote-debugging-pipe",
             "--user-data-dir=" + profile, "--no-first-run", "--disable-background-networking",
             "--window-size=1000,800", *args, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=child,
            env=environment, close_fds=False)  # Python's own descriptors are close-on-exec
        os.close(hi_r)
        os.close(hi_w)
        self._buffer = b""
        self._next = 0
        self.events = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.log.closed:
            return  # closed before: its descriptors may belong to others by now
        if self.process.poll() is None:
            try:
                self.call("Browser.close")
            except (BrowserError, OSError):
                pass
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        os.close(self._to_child)
        os.close(self._from_child)
        self.log.close()

    def _send(self, message):
        data = json.dumps(message).encode() + b"\0"
        while data:
            n = os.write(self._to_child, data)
            data = data[n:]

    def _receive(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("no answer from the browser in time")
            ready, _, _ = select.select([self._from_child], [], [], left)
            if ready:
                chunk = os.read(self._from_child, 1 << 20)
                if not chunk:
                    raise BrowserError("the browser closed its pipe")
                self._buffer += chunk
        text, _, self._buffer = self._buffer.partition(b"\0")
        return json.loads(text)

    def call(self, method, session=None, timeout=TIMEOUT, **params):
        self._next += 1
        ident = self._next
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self._send(message)
        deadline = time.monotonic() + timeout
        while True:
            answer = self._receive(deadline)
            if answer.get("id") == ident:
                if "error" in answer:
                    raise BrowserError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            if "method" in answer:
                self.events.append(answer)

    def wait_event(self, method, match=lambda params: True, timeout=TIMEOUT):
        """The first event of that method whose parameters match (kept ones first)."""
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event["method"] == method and match(event.get("params", {})):
                    del self.events[i]
                    return event["params"]
            answer = self._receive(deadline)
            if "method" in answer:
                self.events.append(answer)

    def page(self):
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        return Page(self, session)


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Log.enable")

    def call(self, method, **params):
        return self.browser.call(method, session=self.session, **params)

    def navigate(self, address):
        result = self.call("Page.navigate", url=address)
        if result.get("errorText"):
            raise BrowserError("navigation to the page failed: %s" % result["errorText"])
        return result

    def evaluate(self, expression, timeout=TIMEOUT):
        result = self.browser.call("Runtime.evaluate", session=self.session, timeout=timeout + 5,
                                   expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise BrowserError("%s: %s" % (expression, result["exceptionDetails"].get("exception", {})
                                           .get("description", result["exceptionDetails"])))
        return result["result"].get("value")

    def wait(self, condition, timeout=TIMEOUT):
        """The value of the JavaScript expression condition once it is truthy; it is tried again on
        every change of the document (and every 2 s, for conditions on other state), up to the time
        limit. The page may be replaced meanwhile (a navigation): the wait then starts again in the
        new document."""
        deadline = time.monotonic() + timeout
        script = """new Promise((resolve) => {
            const test = () => { try { return (%s); } catch (e) { return undefined; } };
            const done = (v) => { observer.disconnect(); clearTimeout(timer); resolve(v); };
            const observer = new MutationObserver(() => { const v = test(); if (v) done(v); });
            const timer = setTimeout(() => done(null), %d);
            const first = test();
            if (first) { done(first); return; }
            observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
        })""" % (condition, 2000)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("condition not met in time: %s" % condition)
            try:
                value = self.evaluate(script, timeout=min(left, 10))
            except BrowserError as e:
                if "context" in str(e) or "destroyed" in str(e) or "navigat" in str(e):
                    continue  # a navigation replaced the document
                raise
            if value:
                return value

    def text(self, selector):
        return self.evaluate("(() => { const n = document.querySelector(%s); return n ? n.textContent : null; })()"
                             % json.dumps(selector))

    def click(self, selector):
        self.evaluate("document.querySelector(%s).click()" % json.dumps(selector))

    def fill(self, selector, value):
        self.evaluate("(() => { const n = document.querySelector(%s); n.value = %s; "
                      "n.dispatchEvent(new Event('input', {bubbles: true})); })()"
                      % (json.dumps(selector), json.dumps(value)))

    def location(self):
        return self.evaluate("window.location.href")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
