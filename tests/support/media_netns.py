"""A network namespace for tests whose calls carry media: media never use the loopback, so the test
runs again (as root) in a namespace of its own with a link "m0" holding 198.51.100.1/24 and the
default route; the test PBX's media peers take that address (--media-address)."""

import os
import subprocess
import sys

MEDIA_ADDRESS = "198.51.100.1"


def _ip(*args):
    return subprocess.run(["ip", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def make_media_link():
    """In a namespace of the caller's own: the loopback up, the link with the address and the route."""
    _ip("link", "set", "lo", "up")
    made = _ip("link", "add", "m0", "type", "dummy") or _ip("link", "add", "m0", "type", "ifb")
    return (made and _ip("link", "set", "m0", "addrgenmode", "none") and _ip("link", "set", "m0", "up")
            and _ip("addr", "add", MEDIA_ADDRESS + "/24", "dev", "m0") and _ip("route", "add", "default", "dev", "m0"))


def enter_media_namespace():
    """Re-runs the calling script in the namespace (does not return there until it is set up);
    False where namespaces cannot be had (not root, no unshare)."""
    if os.environ.get("TABULO_MEDIA_NETNS") == "1":
        return make_media_link()
    if os.geteuid() != 0 or subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return False
    env = dict(os.environ, TABULO_MEDIA_NETNS="1", TABULO_TEST_NETNS="1")
    sys.stdout.flush()
    script = os.path.abspath(sys.argv[0])
    os.execvpe("unshare", ["unshare", "-n", sys.executable, script, *sys.argv[1:]], env)
