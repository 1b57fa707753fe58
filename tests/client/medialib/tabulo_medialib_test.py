#!/usr/bin/python3
"""The web UI's media websockets end to end: the running program tabulo (no platform audio: the
silent device carries the audio) in a network namespace of the test's own, and the web UI's media
side (tests/peers/mediaui.py). The launcher's three addresses answer a login; two audio channels of
two "/audio" sessions are connected to each other and carry RTP; a release is answered; a websocket
closed with two channels ends after both; with "noVpnAddresses" on and a tunnel interface up no offer
carries the tunnel's address; a plain GET is refused; the TURN credential is masked in
the trace; SIGTERM with a channel open closes the managers in order after the last session, exit 0.

tabulo_medialib_test.py <tabulo>. Exit status 0 when every check held."""
import asyncio
import os
import re
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from checks import check, failures  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
from media_netns import enter_media_namespace  # noqa: E402

# media never use the loopback: a link of a namespace of the test's own
MEDIA_NETNS = enter_media_namespace()
from mediaui import MediaUi, ice_part, peer_description  # noqa: E402
from running_tabulo import RunningTabulo, traced_data  # noqa: E402

TABULO = sys.argv[1]
# a tunnel interface up beside the link, whose address media must not offer with "noVpnAddresses"
TUNNEL_ADDRESS = "10.9.2.1"


def make_tunnel():
    def ip(*args):
        return subprocess.run(["ip", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    return (MEDIA_NETNS and ip("tuntap", "add", "tun0", "mode", "tun") and ip("link", "set", "tun0", "up")
            and ip("addr", "add", TUNNEL_ADDRESS + "/24", "dev", "tun0"))


TUNNEL = make_tunnel()
PASSWORD = "service-password-for-the-media-test"
TURN_CREDENTIAL = "turn-Credential-Of-The-Test-77"


def plain_get(http):
    try:
        return urllib.request.urlopen("http://127.0.0.1:%d/medialib/audio" % http, timeout=20).status
    except urllib.error.HTTPError as e:
        return e.code


def check_offer(result, name):
    ice = ice_part(result) or {}
    check(len(ice.get("usr", "")) == 4, "%s: a 4-character ICE user: %s" % (name, ice.get("usr")))
    check(len(ice.get("pwd", "")) == 22, "%s: a 22-character ICE password" % name)
    digits = re.sub(r"[^0-9A-Fa-f]", "", ice.get("fingerprint", "").split(" ")[-1])
    check(len(digits) == 64, "%s: a 64-digit fingerprint: %s" % (name, ice.get("fingerprint")))
    candidates = ice.get("candidate", [])
    check(len(candidates) > 0, "%s: candidates offered: %s" % (name, result))
    check(all(c.get("addr") != "127.0.0.1" for c in candidates), "%s: no loopback candidate" % name)
    if TUNNEL:
        # "noVpnAddresses" is on: the tunnel's address is never offered
        check(all(c.get("addr") != TUNNEL_ADDRESS for c in candidates), "%s: no tunnel candidate: %s" % (name, result))


async def scenario(http):
    base = "ws://127.0.0.1:%d/medialib" % http
    # the launcher's three addresses answer a login
    others = []
    for path in ("/video", "/appsharing"):
        try:
            others.append(await MediaUi.open(base + path, PASSWORD))
        except Exception as e:  # noqa: BLE001
            check(False, "login on %s: %s" % (path, e))
    a = await MediaUi.open(base + "/audio", PASSWORD)
    b = await MediaUi.open(base + "/audio", PASSWORD)
    check(plain_get(http) == 404, "a plain GET of the service is not found")

    # a TURN server with its credential, for the trace (its gathering is not waited for)
    await a.send(mt="AllocChannel", channel="turn", type="RemoteRtp",
                 iceServers=[{"urls": ["turn:198.51.100.250:3478"], "username": "turn-user",
                              "credential": TURN_CREDENTIAL}])
    offer_a = await a.alloc("a1")
    offer_b = await b.alloc("b1")
    check_offer(offer_a, "a1")
    check_offer(offer_b, "b1")
    # each side gets the other's description; a's peer is passive, so a is the DTLS client
    ra, rb = await asyncio.gather(
        a.connect("a1", peer_description(offer_b), remoteIceRole="controlled", remoteDtlsRole="passive"),
        b.connect("b1", peer_description(offer_a), remoteIceRole="controlling", remoteDtlsRole="active"))
    check(ra.get("state") == "connected", "a1 connected: %s" % ra)
    check(rb.get("state") == "connected", "b1 connected: %s" % rb)
    for ui, channel in ((a, "a1"), (b, "b1")):
        rtp = await ui.next("RtpRecv", channel, timeout=60)
        check(rtp.get("type") == "audio" and rtp.get("pt") == 8, "%s receives G.711 A-law: %s" % (channel, rtp))
    released = await b.release("b1")
    check(released == {"mt": "ReleaseChannelResult", "channel": "b1", "type": "RemoteRtp"},
          "b1 released: %s" % released)
    # b keeps a channel open for the shutdown
    await b.alloc("b2")
    # a closes with two channels (a1 connected, the TURN one still gathering or done)
    await a.close()
    return b, others


def main():
    if not MEDIA_NETNS:
        print("skipped: no network namespace here")
        return 0
    with tempfile.TemporaryDirectory() as root:
        data, trace_path = traced_data(root, noVpnAddresses=True)
        program = RunningTabulo(TABULO, data, PASSWORD, stderr=trace_path, args=["--no-platform-audio"])
        kept = None
        try:
            check(program.serving(), "tabulo serves")
            kept = asyncio.run(scenario(program.http))
        except Exception as e:  # noqa: BLE001
            check(False, "the scenario ran: %r" % e)
        finally:
            # SIGTERM while b's channel is open
            status = program.stop(timeout=60)
        check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
        with open(trace_path, "rb") as f:
            trace = f.read().decode("latin-1")
    check(TURN_CREDENTIAL not in trace, "the TURN credential is nowhere in the trace")
    check('"credential":"' + "*" * len(TURN_CREDENTIAL) + '"' in trace, "its masked form is in the message trace")
    check(PASSWORD not in trace, "nor the service password")
    closed = [i for i, l in enumerate(trace.splitlines()) if "AppWebsocketClosed connections=1" in l]
    check(len(closed) >= 1, "a websocket closed with channels open")
    order = [m.group(1) for m in re.finditer(r"AppClientMedia\(\w+\)::(Close\w+IoComplete|RemoveSession)", trace)]
    completes = [o for o in order if o.startswith("Close")]
    check(completes == ["CloseAppSharingIoComplete", "CloseVideoIoComplete", "CloseAudioIoComplete"],
          "the managers close in order: %s" % completes)
    last_session = max((i for i, o in enumerate(order) if o == "RemoveSession"), default=None)
    first_close = order.index(completes[0]) if completes else None
    check(last_session is not None and first_close is not None and first_close > last_session,
          "the managers close after the last session: %s" % order)
    del kept
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
