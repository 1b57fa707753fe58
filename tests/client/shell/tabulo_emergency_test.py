#!/usr/bin/python3
"""Emergency numbers from outside the web UI end to end: the running program tabulo (headless) with the
test PBX's softphone stored in its data folder registers by itself; every spelling of 112, 911 and 999
(separators, blanks, brackets, percent escapes, parameters, a pause) sent as a link or a dial command
to its control socket, and as a link or a call request through tabulo_intents, is refused and reaches
no PBX; an ordinary number dialled afterwards is the first setup the PBX sees.

tabulo_emergency_test.py <tabulo> <tabulo_intents> <testpbx.py>. Exit status 0 when every check held."""
import json
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

# the offer of the dialled call names media addresses: a test link of a namespace of the test's own
MEDIA_NETNS = enter_media_namespace()
from running_tabulo import RunningTabulo  # noqa: E402
from test_pbx import Lines  # noqa: E402

TABULO, INTENTS, TESTPBX = sys.argv[1], sys.argv[2], sys.argv[3]
PBX_PASSWORD = "pbx-password-emergency"
SERVICE_PASSWORD = "service-password-for-the-emergency-test"
# the headless shell, whatever the machine's session has
for name in ("DISPLAY", "WAYLAND_DISPLAY"):
    os.environ.pop(name, None)

LINKS = ["tel:1-1-2", "tel:112%20", "tel:(112)", "tel:112;phone-context=example.com", "tel:%39-1-1", "tel:9.1.1",
         "TEL:%20999", "com.quorvalinde.tel:999,1"]
NUMBERS = ["1 1 2", "(911)", "112;phone-context=+49", "9-9-9", "%31%31%32"]


def store_softphone(data, pbx_port):
    """The configured softphone as a previous run left it: settings in config.json, the password in
    the owner-only credential store."""
    storage = {"SignalingServiceUrl": "ws://127.0.0.1:%d/" % pbx_port, "SignalingServicePhys": "phone-1",
               "SignalingServiceApp": "sip-app", "SignalingServiceUsr": "demo",
               "SignalingServiceDomain": "example.test", "SignalingServiceHw": "hw-emergency-1",
               "SignalingServiceHwTimeout": "0", "SignalingServiceTimeout": "0"}
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump({"localStorage": storage}, f)
    line = "localStorage/SignalingServicePwd".encode().hex() + " " + PBX_PASSWORD.encode().hex() + "\n"
    with open(os.open(os.path.join(data, "credentials"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        f.write(line)


def say(path, line):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(20)
        s.connect(path)
        s.sendall((line + "\n").encode())
        return s.recv(100).decode().strip()


def intents(data, *args):
    """tabulo_intents without a session bus: it hands the request to the control socket; its status."""
    env = dict(os.environ, TABULO_DATA_DIR=data, DBUS_SESSION_BUS_ADDRESS="unix:path=" + data + "/no-bus")
    return subprocess.run([INTENTS, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=30).returncode


def main():
    pbx = subprocess.Popen(["/usr/bin/python3", TESTPBX, "--password", PBX_PASSWORD, "--media-address",
                            MEDIA_ADDRESS if MEDIA_NETNS else "127.0.0.1"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = Lines(pbx.stdout)
    listen = lines.wait_for("LISTEN ")
    check(listen is not None, "the test PBX listens")
    pbx.stdin.write(json.dumps({"cmd": "registration", "result": {"maxIntern": 4}}) + "\n")
    pbx.stdin.flush()
    check(lines.wait_for("DONE registration") is not None, "registration set")

    with tempfile.TemporaryDirectory() as root:
        data = os.path.join(root, "data")
        os.mkdir(data, 0o700)
        store_softphone(data, int(listen.split()[1]))
        program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=os.path.join(root, "trace"))
        shell = os.path.join(data, "shell")
        try:
            check(program.serving(), "tabulo serves")
            register = lines.wait_for("REGISTER ")
            check(register is not None and register.startswith("REGISTER 1 ok"), "registered: %s" % register)

            for link in LINKS:
                check(say(shell, "open " + link) == "error", "the control socket refuses open %s" % link)
            for number in NUMBERS:
                check(say(shell, "dial " + number) == "error", "the control socket refuses dial %s" % number)
            for link in ("tel:1-1-2", "tel:%39-1-1", "tel:112;phone-context=example.com"):
                check(intents(data, link) == 1, "tabulo_intents %s is refused" % link)
            for number in ("1 1 2", "(999)"):
                check(intents(data, "--call", number) == 1, "tabulo_intents --call %s is refused" % number)

            # an ordinary number: its setup is the first the PBX sees
            check(say(shell, "dial 4-7-1-1") == "ok", "an ordinary dial is taken")
            setup = lines.wait_for("CALLSIG 1 ")
            while setup is not None and " setup " not in setup:
                setup = lines.wait_for("CALLSIG 1 ")
            check(setup is not None and '"cd":{"num":"4711"' in setup, "the first setup is 4711's: %s" % setup)
            if setup:
                pbx.stdin.write(json.dumps({"cmd": "release", "call": int(setup.split()[2]), "cause": 16}) + "\n")
                pbx.stdin.flush()
                check(lines.wait_for("ENDED 1 ") is not None, "the dialled call ended")
        finally:
            status = program.stop()
        check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
    pbx.stdin.close()
    pbx.wait(timeout=10)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
