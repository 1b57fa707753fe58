#!/usr/bin/python3
"""A tel: link opened on the desktop (`gio open tel:N`) until it is on its way to the running tabulo:
through tabulo_intents as the link's handler (started by the bus for each link, it hands the link over
with org.freedesktop.Application.Open), beside tabulo's own desktop entry as the handler (a second tabulo,
GTK and WebKit loaded, hands it over to the first with org.gtk.Application.Open). Both on one virtual X
server and session bus of the bench's own, tabulo running on them; the time ends when the bus passes
the Open to tabulo (dbus-monitor), after which tabulo does the same for both. Median of ROUNDS links each,
taken in turn.
intents_bench.py <tabulo> <tabulo_intents> <helper's desktop entry> <tabulo's desktop entry>
                 <helper's bus service file> <settings schema folder>."""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import row  # noqa: E402

TABULO, INTENTS, HELPER_ENTRY, TABULO_ENTRY, HELPER_SERVICE, SCHEMAS = sys.argv[1:7]
ROUNDS = int(os.environ.get("TABULO_BENCH_ROUNDS", "15"))
LIMIT = 60.0
HELPER_ID = "com.quorvalinde.tabulo.Intents"
CLIENT_ID = "com.quorvalinde.tabulo"


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Monitor:
    """dbus-monitor's Open calls to tabulo: the link's number -> the time the monitor saw it."""

    def __init__(self, env):
        self.seen = {}
        self.cond = threading.Condition()
        self.process = subprocess.Popen(
            ["dbus-monitor", "--session", "type='method_call',destination='%s',member='Open'" % CLIENT_ID],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        stamp = None
        for line in self.process.stdout:
            m = re.match(r"method call time=([0-9.]+)", line)
            if m:
                stamp = float(m.group(1))
                continue
            m = re.search(r'"tel:(\d+)"', line)
            if m and stamp is not None:
                with self.cond:
                    self.seen.setdefault(int(m.group(1)), stamp)
                    self.cond.notify_all()

    def wait(self, number):
        deadline = time.monotonic() + LIMIT
        with self.cond:
            while number not in self.seen and time.monotonic() < deadline:
                self.cond.wait(deadline - time.monotonic())
            return self.seen.get(number)


def main():
    for tool in ("Xvfb", "dbus-daemon", "dbus-monitor", "gio"):
        if not shutil.which(tool):
            print("intents bench: needs %s (scripts/bootstrap)" % tool)
            return 0
    home = tempfile.mkdtemp(prefix="tabulo-intents-bench-")
    helpers = []
    try:
        for d in ("runtime", "config", "cache", "data/applications", "services", "bin", "tabulo"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        os.chmod(os.path.join(home, "runtime"), 0o700)
        # both entries name their programs by name: the bench's bin folder has them
        os.symlink(TABULO, home + "/bin/tabulo")
        os.symlink(INTENTS, home + "/bin/tabulo_intents")
        shutil.copy(HELPER_ENTRY, "%s/data/applications/%s.desktop" % (home, HELPER_ID))
        shutil.copy(TABULO_ENTRY, "%s/data/applications/%s.desktop" % (home, CLIENT_ID))
        shutil.copy(HELPER_SERVICE, "%s/services/%s.service" % (home, HELPER_ID))
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home + "/runtime", XDG_CONFIG_HOME=home + "/config",
                   XDG_CACHE_HOME=home + "/cache", XDG_DATA_HOME=home + "/data", GDK_BACKEND="x11",
                   NO_AT_BRIDGE="1", GSETTINGS_BACKEND="keyfile", GSETTINGS_SCHEMA_DIR=SCHEMAS,
                   TABULO_DATA_DIR=home + "/tabulo", PATH=home + "/bin:/usr/bin:/bin",
                   WEBKIT_DISABLE_COMPOSITING_MODE="1", LIBGL_ALWAYS_SOFTWARE="1")
        env.pop("WAYLAND_DISPLAY", None)
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1440x900x24", "-nolisten", "tcp",
                                 "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        # Xvfb writes the number and its newline apart; closing after the first kills it.
        with os.fdopen(read) as f:
            number = f.readline().strip()
        helpers.append(xvfb)
        if not number:
            print("intents bench: no X server")
            return 1
        env["DISPLAY"] = ":" + number
        with open(home + "/bus.conf", "w") as f:
            f.write('<busconfig><type>session</type><listen>unix:dir=%s/runtime</listen><auth>EXTERNAL</auth>'
                    '<servicedir>%s/services</servicedir><policy context="default"><allow send_destination="*" '
                    'eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n'
                    % (home, home))
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + home + "/bus.conf", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        helpers.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

        client = subprocess.Popen([TABULO, "--http=0", "--https=0"], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        helpers.append(client)
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline and "start page address" not in client.stdout.readline():
            pass
        threading.Thread(target=lambda: [None for _ in client.stdout], daemon=True).start()
        monitor = Monitor(env)
        helpers.append(monitor.process)
        time.sleep(1.0)  # the monitor's match rule is in place

        times = {"helper": [], "tabulo": []}
        handlers = {"helper": HELPER_ID + ".desktop", "tabulo": CLIENT_ID + ".desktop"}
        link = 1000
        for _ in range(ROUNDS):
            for kind in ("helper", "tabulo"):
                with open(home + "/config/mimeapps.list", "w") as f:
                    f.write("[Default Applications]\nx-scheme-handler/tel=%s\n" % handlers[kind])
                link += 1
                started = time.time()
                subprocess.run(["gio", "open", "tel:%d" % link], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=LIMIT)
                arrived = monitor.wait(link)
                if arrived is None:
                    print("intents bench: tel:%d (%s) did not reach tabulo" % (link, kind))
                    return 1
                times[kind].append((arrived - started) * 1000.0)
                time.sleep(0.3)  # the second tabulo or the helper has ended
        row("tel: link to the running tabulo, median (ms)", statistics.median(times["helper"]),
            statistics.median(times["tabulo"]))
        return 0
    finally:
        for p in reversed(helpers):
            stop(p)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
