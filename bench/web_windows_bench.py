#!/usr/bin/python3
"""The web windows beside Debian's Chromium as an app window ("--app"), each in turn on one virtual
X server of the bench's own, on the same pages from a loopback server: a click into the main page
(window.open of a pop-up) to the pop-up painted (its marker colour read back from the X screen),
three times, and the proportional memory (PSS) of the process tree with the main window and the
three pop-ups after TABULO_BENCH_SETTLE seconds (10 by default).
web_windows_bench.py <bench_web_windows> (the program also hosts the windows)."""
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import row  # noqa: E402
from x_session import XSession, pss_kb, stop, tree, windows_of  # noqa: E402

HOST = sys.argv[1]
SETTLE = float(os.environ.get("TABULO_BENCH_SETTLE", "10"))
LIMIT = 60.0
POPUPS = 3
MAIN_MARKER = (0x10, 0x80, 0x60)
POPUP_MARKER = (0xd0, 0x20, 0xa0)

MAIN = """<!DOCTYPE html><meta charset="utf-8"><title>Bench main</title>
<style>html,body{margin:0;height:100%%;background:#%02x%02x%02x}</style>
<body><script>
let n = 0;
document.body.addEventListener("click", () => {
  n++;
  window.open("popup.htm?n=" + n, "popup" + n, "width=420,height=320,left=" + (700 + 40 * n) + ",top=" + (40 * n));
});
</script></body>
""" % MAIN_MARKER

POPUP = """<!DOCTYPE html><meta charset="utf-8"><title>Bench pop-up</title>
<style>html,body{margin:0;height:100%%;background:#%02x%02x%02x}</style><body></body>
""" % POPUP_MARKER


class Pages(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = (POPUP if self.path.startswith("/popup.htm") else MAIN).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def await_marked(screen, pid, marker, known=()):
    """A window of the process tree, none of known, once it shows the marker; None on the limit.
    (Windows that later ones cover show nothing: only the newest is looked for.)"""
    started = time.monotonic()
    while time.monotonic() - started < LIMIT:
        for window in windows_of(tree(pid)):
            if window not in known and screen.has_marker(window, marker):
                return window
        time.sleep(0.005)
    return None


def run(screen, env, command):
    """Milliseconds from each click to its pop-up painted, and the tree's PSS in KiB afterwards."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        main = await_marked(screen, process.pid, MAIN_MARKER)
        if not main:
            print("web windows bench: %s showed no main page" % command[0])
            return None, None
        times = []
        for k in range(1, POPUPS + 1):
            known = set(windows_of(tree(process.pid)))
            subprocess.run(["xdotool", "windowactivate", "--sync", str(main)], env=env, capture_output=True)
            subprocess.run(["xdotool", "mousemove", "--window", str(main), "200", "300"], env=env,
                           capture_output=True)
            started = time.monotonic()
            subprocess.run(["xdotool", "click", "1"], env=env, capture_output=True)
            if not await_marked(screen, process.pid, POPUP_MARKER, known):
                print("web windows bench: %s showed no pop-up %d (windows %s)" % (
                    command[0], k, windows_of(tree(process.pid))))
                return None, None
            times.append((time.monotonic() - started) * 1000)
        time.sleep(SETTLE)
        return times, pss_kb(tree(process.pid))
    finally:
        stop(process)


def main():
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("web windows bench: needs Xvfb and xdotool (scripts/bootstrap)")
        return 0
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/main.htm" % server.server_address[1]
    home = tempfile.mkdtemp(prefix="tabulo-web-windows-bench-")
    session = XSession(home)
    try:
        if not session.start():
            print("web windows bench: no X server")
            return 1
        env, screen = session.env, session.screen
        # xdotool finds the session's display
        os.environ.update(env)
        ours_times, ours_pss = run(screen, env, [HOST, url])
        anchor_times = anchor_pss = None
        if browser:
            anchor_times, anchor_pss = run(screen, env, [
                browser, "--app=" + url, "--window-position=0,0", "--window-size=600,800", "--user-data-dir=" + home + "/chromium", "--no-first-run",
                "--no-default-browser-check", "--password-store=basic", "--disable-gpu", "--no-sandbox",
                "--disable-popup-blocking"])
        else:
            print("(no chromium: sudo apt-get install chromium; no anchor)")
        if not ours_times:
            print("web windows bench: the pop-ups were not painted within %d s" % LIMIT)
            return 1
        print("click to pop-up painted, each (ms): ours %s, chromium %s" % (
            " ".join("%.0f" % t for t in ours_times),
            " ".join("%.0f" % t for t in anchor_times) if anchor_times else "-"))
        row("web windows: click to pop-up painted, median of %d (ms)" % POPUPS, statistics.median(ours_times),
            statistics.median(anchor_times) if anchor_times else None)
        row("web windows: PSS, main window and %d pop-ups (MiB)" % POPUPS, ours_pss / 1024.0,
            anchor_pss / 1024.0 if anchor_pss else None)
        return 0
    finally:
        session.stop()
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
