"""The headset service KOLTSDK as tabulo's peer, for the test and the benchmark of the running program:
the service's root as an installer leaves it (port files, the launcher tabulo starts it by), a headset
on the sound server of the test that the service simulates too, the web page's choice of that headset
and the service's simulator control socket."""

import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
from mediaui import MediaUi  # noqa: E402

SOFTPHONE = "quorvalinde SoftwarePhone"
HEADSET = "Evolve75"
SUPPORT = "/Library/Application Support/"
LIMIT = 60  # seconds, far above an honest run


class Control:
    """The service's simulator control socket: one command a line, one reply line each."""

    def __init__(self, path):
        deadline = time.monotonic() + LIMIT
        self.sock = None
        while self.sock is None and time.monotonic() < deadline:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                self.sock = s
            except OSError:
                s.close()
                time.sleep(0.1)  # the service is starting: its socket comes
        self.file = self.sock.makefile("rwb") if self.sock else None

    def send(self, command):
        if not self.file:
            return ""
        self.file.write(command.encode() + b"\n")
        self.file.flush()
        return self.file.readline().decode().rstrip("\n")

    def rows(self, command):
        self.send("idle")
        reply = self.send(command)
        return json.loads(reply[3:]) if reply.startswith("ok ") else None

    def await_rows(self, command, want, after=0):
        """Until the rows of command hold the row want behind the first `after` rows (the service reacts
        in its own time)."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            rows = self.rows(command) or []
            if want in rows[after:]:
                return rows
            time.sleep(0.1)
        return None

    def close(self):
        if self.sock:
            self.sock.close()


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def port_file(port):
    return '<?xml version="1.0" encoding="ISO-8859-1" ?>\n<PaVikSFSDK>\n    <PortNumber>%d</PortNumber>\n' \
           "    <LogLevel>Debug</LogLevel>\n</PaVikSFSDK>\n" % port


def add_headset(pulse):
    """The headset's output and input on the sound server, the default devices. The providers find their
    headset in the device's identifying text, which on a sound server is its card or bus path: it
    carries the headset's name here."""
    usb = "device.description=%s device.bus=usb device.bus_path=usb-%s device.vendor.id=1395 " \
          "device.product.id=0001" % (HEADSET, HEADSET)
    return (pulse.add_sink(HEADSET + "_out", 16000, properties=usb) and pulse.add_source(HEADSET, 16000, properties=usb)
            and pulse.pactl("set-default-sink", HEADSET + "_out") is not None
            and pulse.pactl("set-default-source", HEADSET) is not None)


class ServiceRoot:
    """The service's root in the folder root: both port files name port, the launcher starts koltsdk
    with its output in "koltsdk.log" and its pid in "koltsdk.pid"; os.environ gets what the service
    started by tabulo reads (its root, the simulated headset, the control socket)."""

    def __init__(self, root, koltsdk, port):
        self.root = root
        self.control_path = os.path.join(root, "simulator.sock")
        self.pid_file = os.path.join(root, "koltsdk.pid")
        self.log = os.path.join(root, "koltsdk.log")
        os.environ.update({"KOLTSDK_ROOT": root, "KOLT_SIMULATOR_CONTROL": self.control_path,
                           "KOLT_SIMULATED_HEADSETS": "hs-1,%s,0x1395,0x0001" % HEADSET})
        write(root + SUPPORT + "KOLT/KOLTSDK/config.dat", port_file(port))
        write(root + SUPPORT + "Vexa/VarnickSDK/pavikSFSDK.dat", port_file(port))
        write(root + SUPPORT + "Holmgardia/VarnickSDK/LaunchPavikSDK",
              '#!/bin/sh\necho $$ > "%s"\nexec "%s" > "%s" 2>&1\n' % (self.pid_file, koltsdk, self.log), 0o755)

    def launched(self):
        """The pid of the service tabulo launched, None when it did not within the limit."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if os.path.exists(self.pid_file) and os.path.getsize(self.pid_file) > 0:
                with open(self.pid_file) as f:
                    return int(f.read().strip())
            time.sleep(0.1)
        return None

    def log_holds(self, text):
        """Until the service's log holds text (at level Debug it logs every document it receives)."""
        deadline = time.monotonic() + LIMIT
        while True:
            try:
                with open(self.log, "rb") as f:
                    if text.encode() in f.read():
                        return True
            except FileNotFoundError:
                pass
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.1)


async def choose_headset(http, password, hw, name=HEADSET):
    """The web page's choice: the headset named name as the audio device for the phone's calls (a hook
    device); its device id, None when it is not listed as one."""
    ui = await MediaUi.open("ws://127.0.0.1:%d/medialib/audio" % http, password)
    await ui.send(mt="QueryDevices", src="q", app=hw)
    chosen = None
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        m = await ui.next("AddMediaDevice", timeout=LIMIT)
        if m.get("name") == name and int(m.get("capabilities", 0)) & 0x10:
            chosen = m["device"]
            break
    if chosen is not None:
        await ui.send(mt="SelectDevice", app=hw, device=chosen)
        await ui.send(mt="QueryDevices", src="q2", app=hw)
        await ui.next("QueryDevicesResult", timeout=LIMIT)
    await ui.close()
    return chosen
