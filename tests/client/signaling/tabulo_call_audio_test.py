#!/usr/bin/python3
"""The running program tabulo in a call whose audio goes through a sound server of the test: a call of
the test PBX's peer, answered from the key pad and carried on DTLS-SRTP, is heard on the server's
speaker (a null sink's monitor carries the peer's 1 kHz tone) and hears its microphone (a 600 Hz
tone fed into the source reaches the peer's recording). Then the program ends cleanly on SIGTERM
with the shared audio manager.

tabulo_call_audio_test.py <tabulo> <testpbx.py>. Exit status 0 when every check held (77: skipped)."""
import asyncio
import math
import os
import struct
import sys
import tempfile
import threading
import time
import warnings

import websockets

with warnings.catch_warnings():  # Debian 12's interpreter has it: A-law in and out
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

MEDIA_NETNS = enter_media_namespace()
import app_login  # noqa: E402
from pulse_daemon import PulseDaemon  # noqa: E402
import running_tabulo  # noqa: E402
from running_tabulo import RunningTabulo  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

TABULO, TESTPBX = sys.argv[1], sys.argv[2]
SERVICE_PASSWORD = "service-password-for-the-call-audio-test"
PBX_PASSWORD = "pbx-password-call-audio"
RATE = 16000  # the devices' rate
PEER_TONE, MIC_TONE = 1000, 600  # Hz
LIMIT = 60  # seconds, far above an honest run


def tone(freq, rate, seconds, peak):
    return [int(peak * math.sin(2 * math.pi * freq * i / rate)) for i in range(int(rate * seconds))]


def pcm(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def amplitude(samples, rate, freq):
    """The amplitude of the component at freq (Goertzel)."""
    w = 2 * math.pi * freq / rate
    c = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + c * s1 - s2, s1
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / len(samples)


def holds_tone(samples, rate, freq, other, least):
    """A tenth of a second in which freq stands out (above least, ten times the other frequency)."""
    n = rate // 10
    for start in range(0, len(samples) - n + 1, n // 2):
        window = samples[start:start + n]
        a = amplitude(window, rate, freq)
        if a > least and a > 10 * amplitude(window, rate, other):
            return True
    return False


class Recording:
    """What pacat records, gathered on a thread."""

    def __init__(self, process):
        self.process, self.data, self.lock = process, bytearray(), threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while chunk := self.process.stdout.read1(4096):
            with self.lock:
                self.data += chunk

    def take(self):
        with self.lock:
            data, self.data[:] = bytes(self.data), b""
        return list(struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2]))


def await_tone(more, rate, freq, other, least):
    """Waits for content: new samples from more() until the tone stands out in them; the last
    half-window is kept across reads so a window never misses a tone split between two reads."""
    deadline, kept = time.monotonic() + LIMIT, []
    while time.monotonic() < deadline:
        kept += more()
        if holds_tone(kept, rate, freq, other, least):
            return True
        kept = kept[-(rate // 10):]
        time.sleep(0.1)
    return False


def call_with_audio(pbx, http, pulse, folder):
    pbx.command("call", cg={"num": "301", "sip": "pbx-caller"}, coders=["G711A"])
    calling = pbx.event("CALLING ", LIMIT)
    if not check(calling is not None, "the PBX offered a call"):
        return
    call = int(calling.split()[2])
    check(pbx.event("CALLSIG 1 %d alert" % call, LIMIT) is not None, "the program alerts")
    asyncio.run(running_tabulo.key_pad(http, ["speaker"]))
    if not check(pbx.event("CALLSIG 1 %d conn" % call, LIMIT) is not None, "the speaker key answers the call"):
        return

    # the peer's tone on the speaker: 30 s of it, far more than the search needs
    law = os.path.join(folder, "tone.alaw")
    with open(law, "wb") as f:
        f.write(audioop.lin2alaw(pcm(tone(PEER_TONE, 8000, 30, 8000)), 2))
    speaker = Recording(pulse.record("speaker.monitor", RATE))
    pbx.command("play", call=call, file=law)
    check(pbx.event("PLAY 1 %d" % call, LIMIT) == "PLAY 1 %d on" % call, "the peer plays")
    check(await_tone(speaker.take, RATE, PEER_TONE, MIC_TONE, 500), "the speaker's monitor carries the peer's tone")
    speaker.process.kill()
    speaker.process.wait()

    # the microphone's tone at the peer
    recorded = os.path.join(folder, "peer.alaw")
    pbx.command("record", call=call, file=recorded)
    check(pbx.event("RECORD 1 %d" % call, LIMIT) == "RECORD 1 %d on" % call, "the peer records")
    feeding = pulse.play("mic_feed", RATE, pcm(tone(MIC_TONE, RATE, 30, 8000)))
    offset = [0]

    def more():
        with open(recorded, "rb") as f:
            f.seek(offset[0])
            data = f.read()
        offset[0] += len(data)
        lin = audioop.alaw2lin(data, 2)
        return list(struct.unpack("<%dh" % (len(lin) // 2), lin))

    check(await_tone(more, 8000, MIC_TONE, PEER_TONE, 500), "the peer hears the microphone's tone")
    feeding.kill()
    feeding.wait()
    keyed, media = pbx.encrypted(1, call)
    check(keyed, "the call ran on DTLS-SRTP, every tag verified: %s" % media)

    pbx.command("release", call=call, cause=16)
    ended = pbx.event("ENDED 1 %d" % call, LIMIT)
    check(ended == "ENDED 1 %d 16" % call, "the PBX ended the call: %s" % ended)


async def register(http, pbx_port, while_open):
    async with websockets.connect("ws://127.0.0.1:%d/signaling" % http, ping_interval=None) as ws:
        result, _, _ = await app_login.login(ws, "phone", "example.test", "ui-user", "-", "-", SERVICE_PASSWORD)
        check(result.get("ok") is True, "login on /signaling with the service password: %s" % result)
        await running_tabulo.connect_pbx(ws, pbx_port, PBX_PASSWORD, "demo", "example.test")
        registered = await running_tabulo.register(ws, "hw-audio-1")
        check(registered.get("src") == "r", "RegistrationUp: %s" % registered)
        await asyncio.get_running_loop().run_in_executor(None, while_open)


def main():
    if not MEDIA_NETNS:
        print("skipped: no network namespace here")
        return 77
    if not os.access("/usr/bin/pulseaudio", os.X_OK) or not os.access("/usr/bin/pacat", os.X_OK):
        print("skipped: pulseaudio or pacat is not installed")
        return 77
    pulse = PulseDaemon()
    try:
        check(pulse.add_sink("speaker", RATE) and pulse.add_source("mic", RATE), "the sound server makes the devices")
        check(pulse.pactl("set-default-sink", "speaker") is not None
              and pulse.pactl("set-default-source", "mic") is not None, "the devices are the defaults")
        if failures:
            return 1
        os.environ.update(pulse.env())  # the program's sound server, and only it
        with tempfile.TemporaryDirectory() as folder:
            pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--media-address", MEDIA_ADDRESS)
            check(pbx.port is not None, "the test PBX listens")
            pbx.command("registration", result={"prefixIntl": "000", "maxIntern": 4})
            program = RunningTabulo(TABULO, os.path.join(folder, "data"), SERVICE_PASSWORD,
                                    stderr=os.environ.get("TABULO_STDERR"))
            try:
                check(program.serving(), "tabulo serves (exit status %s)" % program.process.poll())
                if not failures:
                    asyncio.run(register(program.http, pbx.port,
                                         lambda: call_with_audio(pbx, program.http, pulse, folder)))
            finally:
                status = program.stop()
            check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
            pbx.process.stdin.close()
            pbx.process.wait(timeout=10)
    finally:
        pulse.close()
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
