#!/usr/bin/python3
"""The desktop program tabulo beside Debian's Chromium as an app window ("--app") on the same start
page, each in turn on one virtual X server of the bench's own (Xvfb, openbox, a session bus of its
own): the time from the start of the process to the start page painted (the heading's text colour
#222222 read back from the window on the X screen), and the proportional memory (PSS) of the process
tree after TABULO_BENCH_IDLE seconds idle (60 by default). Chromium shows the page of a headless
tabulo of its own (its core), whose memory counts with the browser's; its start is timed from the
browser's start, with the core already serving.
desktop_bench.py <tabulo> <settings schema folder>."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import row  # noqa: E402
from x_session import XSession, pss_kb, stop, tree, windows_of  # noqa: E402

TABULO, SCHEMAS = sys.argv[1], sys.argv[2]
IDLE = float(os.environ.get("TABULO_BENCH_IDLE", "60"))
LIMIT = 60.0
MARKER = (0x22, 0x22, 0x22)


def painted(screen, root_pid, started):
    """Seconds from started until a window of the tree shows the marker; None on the limit."""
    while time.monotonic() - started < LIMIT:
        for window in windows_of(tree(root_pid)):
            if screen.has_marker(window, MARKER):
                return time.monotonic() - started
        time.sleep(0.01)
    return None


def main():
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("desktop bench: needs Xvfb and xdotool (scripts/bootstrap)")
        return 0
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    home = tempfile.mkdtemp(prefix="tabulo-desktop-bench-")
    session = XSession(home, SCHEMAS)
    try:
        for d in ("ours", "anchor", "chromium"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        if not session.start():
            print("desktop bench: no X server")
            return 1
        env, screen = session.env, session.screen
        os.environ.update(env)

        # ours: from the start of the process, the core's start included
        started = time.monotonic()
        ours = subprocess.Popen([TABULO, "--http=0", "--https=0"], env=dict(env, TABULO_DATA_DIR=home + "/ours"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ours_time = painted(screen, ours.pid, started)
        time.sleep(IDLE)
        ours_pss = pss_kb(tree(ours.pid))
        stop(ours)

        anchor_time = anchor_pss = None
        if browser:
            core = subprocess.Popen([TABULO, "--headless", "--http=0", "--https=0"],
                                    env=dict(env, TABULO_DATA_DIR=home + "/anchor"), stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
            while "start page address" not in core.stdout.readline():
                pass
            with open(home + "/anchor/start-page.url") as f:
                address = f.readline().strip()
            page = home + "/chromium/start.htm"
            with open(page, "w") as f:
                f.write('<!DOCTYPE html>\n<meta charset="utf-8">\n<meta http-equiv="refresh" content="0; url=%s">\n'
                        % address.replace("&", "&amp;").replace('"', "&quot;"))
            started = time.monotonic()
            chromium = subprocess.Popen([browser, "--app=file://" + page, "--user-data-dir=" + home + "/chromium/profile",
                                         "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                                         "--disable-gpu", "--no-sandbox"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
            anchor_time = painted(screen, chromium.pid, started)
            time.sleep(IDLE)
            anchor_pss = pss_kb(tree(chromium.pid)) + pss_kb(tree(core.pid))
            stop(chromium)
            stop(core)
        else:
            print("(no chromium: sudo apt-get install chromium; no anchor)")
        if ours_time is None:
            print("desktop bench: the start page was not painted within %d s" % LIMIT)
            return 1
        row("desktop: start to start page painted (ms)", ours_time * 1000,
            anchor_time * 1000 if anchor_time else None)
        row("desktop: PSS of the process tree after %d s idle (MiB)" % IDLE, ours_pss / 1024.0,
            anchor_pss / 1024.0 if anchor_pss else None)
        return 0
    finally:
        session.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
