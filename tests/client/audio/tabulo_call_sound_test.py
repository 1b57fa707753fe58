#!/usr/bin/python3
"""The running program tabulo in calls on a sound server of the test, measured at both ends, with the
test PBX's media peer coding through reference coders (ref_coder: spandsp, bcg729, libopus, and
ffmpeg's own G.729 and Opus decoders):

- levels: for G.711A, G.711u, G.722, G.729 and Opus a tone of known level from the far end sounds on
  the speaker at that level, and a tone of known level on the microphone reaches the far end at it,
  each within 1 dB; near full scale (-1 dBFS) nothing clips (no third harmonic of clipping); every
  answered call's media run on DTLS-SRTP both ways;
- call-progress tones: an outgoing call that rings and is then refused sounds busy on the speaker (the
  busy cadence right after ringback, at the level of the country plan, below full scale); on
  "/medialib/audio" a dial tone started during busy, and a digit with feedback during the dial tone,
  sound at once;
- a dead microphone: with the default source suspended for a whole call the far end is still heard
  and the program still sends RTP;
- the playout follows the sound server's latency of the program's streams (40 ms asked): the far
  end's clicks sound on the speaker within three of those latencies and a frame of their sending, and
  no call starts with the playback ring's reader past its writer (the trace's large "adjust");
- no call start loses time to a rebuild of the device's units (the audio trace shows no watchdog).

tabulo_call_sound_test.py <tabulo> <testpbx.py> <ref_coder>. Exit status 0 when every check held
(77: skipped)."""
import asyncio
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, failures  # noqa: E402
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

MEDIA_NETNS = enter_media_namespace()
from pulse_daemon import PulseDaemon  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
from mediaui import MediaUi  # noqa: E402
import running_tabulo  # noqa: E402
from running_tabulo import RunningTabulo, next_message, rcc_request  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

TABULO, TESTPBX, REF_CODER = sys.argv[1], sys.argv[2], sys.argv[3]
SERVICE_PASSWORD = "service-password-for-the-call-sound-test"
PBX_PASSWORD = "pbx-password-call-sound"
RATE = 16000  # the devices' rate
PEER_TONE, MIC_TONE = 1000, 600  # Hz
LEVEL = 8000  # -12.3 dBFS: a tone well inside every coder's range
LOUD = 29204  # -1 dBFS
LIMIT = 60  # seconds, far above an honest run
LOG_AUDIO = 0x10000000  # the audio trace's log flag
DEVICE_LATENCY = 0.040  # what the program asks of the sound server for its streams
CLICK_EVERY, CLICKS = 0.5, 10  # the far end's clicks for the playout delay
# (name offered, ref_coder's name, its rate)
CODERS = [("G711A", "G711A", 8000), ("G711u", "G711U", 8000), ("G722", "G722", 16000), ("G729", "G729", 8000),
          ("OPUS-WB", "OPUS", 48000)]


def db(x, reference):
    return 20 * math.log10(max(x, 1e-9) / max(reference, 1e-9))


def tone(freq, rate, seconds, peak):
    n = numpy.arange(int(rate * seconds))
    return numpy.round(peak * numpy.sin(2 * numpy.pi * freq * n / rate)).astype("<i2")


def amplitude(samples, rate, freq):
    """The amplitude of the component at freq over the window (a Hann window's estimate)."""
    x = numpy.asarray(samples, dtype=float)
    w = numpy.hanning(len(x))
    n = numpy.arange(len(x))
    return 2 * abs(numpy.sum(x * w * numpy.exp(-2j * numpy.pi * freq * n / rate))) / numpy.sum(w)


def settled(samples, rate, freq, least, windows=6):
    """Once the tone has come (a quarter second above least) and then stayed for the windows that
    follow: the median amplitude of those and the median third harmonic relative to it (dB); None
    while that much has not arrived."""
    n = rate // 4
    for start in range(0, len(samples) - n + 1, n):
        if amplitude(samples[start:start + n], rate, freq) > least:
            after = [samples[start + n * (k + 1):start + n * (k + 2)] for k in range(windows)]
            if len(after[-1]) < n:
                return None
            levels = [amplitude(w, rate, freq) for w in after]
            thirds = [db(amplitude(w, rate, 3 * freq), amplitude(w, rate, freq)) for w in after]
            return float(numpy.median(levels)), float(numpy.median(thirds))
    return None


def await_present(whole, start, rate, freq, least):
    """Waits for a tenth of a second of the tone after sample start; True once it came."""
    deadline, n = time.monotonic() + LIMIT, rate // 10
    while time.monotonic() < deadline:
        samples = whole()[start:]
        if any(amplitude(samples[i:i + n], rate, freq) > least for i in range(0, len(samples) - n + 1, n // 2)):
            return True
        time.sleep(0.1)
    return False


def await_settled(whole, rate, freq, least):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        found = settled(whole(), rate, freq, least)
        if found:
            return found
        time.sleep(0.2)
    return None


class Recording:
    """What pacat records, gathered on a thread; whole() is all of it so far, arrivals the time each
    chunk came with the bytes recorded by then."""

    def __init__(self, process):
        self.process, self.data, self.lock, self.arrivals = process, bytearray(), threading.Lock(), []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while chunk := self.process.stdout.read1(4096):
            with self.lock:
                self.data += chunk
                self.arrivals.append((time.monotonic(), len(self.data)))

    def time_of(self, sample, rate):
        """When the sample was recorded: its chunk's arrival less the samples after it."""
        with self.lock:
            for at, end in self.arrivals:
                if end // 2 > sample:
                    return at - (end // 2 - 1 - sample) / rate
        return None

    def whole(self):
        with self.lock:
            data = bytes(self.data)
        return numpy.frombuffer(data[:len(data) // 2 * 2], dtype="<i2").astype(float)

    def close(self):
        self.process.kill()
        self.process.wait()


def ref_coder(verb, coder, source, target):
    subprocess.run([REF_CODER, verb, coder, source, target], check=True, timeout=LIMIT)


def read_pcm(path):
    with open(path, "rb") as f:
        data = f.read()
    return numpy.frombuffer(data[:len(data) // 2 * 2], dtype="<i2").astype(float)


async def key_pad(http, codes):
    import websockets
    async with websockets.connect("ws://127.0.0.1:%d/keys" % http, ping_interval=None) as ws:
        for code in codes:
            await ws.send(json.dumps({"mt": "Key", "code": code}))


class Scenario:
    def __init__(self, pbx, program, pulse, folder):
        self.pbx, self.program, self.pulse, self.folder = pbx, program, pulse, folder

    def answered_call(self, coder):
        """A call of the PBX's peer with that coder only, answered from the key pad: its id, or None."""
        self.pbx.command("call", cg={"num": "301", "sip": "pbx-caller"}, coders=[coder])
        calling = self.pbx.event("CALLING ", LIMIT)
        if not check(calling is not None, "the PBX offered a %s call" % coder):
            return None
        call = int(calling.split()[2])
        check(self.pbx.event("CALLSIG 1 %d alert" % call, LIMIT) is not None, "the program alerts (%s)" % coder)
        asyncio.run(key_pad(self.program.http, ["speaker"]))
        if not check(self.pbx.event("CALLSIG 1 %d conn" % call, LIMIT) is not None,
                     "the speaker key answers the %s call" % coder):
            return None
        return call

    def release(self, call):
        # what was measured went both ways through SRTP, every tag of the program's verifying
        keyed, media = self.pbx.encrypted(1, call)
        check(keyed, "the call %d ran on DTLS-SRTP: %s" % (call, media))
        self.pbx.command("release", call=call, cause=16)
        check(self.pbx.event("ENDED 1 %d" % call, LIMIT) is not None, "the call %d ended" % call)

    def far_to_speaker(self, call, coder, rate, peak):
        """The far end's tone at peak (its coder's scale) as the speaker plays it (device scale)."""
        source = os.path.join(self.folder, "far.s16")
        frames = os.path.join(self.folder, "far.frames")
        tone(PEER_TONE, rate, 20, peak).tofile(source)
        ref_coder("encode", coder, source, frames)
        speaker = Recording(self.pulse.record("speaker.monitor", RATE))
        try:
            self.pbx.command("play", call=call, file=frames, framed=True)
            check(self.pbx.event("PLAY 1 %d" % call, LIMIT) == "PLAY 1 %d on" % call, "the peer plays")
            return await_settled(speaker.whole, RATE, PEER_TONE, peak / 4)
        finally:
            speaker.close()

    def mic_to_far(self, call, coder, rate, peak):
        """The microphone's tone at peak as the far end decodes it."""
        recorded = os.path.join(self.folder, "near-%d.frames" % call)
        decoded = os.path.join(self.folder, "near.s16")
        self.pbx.command("record", call=call, file=recorded, framed=True)
        check(self.pbx.event("RECORD 1 %d" % call, LIMIT) == "RECORD 1 %d on" % call, "the peer records")
        feeding = self.pulse.play("mic_feed", RATE, tone(MIC_TONE, RATE, 30, peak).tobytes())

        def whole():
            ref_coder("decode", coder, recorded, decoded)
            return read_pcm(decoded)

        try:
            return await_settled(whole, rate, MIC_TONE, peak / 4)
        finally:
            feeding.kill()
            feeding.wait()

    def levels(self):
        for name, coder, rate in CODERS:
            call = self.answered_call(name)
            if call is None:
                continue
            heard = self.far_to_speaker(call, coder, rate, LEVEL)
            if check(heard is not None, "%s: the far end's tone on the speaker" % name):
                print("%s far end -> speaker: %.2f dB, third harmonic %.1f dB" % (name, db(heard[0], LEVEL), heard[1]))
                check(abs(db(heard[0], LEVEL)) <= 1, "%s: the far end's tone of %d sounds at %.0f on the speaker"
                      % (name, LEVEL, heard[0]))
            sent = self.mic_to_far(call, coder, rate, LEVEL)
            if check(sent is not None, "%s: the microphone's tone at the far end" % name):
                print("%s microphone -> far end: %.2f dB, third harmonic %.1f dB" % (name, db(sent[0], LEVEL), sent[1]))
                check(abs(db(sent[0], LEVEL)) <= 1, "%s: the microphone's tone of %d reaches the far end at %.0f"
                      % (name, LEVEL, sent[0]))
            if coder in ("G711A", "G722"):
                # at -1 dBFS neither way clips: a clipped sine carries a strong third harmonic
                loud = self.far_to_speaker(call, coder, rate, LOUD)
                if check(loud is not None, "%s: a loud far end on the speaker" % name):
                    print("%s loud far end: %.2f dB, third harmonic %.1f dB" % (name, db(loud[0], LOUD), loud[1]))
                    check(loud[1] < -30 and abs(db(loud[0], LOUD)) <= 1,
                          "%s: a far end at -1 dBFS sounds unclipped (%.2f dB, third harmonic %.1f dB)"
                          % (name, db(loud[0], LOUD), loud[1]))
                loud = self.mic_to_far(call, coder, rate, LOUD)
                if check(loud is not None, "%s: a loud microphone at the far end" % name):
                    print("%s loud microphone: %.2f dB, third harmonic %.1f dB" % (name, db(loud[0], LOUD), loud[1]))
                    check(loud[1] < -30 and abs(db(loud[0], LOUD)) <= 1,
                          "%s: a microphone at -1 dBFS arrives unclipped (%.2f dB, third harmonic %.1f dB)"
                          % (name, db(loud[0], LOUD), loud[1]))
            self.release(call)

    async def media_tones(self):
        """Tones of the media websocket replacing one another: busy, then the dial tone of another
        plan (350 + 440 Hz), then a digit with feedback (770 + 1336 Hz)."""
        ui = await MediaUi.open("ws://127.0.0.1:%d/medialib/audio" % self.program.http, SERVICE_PASSWORD)
        speaker = Recording(self.pulse.record("speaker.monitor", RATE))
        try:
            await ui.send(mt="StartTone", type="busy", country="EUROPE-PBX")
            check(await running_tabulo.off_loop(await_present, speaker.whole, 0, RATE, 425, 1000),
                  "busy sounds on the speaker")
            start = len(speaker.whole())
            await ui.send(mt="StartTone", type="dialing", country="US")
            check(await running_tabulo.off_loop(await_present, speaker.whole, start, RATE, 350, 1000),
                  "a dial tone started during busy sounds")
            # the dial tone anew, started with no tone before it, and a digit during it
            await ui.send(mt="StopTone")
            start = len(speaker.whole())
            await ui.send(mt="StartTone", type="dialing", country="US")
            check(await running_tabulo.off_loop(await_present, speaker.whole, start, RATE, 350, 1000),
                  "the dial tone sounds")
            start = len(speaker.whole())
            await ui.send(mt="SendDTMF", digits="5", feedback=True)
            check(await running_tabulo.off_loop(await_present, speaker.whole, start, RATE, 1336, 500),
                  "a digit with feedback during the dial tone sounds")
            await ui.send(mt="StopTone")
        finally:
            speaker.close()
            await ui.close()

    async def refused_call(self, ws):
        """An outgoing call that rings, then is refused: busy follows ringback on the speaker."""
        await rcc_request(ws, "UserInitialize", "init")
        user = (await next_message(ws, "UserInitializeResult", "init")).get("user")
        speaker = Recording(self.pulse.record("speaker.monitor", RATE))
        try:
            await rcc_request(ws, "UserCall", "call", user=user, e164="ring")
            await next_message(ws, "UserCallResult", "call")
            setup = await running_tabulo.off_loop(self.pbx.event, "SETUP 1 ", LIMIT)
            if not check(setup is not None, "the program sets up a call"):
                return
            call = int(setup.split()[2])
            check(await running_tabulo.off_loop(self.pbx.event, "ROUTE 1 %d ring" % call, LIMIT) is not None,
                  "the call rings at the PBX's peer")
            # ringback: 1 s of 425 Hz after the lead pause
            rang = await running_tabulo.off_loop(await_settled, speaker.whole, RATE, 425, 1000)
            check(rang is not None, "ringback sounds on the speaker")
            start = len(speaker.whole())
            self.pbx.command("sig", call=call, sig={"type": "disc", "cau": {"num": 17}})

            def busy_heard():
                samples = speaker.whole()[start:]
                return samples if len(samples) >= 4 * RATE else []

            samples = []
            deadline = time.monotonic() + LIMIT
            while not len(samples) and time.monotonic() < deadline:
                samples = busy_heard()
                await asyncio.sleep(0.2)
            check(len(samples) > 0, "four seconds recorded after the refusal")
            self.busy_cadence(samples)
            self.pbx.command("sig", call=call, sig={"type": "rel", "cau": {"num": 16}})
        finally:
            speaker.close()

    @staticmethod
    def busy_cadence(samples):
        """500 ms on, 500 ms off of 425 Hz at the plan's level: -10 dB of the tables is 10 dB below
        level 0, which sounds 10 dB below full scale: -20 dBFS on the device."""
        n = RATE // 20
        on = [amplitude(samples[i:i + n], RATE, 425) > 1000 for i in range(0, len(samples) - n + 1, n)]
        runs, current, count = [], None, 0
        for state in on:
            if state == current:
                count += 1
            else:
                if current is not None:
                    runs.append((current, count * 50))
                current, count = state, 1
        inner = runs[1:]  # the first run may have begun before the recording
        on_runs = [ms for state, ms in inner if state]
        off_runs = [ms for state, ms in inner if not state]
        check(len(on_runs) >= 2 and all(350 <= ms <= 650 for ms in on_runs[:-1] or on_runs)
              and all(350 <= ms <= 650 for ms in off_runs[:-1] or off_runs),
              "the busy cadence after the refusal: %s" % runs)
        expected = round(32768 * 2 ** (-5120 / 1536))
        loud = [samples[i * n:(i + 1) * n] for i, state in enumerate(on) if state]
        if check(loud, "busy sounds"):
            level = float(numpy.median([amplitude(w, RATE, 425) for w in loud]))
            print("busy: %.0f (expected %d), peak %d" % (level, expected, max(abs(samples))))
            check(abs(db(level, expected)) <= 1, "busy sounds at %.0f, not %d" % (level, expected))
            check(max(abs(samples)) < 32000, "busy peaks below full scale")

    def playout_delay(self):
        """The far end's clicks (20 ms of tone every CLICK_EVERY) from their sending to the speaker."""
        call = self.answered_call("G711A")
        if call is None:
            return
        time.sleep(1)  # the call's media settled
        source = os.path.join(self.folder, "clicks.s16")
        frames = os.path.join(self.folder, "clicks.frames")
        pcm = numpy.zeros(int(8000 * CLICK_EVERY * CLICKS), "<i2")
        click = tone(PEER_TONE, 8000, 0.02, LEVEL)
        for k in range(CLICKS):
            at = int(8000 * CLICK_EVERY * k)
            pcm[at:at + len(click)] = click
        pcm.tofile(source)
        ref_coder("encode", "G711A", source, frames)
        speaker = Recording(self.pulse.record("speaker.monitor", RATE))
        try:
            time.sleep(0.5)
            self.pbx.command("play", call=call, file=frames, framed=True)
            played = self.pbx.event("PLAY 1 %d" % call, LIMIT)
            sent = time.monotonic()  # the peer sends its first frame on its next 20 ms turn
            check(played == "PLAY 1 %d on" % call, "the peer plays the clicks")
            time.sleep(CLICK_EVERY * CLICKS + 1)
            samples = speaker.whole()
            delays, quiet, last = [], int(RATE * 0.2), None
            for k in numpy.flatnonzero(abs(samples) > LEVEL / 4):
                if last is None or k - last >= quiet:
                    at = speaker.time_of(int(k), RATE)
                    n = math.floor((at - sent) / CLICK_EVERY)  # each click sounds before the next is sent
                    delays.append(at - sent - n * CLICK_EVERY)
                last = k
        finally:
            speaker.close()
        self.release(call)
        if not check(len(delays) == CLICKS, "every click of the far end sounds: %d of %d" % (len(delays), CLICKS)):
            return
        delay = float(numpy.median(delays))
        print("playout delay, the far end's sending to the speaker: median %.0f ms (%s)" %
              (delay * 1000, " ".join("%.0f" % (d * 1000) for d in delays)))
        # the jitter target, the playback ring and the server's buffer each follow the latency; a frame
        # and the peer's 20 ms turn on top
        check(delay <= 3 * DEVICE_LATENCY + 0.04,
              "the far end sounds %.0f ms after its sending, not within %.0f ms" %
              (delay * 1000, (3 * DEVICE_LATENCY + 0.04) * 1000))

    def dead_microphone(self):
        """The default source suspended for a whole call: the far end is heard and RTP flows."""
        check(self.pulse.pactl("suspend-source", "mic", "1") is not None, "the microphone is suspended")
        try:
            call = self.answered_call("G711A")
            if call is None:
                return
            heard = self.far_to_speaker(call, "G711A", 8000, LEVEL)
            check(heard is not None, "with a dead microphone the far end is heard")
            before = self.pbx.media(1, call) or {}
            time.sleep(0.5)
            after = self.pbx.media(1, call) or {}
            check(after.get("received", 0) > before.get("received", 0) > 0,
                  "with a dead microphone RTP still flows: %s then %s" % (before.get("received"), after.get("received")))
            self.release(call)
        finally:
            self.pulse.pactl("suspend-source", "mic", "0")


async def session(program, pbx, scenario):
    ws = await running_tabulo.signaling_login(program.http, SERVICE_PASSWORD)
    try:
        await running_tabulo.connect_pbx(ws, pbx.port, PBX_PASSWORD, "demo", "example.test")
        registered = await running_tabulo.register(ws, "hw-sound-1")
        if not check(registered.get("src") == "r", "RegistrationUp: %s" % registered):
            return
        await scenario.media_tones()
        await scenario.refused_call(ws)
        await running_tabulo.off_loop(scenario.playout_delay)
        await running_tabulo.off_loop(scenario.levels)
        await running_tabulo.off_loop(scenario.dead_microphone)
    finally:
        await ws.close()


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
        pbx = TestPbx(TESTPBX, PBX_PASSWORD, "--media-address", MEDIA_ADDRESS)
        check(pbx.port is not None, "the test PBX listens")
        pbx.command("registration", result={"prefixIntl": "000", "maxIntern": 4})
        with tempfile.TemporaryDirectory() as folder:
            data, trace = os.path.join(folder, "data"), os.path.join(folder, "trace.txt")
            os.makedirs(data)
            with open(os.path.join(data, "config.json"), "w") as f:
                f.write('{"logFlags":{"value":"0x%x"}}' % LOG_AUDIO)
            program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=trace)
            try:
                if check(program.serving(), "tabulo serves (exit status %s)" % program.process.poll()):
                    asyncio.run(session(program, pbx, Scenario(pbx, program, pulse, folder)))
            finally:
                status = program.stop()
            check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
            with open(trace, errors="replace") as f:
                text = f.read()
            check("update_dsp AudioOutputUnitStart" in text, "the audio trace is on")
            # a reader past its writer shows as a fill near the ring's whole size (4480)
            wrapped = [int(n) for n in re.findall(r"AUDIO adjust (\d+)", text) if int(n) >= 2240]
            check(not wrapped, "the playback ring's reader never passes its writer: adjust %s" % wrapped)
            rebuilds = text.count("audio start watchdog triggered")
            check(rebuilds == 0, "no call start waits for a rebuild of the units: %d rebuilds" % rebuilds)
            if os.environ.get("TABULO_STDERR"):
                with open(os.environ["TABULO_STDERR"], "w") as f:
                    f.write(text)
        pbx.process.stdin.close()
        pbx.process.wait(timeout=10)
    finally:
        pulse.close()
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
