#!/usr/bin/python3
"""The desktop program tabulo beside Debian's Chromium as an app window ("--app") on the same start
page, each in turn on one virtual X server of the bench's own (Xvfb, openbox, a session bus of its
own): the time from the start of the process to the start page painted (the heading's text colour
#222222 read back from the window on the X screen), and the proportional memory (PSS) of the process
tree after TABULO_BENCH_IDLE seconds idle (60 by default). Chromium shows the page of a headless
tabulo of its own (its core), whose memory counts with the browser's; its start is timed from the
browser's start, with the core already serving.
desktop_bench.py <tabulo> <settings schema folder>."""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import row  # noqa: E402

TABULO, SCHEMAS = sys.argv[1], sys.argv[2]
IDLE = float(os.environ.get("TABULO_BENCH_IDLE", "60"))
LIMIT = 60.0
MARKER = (0x22, 0x22, 0x22)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads window contents back from the X server (libX11 through ctypes)."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x.XSetErrorHandler(ctypes.cast(self.handler, ctypes.c_void_p))
        self.display = self.x.XOpenDisplay(display.encode())

    def has_marker(self, window):
        """True when the window shows a pixel of the marker colour."""
        size = geometry(window)
        if not size:
            return False
        width, height = size
        image = self.x.XGetImage(self.display, window, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return False
        img = image.contents
        found = False
        if img.bits_per_pixel == 32:
            data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            # little-endian B, G, R, X
            found = bytes((MARKER[2], MARKER[1], MARKER[0])) in data
        self.x.XFree(img.data)
        self.x.XFree(image)
        return found


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", str(window)], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "Geometry:" in line:
            w, h = line.split()[-1].split("x")
            return int(w), int(h)
    return None


def windows_of(pids):
    """The visible windows of the processes."""
    found = []
    for pid in pids:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                             text=True).stdout
        found += [int(w) for w in out.split()]
    return found


def tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


def pss_kb(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def painted(screen, root_pid, started):
    """Seconds from started until a window of the tree shows the marker; None on the limit."""
    while time.monotonic() - started < LIMIT:
        for window in windows_of(tree(root_pid)):
            if screen.has_marker(window):
                return time.monotonic() - started
        time.sleep(0.01)
    return None


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("desktop bench: needs Xvfb and xdotool (scripts/bootstrap)")
        return 0
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    home = tempfile.mkdtemp(prefix="tabulo-desktop-bench-")
    helpers = []
    try:
        for d in ("runtime", ".config", ".cache", ".local/share", "ours", "anchor", "chromium"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        os.chmod(os.path.join(home, "runtime"), 0o700)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home + "/runtime", XDG_CONFIG_HOME=home + "/.config",
                   XDG_CACHE_HOME=home + "/.cache", XDG_DATA_HOME=home + "/.local/share", GDK_BACKEND="x11",
                   NO_AT_BRIDGE="1", GSETTINGS_BACKEND="keyfile", GSETTINGS_SCHEMA_DIR=SCHEMAS)
        env.pop("WAYLAND_DISPLAY", None)
        # Another X server may take the same display number at the same moment: try again then.
        for attempt in range(3):
            read, write = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1440x900x24", "-nolisten",
                                     "tcp", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
            os.close(write)
            number = os.read(read, 16).decode().strip()
            os.close(read)
            screen = Screen(":" + number) if number else None
            if screen and screen.display and xvfb.poll() is None:
                break
            stop(xvfb)
        else:
            print("desktop bench: no X server")
            return 1
        helpers.append(xvfb)
        env["DISPLAY"] = ":" + number
        with open(home + "/bus.conf", "w") as f:
            f.write('<busconfig><type>session</type><listen>unix:dir=%s/runtime</listen><auth>EXTERNAL</auth>'
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n' % home)
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + home + "/bus.conf", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        helpers.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        helpers.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL))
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
        for p in reversed(helpers):
            stop(p)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
