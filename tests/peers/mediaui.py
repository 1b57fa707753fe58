#!/usr/bin/python3
"""The web user interface's media side as a websockets client of tabulo's "/medialib" service, written
from the protocol: it logs in on "/medialib/audio", "/video", "/appsharing" (or a container path)
with the app login and the service password, allocates, connects and releases media channels and
reads the service's messages.

Import it (sys.path gets tests/peers) and use MediaUi, or run it:
  mediaui.py URL PASSWORD
which prints "LOGIN ok|bad", then "RECV <text>" per message received; every line on standard input
is one message to send (JSON), an empty line or the end of input closes the websocket ("CLOSED").
"""

import asyncio
import json
import os
import sys
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import app_login  # noqa: E402


class MediaUi:
    """One logged-in media websocket."""

    def __init__(self, ws, result, challenge=None):
        self.ws = ws
        self.login = result
        self.challenge = challenge  # with the password, the key of the session's encrypted texts
        self.kept = []  # messages passed over by next()

    @classmethod
    async def open(cls, url, password, timeout=30):
        """Logs in on the url; the service registers its path shortly after the program starts, so
        refused connections are tried again until the time is up. A refused login raises."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                ws = await websockets.connect(url, ping_interval=None, max_size=None)
                break
            except (OSError, websockets.InvalidHandshake):
                if time.monotonic() > deadline:
                    raise
                await asyncio.sleep(0.02)
        result, challenge, _ = await app_login.login(ws, "ui", "example.test", "ui-user", "-", "-", password)
        if not result.get("ok"):
            await ws.close()
            raise RuntimeError("no login on %s: %s" % (url, result))
        return cls(ws, result, challenge)

    async def send(self, **message):
        await self.ws.send(json.dumps(message))

    async def next(self, mt, channel=None, timeout=30):
        """The next message of that type (and channel); earlier kept ones first."""
        return await self.next_match(lambda m: m.get("mt") == mt and channel in (None, m.get("channel")), timeout)

    async def next_match(self, match, timeout=30):
        """The next message for which match(message) is true; earlier kept ones first."""
        for i, m in enumerate(self.kept):
            if match(m):
                return self.kept.pop(i)
        while True:
            message = json.loads(await asyncio.wait_for(self.ws.recv(), timeout))
            if match(message):
                return message
            self.kept.append(message)

    async def alloc(self, channel, type="RemoteRtp", **members):
        """"AllocChannel"; its "AllocChannelResult"."""
        await self.send(mt="AllocChannel", channel=channel, type=type, **members)
        return await self.next("AllocChannelResult", channel)

    async def connect(self, channel, channels, type="RemoteRtp", **roles):
        """"ConnectChannel" with the peer's description and roles; its "ConnectChannelResult"."""
        await self.send(mt="ConnectChannel", channel=channel, type=type, channels=channels, **roles)
        return await self.next("ConnectChannelResult", channel)

    async def release(self, channel, type="RemoteRtp"):
        await self.send(mt="ReleaseChannel", channel=channel, type=type)
        return await self.next("ReleaseChannelResult", channel)

    async def close(self):
        await self.ws.close()


def peer_description(result):
    """The "channels" of an "AllocChannelResult" as the other side's "ConnectChannel" carries them
    (the web UI hands the offer over unchanged; "mcAddr"/"mcPort" have no meaning there)."""
    channels = dict(result["channels"])
    channels.pop("source", None)
    return channels


def ice_part(result):
    """The ICE member of an "AllocChannelResult" (audio, video or sharing)."""
    channels = result.get("channels", {})
    for name in ("audio_ice", "video_ice", "collab_ice"):
        if name in channels:
            return channels[name]
    return None


async def _main(url, password):
    try:
        ui = await MediaUi.open(url, password)
    except RuntimeError:
        print("LOGIN bad", flush=True)
        return
    print("LOGIN ok", flush=True)

    async def receive():
        try:
            async for message in ui.ws:
                print("RECV %s" % message.replace("\n", " "), flush=True)
        except websockets.ConnectionClosed:
            pass

    reader = asyncio.ensure_future(receive())
    loop = asyncio.get_running_loop()
    while True:
        line = (await loop.run_in_executor(None, sys.stdin.readline)).strip()
        if not line:
            break
        await ui.ws.send(line)
    await ui.close()
    await reader
    print("CLOSED", flush=True)


if __name__ == "__main__":
    asyncio.run(_main(sys.argv[1], sys.argv[2]))
