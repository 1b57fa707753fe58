#!/usr/bin/python3
"""Two running programs tabulo in a call through the test PBX share a window over a real data channel
(ICE, DTLS and SCTP on the media namespace's address): the sharing program calls the viewing one
(remote call control on "/signaling"), which answers. Then on the sharing one the web UI's side
(tests/peers/mediaui.py) lists the applications of an Xvfb of the test's, connects a sharing channel
to the viewing program's and shares the test's window; on the viewing one our viewer
(tests/peers/sharing_viewer.py) reads the channel's container "/appsharing/<channel>/..." and answers
through it. The test carries the channel descriptions between the two, as the web UIs would.

- JRFB: after each change of the window (text edit, scroll, repaint) the viewer's picture equals the
  window as the X server gives it back; unsharing deletes the viewer's session.
- JRFB2: the session is announced with the window's size and names; once the viewer acknowledged it,
  a resize of the window comes as a size update, which the viewer acknowledges in turn.
- As video: the sharing program's video manager lists the window on "/video" and, shared there,
  sends it as VP8 on a video channel to the viewing program.
- The sharing program's web client chose German (the client API's "lang"): both of its lists name the
  screen "Primärer Desktop".
- Remote input, on JRFB and JRFB2: the viewer's UI sends pointer moves (REMOTE_MOUSE), clicks and keys
  (INFO_REMOTE_INPUT; on JRFB2 keys as KEYBOARD_MESSAGE) through the viewing program's container.
  Before the sharer's UI gives control (INFO_GIVE_CONTROL_TO through the sharing program's container)
  none of it has any effect; after it the window receives the moves and clicks in order, and the
  sharing program hands the keys to its shell in press-release order ("forms_keyboard_event" in its
  trace: this headless shell posts no keys into the X server).

tabulo_sharing_test.py <tabulo> <sharing window helper> <testpbx.py> [scenario]: "call" (the default) as
above; "sessions", two sharing sessions of one program (see sessions()); "display", the X server goes
away under a sharing program in a call (see lost_display()); "monitors", remote input on the second of two
monitors (see monitors()). Exit status 0 when every check held (77:
skipped)."""
import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from checks import check, failures  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
from media_netns import enter_media_namespace  # noqa: E402

MEDIA_NETNS = enter_media_namespace()
import numpy  # noqa: E402
import websockets  # noqa: E402
from PIL import Image  # noqa: E402

import app_login  # noqa: E402
from mediaui import MediaUi, peer_description  # noqa: E402
import running_tabulo  # noqa: E402
from running_tabulo import RunningTabulo, next_call_info, next_message, off_loop  # noqa: E402
from sharing_viewer import Viewer  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

TABULO, WINDOW, TESTPBX = sys.argv[1], sys.argv[2], sys.argv[3]
SCENARIO = sys.argv[4] if len(sys.argv) > 4 else "call"
PASSWORD = "service-password-for-the-sharing-test"
PBX_PASSWORD = "pbx-password-sharing"
VIEWER_NUMBER = "202"
LIMIT = 60  # seconds, far above an honest run
WIDTH, HEIGHT = 400, 300
MONITOR_WIDTH, HEIGHT_OF_MONITORS = 640, 480  # each of the two monitors


class Xvfb:
    """A virtual X server of the test's own on the first free display, ended by its pid."""

    def __init__(self, name=None, size="1280x1024"):
        """On the display name given (one that went away), else on the first free one."""
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["/usr/bin/Xvfb"] + ([name] if name else []) +
            ["-displayfd", str(write), "-screen", "0", size + "x24", "-nolisten", "tcp",
             "-noreset", "+extension", "Composite"], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        self.name = ":" + number if number else None

    def close(self):
        self.process.terminate()
        self.process.wait()


class Window:
    """The test's window (the helper on standard input); each command awaits its answer."""

    def __init__(self, folder):
        self.folder = folder
        self.process = subprocess.Popen([WINDOW], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def pixels(self):
        """The window as the X server gives it back, an RGB array."""
        path = os.path.join(self.folder, "window.ppm")
        if self.command("dump " + path) != "DUMPED":
            return None
        return numpy.asarray(Image.open(path).convert("RGB"))

    def close(self):
        self.process.stdin.close()
        self.process.wait()


class ContainerViewer(Viewer):
    """The viewer on a container websocket: messages in as binary frames, its answers out the same way."""

    def __init__(self, ui):
        super().__init__()
        self.ui = ui
        self.answers = []
        self.seen = []  # every message, for the JRFB2 checks

    def send(self, data):
        self.answers.append(bytes(data))

    async def receive(self, timeout):
        """One message from the container (None when none came in time); the viewer's answers go back."""
        try:
            m = await asyncio.wait_for(self.ui.ws.recv(), timeout)
        except asyncio.TimeoutError:
            return None
        if isinstance(m, str):
            return None
        self.seen.append(m)
        self.message(m)
        for answer in self.answers:
            await self.ui.ws.send(answer)
        self.answers.clear()
        return m

    async def first(self, kind, what):
        """The first message of that type, once it came; None (and a failure named what) when none did."""
        if not check(await self.until(lambda: any(m[0] == kind for m in self.seen)), what):
            return None
        return next(m for m in self.seen if m[0] == kind)

    async def until(self, condition):
        """Reads messages until condition() holds (checked before each), at most LIMIT seconds."""
        deadline = time.monotonic() + LIMIT
        while not condition():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            await self.receive(left)
        return True


def size_of(m):
    """The width and height a session message carries."""
    return int.from_bytes(m[2:4], "big"), int.from_bytes(m[4:6], "big")


def decrypt(ui, seed, text):
    key = app_login.session_key(ui.challenge, PASSWORD)
    return app_login.decrypt(seed, key, text).decode(errors="replace")


async def the_window(ui, where, monitors=1):
    """"SubscribeApplications": the id of the listed application that is the test's window. The screens
    (ui.screens: id, name, description), listed before the windows, are named in the language the sharing
    program's web client chose."""
    await ui.send(mt="SubscribeApplications")
    deadline = time.monotonic() + LIMIT
    screens = []
    while time.monotonic() < deadline:
        m = await ui.next("AddAppSharingApplication", timeout=LIMIT)
        name = decrypt(ui, m["nameSeed"], m["nameEncrypted"])
        description = decrypt(ui, m["descSeed"], m["descEncrypted"])
        if m.get("desktop"):
            screens.append((m["id"], name, description))
        if "notes.txt" in (name, description):
            check(not m.get("desktop") and "Editor" in (name, description),
                  "the window is listed with its class and title: %s %s %s" % (name, description, m))
            german_names = [("Primärer Desktop", "Primären Desktop freigeben"),
                            ("Sekundärer Desktop 1", "Sekundären Desktop freigeben 1")][:monitors]
            check([s[1:] for s in screens] == german_names, "%s names the screens in German: %s" % (where, screens))
            ui.screens = screens
            return m["id"]
    return None


async def german(http, trace):
    """The sharing program's web client chooses German through the client API; done once the shell
    was told to change its texts (the media service hears the language in the same step)."""
    ws = await websockets.connect("ws://127.0.0.1:%d/apirelay/client" % http, max_size=None, compression=None,
                                  ping_interval=None)
    result, _, _ = await app_login.login(ws, "web", "example.test", "alice", "g-1", "Alice", PASSWORD)
    check(result.get("ok") is True, "the web client logged in at the API relay: %r" % result)
    await ws.send(json.dumps({"mt": "ApiUpdate", "apis": {"com.quorvalinde.client": {"@client": {
        "url": "https://pbx.example.test/app", "model": {"user": {"sip": "sharer-sip"}, "lang": "de"}}}}}))
    told = await asyncio.get_running_loop().run_in_executor(None, wait_trace, trace,
                                                            "shell: forms_change_localized_text")
    check(told, "the program takes the web client's language")
    return ws


def wait_trace(path, text):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        with open(path, errors="replace") as f:
            if text in f.read():
                return True
        time.sleep(0.1)
    return False


def with_coder(description, coder):
    """The channel description with its sharing coder named as the other side's UI would offer it."""
    channels = json.loads(json.dumps(description))
    for c in channels.get("ch", []):
        c["coder"] = coder
    return channels


async def connect(sharer, viewer, channel, coder, **viewer_members):
    """A sharing channel on each program, each connected with the other's description."""
    offer_s = await sharer.alloc(channel)
    offer_v = await viewer.alloc(channel, **viewer_members)
    rs, rv = await asyncio.gather(
        sharer.connect(channel, with_coder(peer_description(offer_v), coder), remoteIceRole="controlled",
                       remoteDtlsRole="passive"),
        viewer.connect(channel, with_coder(peer_description(offer_s), coder), remoteIceRole="controlling",
                       remoteDtlsRole="active"))
    check(rs.get("state") == "connected", "%s: the sharer's channel connected: %s" % (channel, rs))
    check(rv.get("state") == "connected", "%s: the viewer's channel connected: %s" % (channel, rv))
    return rs.get("state") == "connected" and rv.get("state") == "connected"


async def jrfb(a, b, window):
    sharer = await MediaUi.open(a + "/appsharing", PASSWORD)
    viewing = await MediaUi.open(b + "/appsharing", PASSWORD)
    app = await the_window(sharer, "/appsharing")
    if not check(app is not None, "the sharing program lists the test's window"):
        return
    if not await connect(sharer, viewing, "jrfb", "JRFB"):
        return
    viewer = ContainerViewer(await MediaUi.open(b + "/appsharing/jrfb/view", PASSWORD))
    await sharer.send(mt="ShareApplication", id=app)
    for picture in ("page", "edited", "scrolled", "repainted"):
        if not check(window.command("paint " + picture) == "PAINTED " + picture, "the window shows " + picture):
            return
        expected = window.pixels()
        check(expected is not None and expected.shape == (HEIGHT, WIDTH, 3), "the window reads back")
        shown = await viewer.until(lambda: viewer.canvas is not None and viewer.canvas.shape == expected.shape
                                   and numpy.array_equal(viewer.canvas, expected))
        check(shown, "the viewer's picture equals the window after '%s'" % picture)
    await sharer.send(mt="UnshareApplication", id=app)
    deleted = await viewer.until(lambda: any(m[0] == 2 for m in viewer.seen))
    check(deleted, "unsharing deletes the viewer's session")
    await sharer.release("jrfb")
    await viewing.release("jrfb")
    for ui in (viewer.ui, sharer, viewing):
        await ui.close()


async def jrfb2(a, b, window):
    sharer = await MediaUi.open(a + "/appsharing", PASSWORD)
    viewing = await MediaUi.open(b + "/appsharing", PASSWORD)
    app = await the_window(sharer, "/appsharing")
    if not check(app is not None, "the sharing program lists the test's window again"):
        return
    if not await connect(sharer, viewing, "jrfb2", "JRFB2"):
        return
    viewer = ContainerViewer(await MediaUi.open(b + "/appsharing/jrfb2/view", PASSWORD))
    await sharer.send(mt="ShareApplication", id=app)
    m = await viewer.first(66, "the JRFB2 session is announced")
    if m is None:
        return
    session = m[1]
    check(size_of(m) == (WIDTH, HEIGHT), "announced with the window's size: %s" % (size_of(m),))
    names = json.loads(m[8:].decode()) if len(m) > 8 else {}
    check(names.get("description") == "notes.txt" or names.get("name") == "notes.txt",
          "announced with the window's names: %s" % names)
    await viewer.ui.ws.send(bytes([1, session | 128]))
    check(window.command("size 480 320") == "SIZED 480 320", "the window is resized")
    updated = await viewer.until(lambda: any(m[0] == 4 and m[1] == session for m in viewer.seen))
    if check(updated, "after the acknowledgement a resize comes as a size update"):
        u = next(m for m in viewer.seen if m[0] == 4)
        check(size_of(u) == (480, 320), "the update carries the new size: %s" % u.hex())
        await viewer.ui.ws.send(bytes([5, session | 128]) + bytes(u[2:6]))
    await sharer.send(mt="UnshareApplication", id=app)
    await sharer.release("jrfb2")
    await viewing.release("jrfb2")
    for ui in (viewer.ui, sharer, viewing):
        await ui.close()


async def as_video(a, b):
    """The window shown as video: listed on the sharing program's "/video", shared there, its VP8
    frames reach the viewing program's video channel."""
    sharer = await MediaUi.open(a + "/video", PASSWORD)
    viewing = await MediaUi.open(b + "/video", PASSWORD)
    app = await the_window(sharer, "/video")
    if not check(app is not None, "the sharing program's video manager lists the test's window"):
        return
    offer_s = await sharer.alloc("video")
    offer_v = await viewing.alloc("video")
    rs, rv = await asyncio.gather(
        sharer.connect("video", peer_description(offer_v), remoteIceRole="controlled", remoteDtlsRole="passive"),
        viewing.connect("video", peer_description(offer_s), remoteIceRole="controlling", remoteDtlsRole="active"))
    if not check(rs.get("state") == "connected" and rv.get("state") == "connected",
                 "the video channels connected: %s %s" % (rs, rv)):
        return
    await sharer.send(mt="ShareApplication", id=app)
    rtp = await viewing.next("RtpRecv", "video", timeout=LIMIT)
    check(rtp.get("type") == "video" and rtp.get("pt") == 107, "the viewer receives the window as VP8: %s" % rtp)
    await sharer.send(mt="UnshareApplication", id=app)
    await sharer.release("video")
    await viewing.release("video")
    for ui in (sharer, viewing):
        await ui.close()


TOKEN = 0x5EC0A7E1
VIEWER_NAME = "Vera"


def info(session, sequence, subtype, data):
    return bytes([10, session, sequence, min(len(data) + 1, 255), subtype]) + bytes(data)


def control(session, sequence, token):
    """INFO_GIVE_CONTROL_TO the viewer's participant with the token."""
    return info(session, sequence, 2, token.to_bytes(4, "big") + json.dumps({"participant": VIEWER_NAME}).encode())


def remote_input(session, sequence, token, command):
    """INFO_REMOTE_INPUT: a JSON command of the viewer."""
    return info(session, sequence, 5, token.to_bytes(4, "big") + json.dumps(command).encode())


def remote_mouse(session, token, x, y):
    return bytes([9, session]) + token.to_bytes(4, "big") + x.to_bytes(2, "big") + y.to_bytes(2, "big")


def keyboard(session, sequence, token, command):
    """KEYBOARD_MESSAGE (JRFB2)."""
    return (bytes([15, session]) + sequence.to_bytes(2, "big") + bytes([0]) + token.to_bytes(4, "big") +
            json.dumps(command).encode())


def key(name, code, down):
    return {"mt": "keyboard", ("keyDown" if down else "keyUp"): name, "code": code}


def click(x, y, what):
    return {"mt": "mouse", "x": x, "y": y, what: 1}


def window_input(window, until):
    """The window's input lines, gathered until until(lines) holds (at most LIMIT seconds)."""
    lines = []
    deadline = time.monotonic() + LIMIT
    while not until(lines) and time.monotonic() < deadline:
        got = window.command("input")
        if got.startswith("INPUT ") and len(got) > 6:
            lines += got[6:].split("|")
        else:
            time.sleep(0.05)
    return lines


def keys_in_trace(path, count):
    """The first count "forms_keyboard_event" (code, down) of the trace, once there are that many."""
    deadline = time.monotonic() + LIMIT
    found = []
    while time.monotonic() < deadline:
        with open(path, errors="replace") as f:
            found = [(int(m.group(1)), m.group(2) in ("1", "true"))
                     for m in re.finditer(r"forms_keyboard_event \d+,(\d+),(\w+)", f.read())]
        if len(found) >= count:
            break
        time.sleep(0.1)
    return found


async def offered_and_acknowledged(viewer, own, what):
    """JRFB: the session the viewer is offered and, once the sharer's UI saw the viewer's acknowledgement,
    the id that UI names it by; None when either did not come."""
    created = await viewer.first(0, "%s: the viewer is offered the session" % what)
    acknowledged = created and await own.first(1, "%s: the sharer's UI sees the viewer's acknowledgement" % what)
    if not acknowledged:
        return None
    return created[1], acknowledged[1] ^ 128


async def remote_control(a, b, window, trace, channel, coder):
    """Remote input on one channel of the coder (JRFB or JRFB2), before and after control is given."""
    sharer = await MediaUi.open(a + "/appsharing", PASSWORD)
    viewing = await MediaUi.open(b + "/appsharing", PASSWORD)
    app = await the_window(sharer, "/appsharing")
    if not check(app is not None, "%s: the sharing program lists the test's window" % channel):
        return
    if not await connect(sharer, viewing, channel, coder, dn=VIEWER_NAME):
        return
    own = ContainerViewer(await MediaUi.open(a + "/appsharing/%s/view" % channel, PASSWORD))
    viewer = ContainerViewer(await MediaUi.open(b + "/appsharing/%s/view" % channel, PASSWORD))
    window.command("input")  # what came before is not this channel's
    keys_before = len(keys_in_trace(trace, 0))
    await sharer.send(mt="ShareApplication", id=app)
    jrfb2 = coder == "JRFB2"
    if jrfb2:
        announced = await viewer.first(66, "%s: the session is announced" % channel)
        if announced is None:
            return
        session = announced[1]
        await viewer.ui.ws.send(bytes([1, session | 128]))
        mine = session  # the sharer's UI names the session as it is
    else:
        ids = await offered_and_acknowledged(viewer, own, channel)
        if ids is None:
            return
        session, mine = ids
    reply = session | 128

    async def send(data):
        await viewer.ui.ws.send(data)

    # without control nothing has an effect; the data channel keeps the order, so once the last of
    # these is acknowledged the sharing program has taken them all
    await send(remote_mouse(reply, TOKEN, 10, 10))
    await send(remote_input(reply, 1, TOKEN, click(10, 10, "leftDown")))
    await send(remote_input(reply, 2, TOKEN, click(10, 10, "leftUp")))
    if jrfb2:
        await send(info(reply, 3, 7, (1).to_bytes(2, "big")))
        await send(keyboard(reply, 1, TOKEN, key("x", "KeyX", True)))
        await send(keyboard(reply, 2, TOKEN, key("x", "KeyX", False)))
        last = lambda: any(m[0] == 16 and m[2:4] == bytes([0, 2]) for m in viewer.seen)  # noqa: E731
    else:
        await send(remote_input(reply, 3, TOKEN, key("x", "KeyX", True)))
        await send(remote_input(reply, 4, TOKEN, key("x", "KeyX", False)))
        last = lambda: any(m[0] == 11 and len(m) > 2 and m[2] == 4 for m in viewer.seen)  # noqa: E731
    check(await viewer.until(last), "%s: the sharing program acknowledges input without control" % channel)

    await own.ui.ws.send(control(mine, 1, TOKEN))
    given = await viewer.until(lambda: any(m[0] == 10 and len(m) > 4 and m[4] == 2 for m in viewer.seen))
    check(given, "%s: the viewer's UI is given control" % channel)
    x, y = (100, 50) if not jrfb2 else (200, 150)
    button, down, up = ("1", "leftDown", "leftUp") if not jrfb2 else ("3", "rightDown", "rightUp")
    await send(remote_mouse(reply, TOKEN, x, y))
    await send(remote_input(reply, 5, TOKEN, click(x + 20, y + 10, down)))
    await send(remote_input(reply, 6, TOKEN, click(x + 20, y + 10, up)))
    letters = [("a", "KeyA", 0), ("b", "KeyB", 11)] if not jrfb2 else [("c", "KeyC", 8), ("d", "KeyD", 2)]
    (k1, c1, v1), (k2, c2, v2) = letters
    presses = [key(k1, c1, True), key(k2, c2, True), key(k1, c1, False), key(k2, c2, False)]
    for i, p in enumerate(presses):
        await send(keyboard(reply, 3 + i, TOKEN, p) if jrfb2 else remote_input(reply, 7 + i, TOKEN, p))
    # the window: the move, then the click at its place, and nothing from before the control
    at = (50 + x + 20, 40 + y + 10)
    release = "button %s %d %d up" % ((button,) + at)
    lines = window_input(window, lambda got: any(line.startswith(release) for line in got))
    buttons = [line for line in lines if line.startswith("button")]
    check([b.rsplit(" ", 1)[0] for b in buttons] == ["button %s %d %d down" % ((button,) + at), release],
          "%s: the window receives the click once control is given: %s" % (channel, lines))
    moves = [line for line in lines if line.startswith("motion")]
    check(moves and moves[0].startswith("motion %d %d " % (50 + x, 40 + y)),
          "%s: the pointer move comes first: %s" % (channel, lines))
    check(not any(" 60 50 " in line for line in lines), "%s: nothing before control: %s" % (channel, lines))
    keys = keys_in_trace(trace, keys_before + 4)[keys_before:]
    check(keys == [(v1, True), (v1, False), (v2, True), (v2, False)],
          "%s: the keys reach the shell in press-release order, none before control: %s" % (channel, keys))
    await sharer.send(mt="UnshareApplication", id=app)
    await sharer.release(channel)
    await viewing.release(channel)
    for ui in (own.ui, viewer.ui, sharer, viewing):
        await ui.close()


def trace_count(path, text):
    with open(path, errors="replace") as f:
        return f.read().count(text)


def wait_trace_count(path, text, count):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        if trace_count(path, text) >= count:
            return True
        time.sleep(0.05)
    return False


async def quiet(viewer, seconds=1.0):
    """What reaches a viewer that should see nothing, read for a while."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        await viewer.receive(deadline - time.monotonic())
    return [m for m in viewer.seen if m[0] in (0, 6, 66)]


async def sessions(a, b, window, trace):
    """Two "/appsharing" sessions of the sharing program (two web apps), each with a channel of its own to
    the viewing program. The first shares the window and closes while the second stays: what it
    shared ends with it. The second then shares the same window and its call shows it; a session
    opened after the close gets nothing it did not ask for. Two sessions sharing one window at once
    each have it on their calls, and one unsharing leaves the other's share running."""
    first = await MediaUi.open(a + "/appsharing", PASSWORD)
    second = await MediaUi.open(a + "/appsharing", PASSWORD)
    viewing = await MediaUi.open(b + "/appsharing", PASSWORD)
    app = await the_window(first, "/appsharing")
    if not check(app is not None, "the sharing program lists the test's window"):
        return
    if not (await connect(first, viewing, "one", "JRFB") and await connect(second, viewing, "two", "JRFB")):
        return
    one = ContainerViewer(await MediaUi.open(b + "/appsharing/one/view", PASSWORD))
    two = ContainerViewer(await MediaUi.open(b + "/appsharing/two/view", PASSWORD))

    def shows(viewer, picture):
        window.command("paint " + picture)
        expected = window.pixels()
        return viewer.until(lambda: viewer.canvas is not None and numpy.array_equal(viewer.canvas, expected))

    await first.send(mt="ShareApplication", id=app)
    check(await shows(one, "page"), "the first session's call shows the window")
    check(not await quiet(two, 0.5), "the second session's call is sent nothing it did not share")
    removed = trace_count(trace, "::RemoveSession ")
    ended = trace_count(trace, "is shared no more")
    await first.close()
    check(await off_loop(wait_trace_count, trace, "::RemoveSession ", removed + 1),
          "the sharing program removes the closed session")
    check(await off_loop(wait_trace_count, trace, "is shared no more", ended + 1),
          "the closed session's share ends with it")
    await second.send(mt="ShareApplication", id=app)
    check(await shows(two, "edited"), "the window shared again by the second session reaches its call")
    third = await MediaUi.open(a + "/appsharing", PASSWORD)
    if await connect(third, viewing, "three", "JRFB"):
        three = ContainerViewer(await MediaUi.open(b + "/appsharing/three/view", PASSWORD))
        check(not await quiet(three), "a session opened after the close is sent no share of another")
        await third.send(mt="ShareApplication", id=app)
        check(await shows(three, "scrolled"),
              "a third session sharing the window the second shares has it on its call too")
        check(await shows(two, "repainted"), "and the second's call still has it")
        await second.send(mt="UnshareApplication", id=app)
        check(await two.until(lambda: any(m[0] == 2 for m in two.seen)), "unsharing ends the second call's session")
        check(await shows(three, "page"), "the other session's share goes on")
        await third.send(mt="UnshareApplication", id=app)
        check(await three.until(lambda: any(m[0] == 2 for m in three.seen)), "the last unsharing ends it")
        await three.ui.close()
    for ui in (one.ui, two.ui, third, second, viewing):
        await ui.close()


async def lost_display(a, b, window, root, xvfb, wa, a_call):
    """The X server of a sharing program goes away while it shares the window and keeps a call up: the
    sharing ends (the viewer's session deleted, the window's entry removed), the call and the program go
    on, and once a server is back on that display the window there is listed and shared again."""
    sharer = await MediaUi.open(a + "/appsharing", PASSWORD)
    viewing = await MediaUi.open(b + "/appsharing", PASSWORD)
    app = await the_window(sharer, "/appsharing")
    if not check(app is not None, "the sharing program lists the test's window"):
        return window
    if not await connect(sharer, viewing, "lost", "JRFB"):
        return window
    viewer = ContainerViewer(await MediaUi.open(b + "/appsharing/lost/view", PASSWORD))
    await sharer.send(mt="ShareApplication", id=app)
    check(await viewer.until(lambda: viewer.canvas is not None and any(m[0] == 6 for m in viewer.seen)),
          "the viewer shows the window")
    xvfb.close()
    window.close()
    gone = await sharer.next_match(lambda m: m.get("mt") == "RemoveAppSharingApplication" and m.get("id") == app,
                                   timeout=LIMIT)
    check(gone is not None, "the window's entry goes with its X server")
    check(await viewer.until(lambda: any(m[0] == 2 for m in viewer.seen)), "the viewer is told the sharing ended")
    # the call is still up: put on hold, it reports so
    await running_tabulo.rcc_request(wa, "UserHold", "hold", call=a_call)
    held = await next_call_info(wa, a_call, "x-facility")
    check([i.get("type") for i in held.get("info", [])] == ["remote_hold"],
          "the call goes on without the X server: %s" % held)
    xvfb.__init__(xvfb.name)
    check(xvfb.name is not None, "an X server is back on the display")
    window = Window(root)
    check(window.command("show 50 40 %d %d" % (WIDTH, HEIGHT)).startswith("WINDOW "), "the window shows again")
    again = await the_window(sharer, "/appsharing after the X server came back")
    if check(again is not None, "the window on the X server that came back is listed"):
        await sharer.send(mt="ShareApplication", id=again)
        window.command("paint edited")
        expected = window.pixels()
        check(await viewer.until(lambda: viewer.canvas is not None and numpy.array_equal(viewer.canvas, expected)),
              "the window on the server that came back is shared again")
        await sharer.send(mt="UnshareApplication", id=again)
    await sharer.release("lost")
    await viewing.release("lost")
    for ui in (viewer.ui, sharer, viewing):
        await ui.close()
    return window


def pointer():
    """Where the X server has the pointer (xdotool getmouselocation)."""
    out = subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True).stdout
    found = re.match(r"x:(-?\d+) y:(-?\d+)", out)
    return (int(found.group(1)), int(found.group(2))) if found else None


def wait_pointer(at):
    deadline = time.monotonic() + LIMIT
    while pointer() != at and time.monotonic() < deadline:
        time.sleep(0.05)
    return pointer()


async def monitors(a, b, window):
    """The X server's screen as two RandR monitors side by side; the viewer given control of the shared
    right-hand one points and clicks in its picture: the pointer and the click land on that monitor
    (its origin plus the picture's coordinates), where the test's window receives the click."""
    sharer = await MediaUi.open(a + "/appsharing", PASSWORD)
    viewing = await MediaUi.open(b + "/appsharing", PASSWORD)
    app = await the_window(sharer, "/appsharing", monitors=2)
    if not check(app is not None and len(sharer.screens) == 2, "the sharing program lists both monitors"):
        return
    right = sharer.screens[1][0]
    if not await connect(sharer, viewing, "monitors", "JRFB", dn=VIEWER_NAME):
        return
    own = ContainerViewer(await MediaUi.open(a + "/appsharing/monitors/view", PASSWORD))
    viewer = ContainerViewer(await MediaUi.open(b + "/appsharing/monitors/view", PASSWORD))
    window.command("input")
    await sharer.send(mt="ShareApplication", id=right)
    ids = await offered_and_acknowledged(viewer, own, "the right-hand monitor")
    if ids is None:
        return
    session, mine = ids
    m = next(m for m in viewer.seen if m[0] == 0)
    check(size_of(m) == (MONITOR_WIDTH, HEIGHT_OF_MONITORS), "the session has the monitor's size: %s" % m[:6].hex())
    await own.ui.ws.send(control(mine, 1, TOKEN))
    given = await viewer.until(lambda: any(m[0] == 10 and len(m) > 4 and m[4] == 2 for m in viewer.seen))
    check(given, "the viewer's UI is given control")
    reply = session | 128
    await viewer.ui.ws.send(remote_mouse(reply, TOKEN, 10, 20))
    at = await off_loop(wait_pointer, (MONITOR_WIDTH + 10, 20))
    check(at == (MONITOR_WIDTH + 10, 20),
          "the pointer is where the viewer points on the right-hand monitor: %s" % (at,))
    # the window on the right-hand monitor at (50, 40) of it
    x, y = 50 + 30, 40 + 20
    await viewer.ui.ws.send(remote_input(reply, 1, TOKEN, click(x, y, "leftDown")))
    await viewer.ui.ws.send(remote_input(reply, 2, TOKEN, click(x, y, "leftUp")))
    release = "button 1 %d %d up" % (MONITOR_WIDTH + x, y)
    lines = window_input(window, lambda got: any(line.startswith(release) for line in got))
    buttons = [line.rsplit(" ", 1)[0] for line in lines if line.startswith("button")]
    check(buttons == ["button 1 %d %d down" % (MONITOR_WIDTH + x, y), release],
          "the click lands on the window of the right-hand monitor: %s" % lines)
    await sharer.send(mt="UnshareApplication", id=right)
    await sharer.release("monitors")
    await viewing.release("monitors")
    for ui in (own.ui, viewer.ui, sharer, viewing):
        await ui.close()


async def registered(http, pbx, sip, hw):
    """"/signaling" of a program registered at the PBX, and its remote-call-control user."""
    ws = await running_tabulo.signaling_login(http, PASSWORD)
    await running_tabulo.connect_pbx(ws, pbx.port, PBX_PASSWORD, sip, "example.test", sip=sip)
    up = await running_tabulo.register(ws, hw)
    check(up.get("src") == "r", "%s registers: %s" % (sip, up))
    await running_tabulo.rcc_request(ws, "UserInitialize", "init")
    user = (await next_message(ws, "UserInitializeResult", "init")).get("user")
    return ws, user


async def call(a_http, b_http, pbx):
    """The sharing program calls the viewing one, which answers: both report the call connected."""
    wa, ua = await registered(a_http, pbx, "sharer-sip", "hw-sharer")
    wb, ub = await registered(b_http, pbx, "viewer-sip", "hw-viewer")
    await running_tabulo.rcc_request(wa, "UserCall", "call", user=ua, e164=VIEWER_NUMBER)
    a_call = (await next_message(wa, "UserCallResult", "call")).get("call")
    offered = await next_message(wb, "CallInfo")
    b_call = offered.get("call")
    check(b_call is not None, "the viewing program is offered the call: %s" % offered)
    await running_tabulo.rcc_request(wb, "UserConnect", "answer", call=b_call)
    a_conn = await next_call_info(wa, a_call, "r-conn")
    check(a_conn.get("peer", {}).get("e164") == VIEWER_NUMBER, "the sharer's call is connected: %s" % a_conn)
    return wa, wb, a_call


async def scenario(a_http, b_http, window, pbx, a_trace, root, xvfb):
    """The test's scenario; the window the test has at its end."""
    client = await german(a_http, a_trace)
    a = "ws://127.0.0.1:%d/medialib" % a_http
    b = "ws://127.0.0.1:%d/medialib" % b_http
    if SCENARIO in ("sessions", "monitors"):
        await (sessions(a, b, window, a_trace) if SCENARIO == "sessions" else monitors(a, b, window))
        await client.close()
        return window
    wa, wb, a_call = await call(a_http, b_http, pbx)
    if SCENARIO == "display":
        window = await lost_display(a, b, window, root, xvfb, wa, a_call)
    else:
        await jrfb(a, b, window)
        await jrfb2(a, b, window)
        await as_video(a, b)
        await remote_control(a, b, window, a_trace, "rc", "JRFB")
        await remote_control(a, b, window, a_trace, "rc2", "JRFB2")
    await running_tabulo.rcc_request(wa, "UserClear", "clear", call=a_call)
    await next_call_info(wa, a_call, "del")
    for ws in (wa, wb, client):
        await ws.close()
    return window


def main():
    if not MEDIA_NETNS:
        print("skipped: no network namespace here")
        return 77
    xvfb = Xvfb(size="%dx%d" % (2 * MONITOR_WIDTH, HEIGHT_OF_MONITORS)) if SCENARIO == "monitors" else Xvfb()
    if not xvfb.name:
        print("skipped: no Xvfb")
        return 77
    os.environ["DISPLAY"] = xvfb.name
    try:
        with tempfile.TemporaryDirectory() as root:
            window = Window(root)
            if SCENARIO == "monitors":
                check(window.command("monitors") == "MONITORS", "the screen is two monitors")
            left = MONITOR_WIDTH if SCENARIO == "monitors" else 0
            check(window.command("show %d 40 %d %d" % (left + 50, WIDTH, HEIGHT)).startswith("WINDOW "),
                  "the window shows")
            pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--number", "viewer-sip=" + VIEWER_NUMBER)
            check(pbx.port is not None, "the test PBX listens")
            pbx.command("registration", result={"prefixIntl": "000", "maxIntern": 4})
            programs = []
            # the sharer's trace tells when it took the language
            sharer_trace = os.environ.get("TABULO_STDERR_SHARER") or os.path.join(root, "sharer.trace")
            try:
                for side in ("sharer", "viewer"):
                    trace = sharer_trace if side == "sharer" else os.environ.get("TABULO_STDERR_VIEWER")
                    programs.append(RunningTabulo(TABULO, os.path.join(root, side), PASSWORD, stderr=trace,
                                                  args=["--headless", "--no-platform-audio"]))
                for p in programs:
                    check(p.serving(), "tabulo serves (exit status %s)" % p.process.poll())
                if not failures:
                    window = asyncio.run(
                        scenario(programs[0].http, programs[1].http, window, pbx, sharer_trace, root, xvfb))
            except Exception as e:  # noqa: BLE001
                check(False, "the scenario ran: %r" % e)
            finally:
                for p in programs:
                    status = p.stop(timeout=60)
                    check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
                window.close()
                pbx.process.stdin.close()
                pbx.process.wait(timeout=10)
    finally:
        xvfb.close()
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
