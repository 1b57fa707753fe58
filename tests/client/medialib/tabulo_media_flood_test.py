#!/usr/bin/python3
"""A flood of channel allocations on one media websocket of the running program tabulo (in a network
namespace of the test's own): 2000 "AllocChannel" on one logged-in "/medialib/audio" session, sent
without waiting. The allocations beyond the bounds (32 a session, 50 audio channels in the program,
descriptors kept in reserve) are answered as failed initialisations; the start page is still served,
a second session logs in and allocates, and the program ends with 0 on SIGTERM (a sanitizer build
would have died at its first check once the descriptors had run out). The program runs with a
descriptor limit of 1024, then of 180, as on machines that allow no more.

tabulo_media_flood_test.py <tabulo>. Exit status 0 when every check held."""
import asyncio
import os
import resource
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from checks import check, failures  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
from media_netns import enter_media_namespace  # noqa: E402

# media never use the loopback: a link of a namespace of the test's own
MEDIA_NETNS = enter_media_namespace()
from mediaui import MediaUi, ice_part  # noqa: E402
from running_tabulo import RunningTabulo  # noqa: E402

TABULO = sys.argv[1]
PASSWORD = "service-password-for-the-flood-test"
FLOOD = 2000


def start_page(http):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/client/start.htm" % http, timeout=20) as r:
            return r.status
    except OSError as e:
        return repr(e)


async def flood(ui, count, name):
    """count allocations sent at once; the numbers offered and refused (a result without a local
    description, as after a failed initialisation)."""
    for i in range(count):
        await ui.send(mt="AllocChannel", channel="%s%d" % (name, i), type="RemoteRtp")
    offered = refused = 0
    for _ in range(count):
        result = await ui.next("AllocChannelResult", timeout=60)
        if ice_part(result):
            offered += 1
        elif result.get("channels") == {"source": "REMOTE"}:
            refused += 1
    check(offered + refused == count, "every allocation answered: %d offered, %d refused" % (offered, refused))
    print("%s: %d offered, %d refused" % (name, offered, refused), flush=True)
    return offered


async def scenario(http, most):
    """most: the channels one session may hold (None: fewer, as the descriptors allow)."""
    base = "ws://127.0.0.1:%d/medialib/audio" % http
    first = await MediaUi.open(base, PASSWORD)
    offered = await flood(first, FLOOD, "f")
    check(offered > 0, "the first allocations were offered")
    check(offered == most if most else offered < 32, "the flood was bounded: %d offered" % offered)

    check(start_page(http) == 200, "the start page is served during the flood: %s" % start_page(http))
    second = await MediaUi.open(base, PASSWORD)
    if not most:
        # the reserve is the program's: a channel is offered again once the first page's have gone
        await first.close()
        offer = None
        for attempt in range(100):
            offer = await second.alloc("s%d" % attempt)
            if ice_part(offer):
                break
            await asyncio.sleep(0.05)
    else:
        offer = await second.alloc("s")
    check(ice_part(offer) is not None, "a second session allocates a channel: %s" % offer)
    if most:
        # the program's bound of the kind holds across sessions
        more = await flood(second, FLOOD, "t")
        check(offered + 1 + more == 50, "50 audio channels in all: %d + 1 + %d" % (offered, more))
        check(start_page(http) == 200, "the start page is served after the second flood")
    await second.close()
    await first.close()


def run(limit, most):
    # the program inherits the descriptor limit of a machine that allows no more
    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    with tempfile.TemporaryDirectory() as root:
        data = os.path.join(root, "data")
        trace_path = os.path.join(root, "trace")
        program = RunningTabulo(TABULO, data, PASSWORD, stderr=trace_path, args=["--no-platform-audio"])
        try:
            check(program.serving(), "tabulo serves")
            asyncio.run(scenario(program.http, most))
        except Exception as e:  # noqa: BLE001
            check(False, "the scenario ran: %r" % e)
        finally:
            status = program.stop(timeout=60)
        check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
        if failures:
            with open(trace_path, "rb") as f:
                lines = f.read().decode("latin-1").splitlines()
            print("\n".join([line for line in lines if "ERROR" in line or "runtime error" in line][-40:]))


def main():
    if not MEDIA_NETNS:
        print("skipped: no network namespace here")
        return 0
    # 1024 descriptors: the bounds of the session and of the kind
    run(1024, 32)
    # 180: the descriptors kept in reserve come first
    run(180, None)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
