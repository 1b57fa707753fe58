"""What the benchmarks on a virtual X server share: a session of their own (Xvfb, a session bus,
openbox, private XDG folders), window contents read back from the X screen, process trees and their
proportional memory."""
import ctypes
import os
import signal
import subprocess

LIMIT = 60.0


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

    def has_marker(self, window, marker):
        """True when the window shows a pixel of the marker colour (r, g, b)."""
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
            found = bytes((marker[2], marker[1], marker[0])) in data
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


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class XSession:
    """Xvfb (1440x900), a session bus and openbox over the home folder given (its XDG folders are
    made); env is the environment of programs in the session, screen reads it back. None of it on
    failure (start() answers False); stop() ends what was started."""

    def __init__(self, home, schemas=None):
        self.home = home
        self.helpers = []
        self.screen = None
        self.env = None
        self.schemas = schemas

    def start(self):
        home = self.home
        for d in ("runtime", ".config", ".cache", ".local/share"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        os.chmod(os.path.join(home, "runtime"), 0o700)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home + "/runtime", XDG_CONFIG_HOME=home + "/.config",
                   XDG_CACHE_HOME=home + "/.cache", XDG_DATA_HOME=home + "/.local/share", GDK_BACKEND="x11",
                   NO_AT_BRIDGE="1", GSETTINGS_BACKEND="keyfile")
        if self.schemas:
            env["GSETTINGS_SCHEMA_DIR"] = self.schemas
        env.pop("WAYLAND_DISPLAY", None)
        # Another X server may take the same display number at the same moment: try again then.
        for attempt in range(3):
            read, write = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1440x900x24", "-nolisten",
                                     "tcp", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
            os.close(write)
            # Xvfb writes the number and its newline apart; closing after the first kills it.
            with os.fdopen(read) as f:
                number = f.readline().strip()
            screen = Screen(":" + number) if number else None
            if screen and screen.display and xvfb.poll() is None:
                break
            stop(xvfb)
        else:
            return False
        self.screen = screen
        self.helpers.append(xvfb)
        env["DISPLAY"] = ":" + number
        with open(home + "/bus.conf", "w") as f:
            f.write('<busconfig><type>session</type><listen>unix:dir=%s/runtime</listen><auth>EXTERNAL</auth>'
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n' % home)
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + home + "/bus.conf", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.helpers.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.helpers.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL))
        self.env = env
        return True

    def stop(self):
        for p in reversed(self.helpers):
            stop(p)
        self.helpers = []
