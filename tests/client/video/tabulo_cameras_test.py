#!/usr/bin/python3
"""The running program's cameras as the web UI's "/video" websocket sees them (tests/peers/mediaui.py):
two synthetic cameras, each standing on a node file of the test's own folder, are both listed; a
choice made in one run is the selected camera of the next run; removing the chosen camera's node
removes it from the UI unasked, and the next query marks the older choice selected.

tabulo_cameras_test.py <tabulo>. Exit status 0 when every check held."""
import asyncio
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from checks import check, failures  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
from mediaui import MediaUi  # noqa: E402
from running_tabulo import RunningTabulo  # noqa: E402

TABULO = sys.argv[1]
PASSWORD = "service-password-for-the-camera-test"
APP = "phone"


def cameras(nodes):
    def camera(id, name, front):
        return {"id": id, "name": name, "front": front, "node": os.path.join(nodes, "video-" + id),
                "formats": [{"width": 640, "height": 480, "code": "420v", "ranges": [[15, 30]]}]}
    return json.dumps({"devices": [camera("desk", "Desk Camera", False), camera("lid", "Lid Camera", True)]})


async def listed(ui, ids, src):
    """Asks once, then reads added devices (the answer and the unasked ones after the program has
    listed its cameras) until every id has come; the devices by id."""
    await ui.send(mt="QueryDevices", app=APP, src=src)
    seen = {}
    while not set(ids) <= set(seen):
        m = await ui.next("AddMediaDevice", timeout=60)
        seen[m["device"]] = m
    return seen


async def answer(ui, src):
    """A query's own answer: its added devices by id, up to its QueryDevicesResult."""
    await ui.send(mt="QueryDevices", app=APP, src=src)
    got = {}
    while True:
        m = await ui.next_match(lambda m: m.get("src") == src and m.get("mt") in ("AddMediaDevice",
                                                                                  "QueryDevicesResult"), 60)
        if m["mt"] == "QueryDevicesResult":
            return got
        got[m["device"]] = m


async def first_run(http):
    ui = await MediaUi.open("ws://127.0.0.1:%d/medialib/video" % http, PASSWORD)
    seen = await listed(ui, ["desk", "lid"], "q1")
    check(seen["desk"].get("name") == "Desk Camera" and seen["lid"].get("name") == "Lid Camera",
          "both cameras by name: %s" % seen)
    check(seen["lid"].get("capabilities") == 0x10000 and seen["desk"].get("capabilities") == 0,
          "the front camera flagged: %s" % seen)
    # the older choice first, then the chosen one
    await ui.send(mt="SelectDevice", app=APP, device="lid")
    await ui.send(mt="SelectDevice", app=APP, device="desk")
    got = await answer(ui, "q2")
    check(got.get("desk", {}).get("selected") is True and "selected" not in got.get("lid", {}),
          "the chosen camera selected in the same run: %s" % got)
    await ui.close()


async def second_run(http, nodes):
    ui = await MediaUi.open("ws://127.0.0.1:%d/medialib/video" % http, PASSWORD)
    await listed(ui, ["desk", "lid"], "r1")
    got = await answer(ui, "r2")
    check(set(got) == {"desk", "lid"}, "both cameras answered after the restart: %s" % got)
    check(got.get("desk", {}).get("selected") is True and "selected" not in got.get("lid", {}),
          "the choice survived the restart: %s" % got)
    os.unlink(os.path.join(nodes, "video-desk"))
    removed = await ui.next("RemoveMediaDevice", timeout=60)
    check(removed.get("device") == "desk", "the lost camera removed unasked: %s" % removed)
    got = await answer(ui, "r3")
    check(set(got) == {"lid"}, "only the remaining camera is answered: %s" % got)
    check(got.get("lid", {}).get("selected") is True, "the older choice is announced selected: %s" % got)
    await ui.close()


def run(data, nodes, trace_path, scenario):
    program = RunningTabulo(TABULO, data, PASSWORD, stderr=trace_path, args=["--headless", "--no-platform-audio"])
    try:
        check(program.serving(), "tabulo serves")
        scenario(program.http)
    except Exception as e:  # noqa: BLE001
        check(False, "the scenario ran: %r" % e)
    finally:
        status = program.stop(timeout=60)
    check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)


def main():
    with tempfile.TemporaryDirectory() as root:
        data = os.path.join(root, "data")
        nodes = os.path.join(root, "nodes")
        os.mkdir(data, 0o700)
        os.mkdir(nodes)
        for id in ("desk", "lid"):
            open(os.path.join(nodes, "video-" + id), "w").close()
        os.environ["TABULO_CAMERAS"] = cameras(nodes)
        with open(os.path.join(data, "config.json"), "w") as f:
            f.write('{"logFlags":{"value":"0xffffffffffffffff"}}')
        trace_path = os.path.join(root, "trace")
        run(data, nodes, trace_path, lambda http: asyncio.run(first_run(http)))
        stored = ""
        with open(trace_path, "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                if "VideoIo(" in line and "WriteSelectedDevices" in line:
                    stored = line
        check('"app":"phone","device":"desk"' in stored and stored.index('"desk"') < stored.index('"lid"'),
              "the choices are stored newest first: %s" % stored)
        run(data, nodes, trace_path + "2", lambda http: asyncio.run(second_run(http, nodes)))
        if failures:
            for path in (trace_path, trace_path + "2"):
                with open(path, "rb") as f:
                    lines = [l for l in f.read().decode("latin-1").splitlines() if "VideoIo(" in l or "Webcam" in l]
                print("\n".join(lines[-40:]))
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
