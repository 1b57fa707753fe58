#!/usr/bin/python3
"""What users feel in a call with real media, beside two baresips (Debian's baresip-core with its ice,
dtls_srtp, opus and ausine modules, SIP on loopback) and two RTCPeerConnections of one headless
Chromium page:
- set-up to media flowing, p50 and p95 over the calls (TABULO_BENCH_MEDIA_CALLS, fewer once the rounds
  took TABULO_BENCH_SETUP_SECONDS), interleaved call by call: tabulo's "UserCall" of remote call
  control to the first packet at the test PBX's "answer" peer (ICE and Opus; the peer has no DTLS);
  tabulo to a second tabulo through the test PBX (ICE, DTLS-SRTP, Opus), the callee answering on
  "r-setup", baresip to baresip from "dial", and the page from the command that makes its two
  connections, each to the first SRTP packet on the wire; and tabulo to a page of the browser through
  the test PBX (the benchmark hands the offer to the page, which answers with every candidate, as
  the media tests' peer does) beside the page's two connections, each to the first decoded audio
  frame at the answering page;
- CPU and memory with 1 and 10 (TABULO_BENCH_CALL_LOADS) simultaneous Opus calls with DTLS-SRTP (20 ms
  packets), tabulo to tabulo through the test PBX (a pair of programs per call: tabulo holds one call
  active, as a phone does) beside baresip to baresip (one pair, all calls): CPU seconds of the programs
  per call-minute beyond their idle CPU, and resident memory added per call leg (each call has a leg
  at either end) by a call after the program's first (what the first adds is printed). Without a sound
  device tabulo codes silence; baresip codes a sine;
- added mouth-to-ear delay: a click train fed into the caller's microphone on a sound server of its own
  (Debian's pulseaudio; baresip through ALSA's plugin), found again at the callee's speaker on another,
  tabulo to tabulo through the test PBX beside baresip to baresip, median and p95 over the clicks; the
  sound servers' own share (their loopback from microphone to speaker) is printed. Once with both
  ends in the benchmark's namespace (media through its loopback device, no added delay), once with
  each end in a namespace of its own, joined by a wire that holds every packet 40 ms each way
  (TABULO_BENCH_ADDED_DELAY_MS), the wire's own median hold taken off; the clicks heard of a round
  under two busy loops on each program's core; and, without added delay, the dial to the first
  sound of the caller's microphone at the callee's speaker (TABULO_BENCH_FIRST_SOUND_CALLS calls of
  each, after the programs' first), with the callee's microphone silent and with it fed too;
- SRTP protect and unprotect of one 20 ms Opus-sized packet (bench_srtp's figures): ours against libsrtp2.
TABULO_BENCH_CALL_PARTS picks some of "setup load mouth srtp". Media run on a test link of a network
namespace of the benchmark's own, never on the loopback; each program is pinned to a core of its own.
call_bench.py <tabulo> <testpbx.py> <webrtcpeer.py> <bench_srtp>"""
import asyncio
import contextlib
import ctypes
import json
import math
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import bench_util  # noqa: E402
from bench_util import row, rss_kb  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from media_netns import MEDIA_ADDRESS, make_media_link  # noqa: E402
from pulse_daemon import PulseDaemon  # noqa: E402
from running_tabulo import RunningTabulo, connect_pbx, rcc_request, register, sig_of, signaling_login  # noqa: E402
import channels_sdp  # noqa: E402

TABULO, TESTPBX, WEBRTCPEER, SRTP_BENCH = sys.argv[1:5]
CALLS = int(os.environ.get("TABULO_BENCH_MEDIA_CALLS", "50"))
LOADS = [int(n) for n in os.environ.get("TABULO_BENCH_CALL_LOADS", "1 10").split()]
PARTS = os.environ.get("TABULO_BENCH_CALL_PARTS", "setup load mouth srtp").split()  # which rows to measure
SETUP_SECONDS = float(os.environ.get("TABULO_BENCH_SETUP_SECONDS", "300"))  # the set-up rounds stop after
MEASURE = float(os.environ.get("TABULO_BENCH_CALL_SECONDS", "20"))  # CPU measured over this long per load
SERVICE_PASSWORD = "bench-service-password-000000002"
PBX_PASSWORD = "bench-pbx-password"
CLICKS = int(os.environ.get("TABULO_BENCH_CLICKS", "20"))  # per round of the mouth-to-ear measure
FIRST_SOUND_CALLS = int(os.environ.get("TABULO_BENCH_FIRST_SOUND_CALLS", "11"))  # per kind and program: a median that one slow call does not move
FIRST_SOUND_WAIT = 6.0  # seconds after the dial within which the first sound counts
BUSY_LOOPS = 2  # per program core, for the clicks heard under load
ROUNDS = int(os.environ.get("TABULO_BENCH_CLICK_ROUNDS", "2"))
CLICK_EVERY = 0.5  # seconds between clicks, far above any delay measured
RATE = 48000  # the sound servers' devices
LIMIT = 30  # seconds for any one step, far above an honest run
BROWSER = "browser"  # the number whose calls the test PBX hands to the benchmark for the browser page
TICK = os.sysconf("SC_CLK_TCK")
DELAY_MS = float(os.environ.get("TABULO_BENCH_ADDED_DELAY_MS", "40"))  # the delayed path's, each way
WIRE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "delay_wire.py")
CLONE_NEWNET = 0x40000000
LIBC = ctypes.CDLL(None, use_errno=True)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


def cpu_seconds(pid):
    """User and system time of all threads of pid so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


@contextlib.contextmanager
def pinned(cores):
    """Processes started meanwhile run on these cores only (they inherit this thread's affinity)."""
    before = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cores)
    try:
        yield
    finally:
        os.sched_setaffinity(0, before)


@contextlib.contextmanager
def inside(netns):
    """This thread in the network namespace at that path (None: where it is) meanwhile: what it starts
    and the sockets it opens stay there. Held across awaits only where nothing else on the loop opens
    a socket meanwhile."""
    if netns is None:
        yield
        return
    home, there = os.open("/proc/thread-self/ns/net", os.O_RDONLY), os.open(netns, os.O_RDONLY)
    try:
        if LIBC.setns(there, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + netns)
        yield
    finally:
        LIBC.setns(home, CLONE_NEWNET)
        os.close(there)
        os.close(home)


class Side:
    """Where one end of a call runs: its network namespace (None: the benchmark's), the address its
    SIP and media take and that address's device, and the address of the test PBX from there."""

    def __init__(self, netns=None, address="127.0.0.1", device="m0", pbx_host="127.0.0.1"):
        self.netns, self.address, self.device, self.pbx_host = netns, address, device, pbx_host


class DelayedPath:
    """Two network namespaces joined by a wire that holds every packet DELAY_MS each way: the kernel
    here has no netem, so a process of ours (delay_wire.py, on a core of its own, real-time where it
    may be) moves the IP packets between a TUN device in each. Side i has ADDRESSES[i] on "wire";
    each namespace lives only as long as its holder (cat on a pipe of ours), so none outlives the
    benchmark however it ends; close() ends them and says how long the wire held its packets."""

    ADDRESSES = ("203.0.113.1", "203.0.113.2")

    def __init__(self, core):
        self.holders, self.wire = [], None
        try:
            own = os.stat("/proc/self/ns/net").st_ino
            for _ in range(2):
                holder = subprocess.Popen(["unshare", "-n", "cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
                self.holders.append(holder)
                deadline = time.monotonic() + LIMIT
                while os.stat("/proc/%d/ns/net" % holder.pid).st_ino == own:
                    if holder.poll() is not None or time.monotonic() > deadline:
                        raise RuntimeError("no network namespace of its own for a side")
                    time.sleep(0.005)
            self.netns = ["/proc/%d/ns/net" % h.pid for h in self.holders]
            realtime = ["chrt", "-f", "10"] if subprocess.run(["chrt", "-f", "10", "true"]).returncode == 0 else []
            with pinned({core}):
                self.wire = subprocess.Popen(realtime + ["/usr/bin/python3", WIRE, "wire0", "wire1", str(DELAY_MS)],
                                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            if self.wire.stdout.readline().strip() != "READY":
                raise RuntimeError("the delaying wire did not start")
            for i, holder in enumerate(self.holders):
                run = ["nsenter", "--net=" + self.netns[i], "ip"]
                for command in (["ip", "link", "set", "wire%d" % i, "netns", str(holder.pid)],
                                run + ["link", "set", "wire%d" % i, "name", "wire"],
                                run + ["addr", "add", self.ADDRESSES[i] + "/24", "dev", "wire"],
                                run + ["link", "set", "wire", "up"], run + ["link", "set", "lo", "up"],
                                run + ["route", "add", "default", "dev", "wire"]):
                    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        except BaseException:
            self.close()
            raise

    def side(self, i):
        return Side(self.netns[i], self.ADDRESSES[i], "wire", self.ADDRESSES[0])

    def close(self):
        """The median and the longest hold of the wire's packets in ms (None: it had none)."""
        held = None
        if self.wire is not None:
            self.wire.stdin.close()
            last = self.wire.stdout.readline().split()
            self.wire.wait()
            self.wire = None
            if last and last[0] == "HELD" and int(last[1]):
                held = float(last[2]), float(last[3])
        for holder in self.holders:
            holder.stdin.close()
            holder.wait()
        self.holders = []
        return held


class Inbox:
    """Messages of one peer as they come, read on the loop; expect() takes the first that fits, the
    others stay for later waits."""

    def __init__(self):
        self.kept = []
        self.arrived = asyncio.Event()

    def put(self, message):
        self.kept.append((time.monotonic(), message))
        self.arrived.set()

    async def expect(self, fits, timeout=LIMIT):
        """(arrival time, message) of the first kept message that fits."""
        deadline = time.monotonic() + timeout
        while True:
            for i, (at, message) in enumerate(self.kept):
                if fits(message):
                    del self.kept[i]
                    return at, message
            self.arrived.clear()
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("no fitting message in %.0f s; kept: %s" % (timeout, self.kept[-5:]))
            with contextlib.suppress(asyncio.TimeoutError):
                await asyncio.wait_for(self.arrived.wait(), left)

    def drop(self):
        self.kept.clear()


class Wire:
    """The first RTP packet between two media addresses of the test link, as the kernel stamped it on
    the loopback device (where the namespace's own traffic goes): the media flowing, whoever sends first;
    before it the first STUN message (a check, or the gathering at the PBX's STUN server), the first and
    the last DTLS record: where the time goes.
    Each call is armed only once the one before has ended at both ends, so no late packet of it counts."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
        self.sock.bind(("lo", 0))
        self.sock.setsockopt(socket.SOL_SOCKET, 35, 1)  # SO_TIMESTAMPNS: the kernel's receive time
        self.sock.setblocking(False)
        self.media = socket.inet_aton(MEDIA_ADDRESS)
        self.first = None
        self.marks = {}
        self.stun = []  # every STUN message's time since arm()
        self.arrived = asyncio.Event()
        asyncio.get_running_loop().add_reader(self.sock.fileno(), self.read)

    def read(self):
        while True:
            try:
                data, ancillary, _, _ = self.sock.recvmsg(2048, 64)
            except BlockingIOError:
                return
            header = (data[0] & 0x0F) * 4
            if len(data) < header + 10 or data[9] != 17 or data[12:16] != self.media or data[16:20] != self.media:
                continue
            payload = data[header + 8:]
            if len(payload) < 2 or self.first is not None or not ancillary:
                continue
            seconds, nanoseconds = struct.unpack("qq", ancillary[0][2][:16])
            at = seconds + nanoseconds / 1e9
            # the kind by the first byte (RFC 7983): STUN 0-3, DTLS 20-63, RTP 128-191 (RTCP's payload
            # types 200-204 left out)
            if payload[0] <= 3:
                self.marks.setdefault("stun", at)
                self.stun.append(at)
            elif 20 <= payload[0] <= 63:
                self.marks.setdefault("dtls", at)
                self.marks["keyed"] = at
            elif 128 <= payload[0] <= 191 and not 72 <= (payload[1] & 0x7F) <= 76:
                self.first = at
                self.arrived.set()

    def arm(self):
        """Forgets the last first packet; the time to compare with the next one (the wall clock)."""
        self.first = None
        self.marks = {}
        self.stun = []
        self.arrived.clear()
        return time.time()

    async def flowing(self):
        """The wall-clock time of the first packet since arm()."""
        await asyncio.wait_for(self.arrived.wait(), LIMIT)
        return self.first

    def steps(self, t0):
        """Seconds from t0 to the first STUN message, the first and the last DTLS record (None: not seen)."""
        return tuple(self.marks[k] - t0 if k in self.marks else None for k in ("stun", "dtls", "keyed"))

    def stun_after(self, t):
        """The time of the first STUN message at or after t (None: none)."""
        return next((at for at in self.stun if at >= t), None)

    def close(self):
        asyncio.get_running_loop().remove_reader(self.sock.fileno())
        self.sock.close()


class Phone:
    """A running tabulo as the web user interface drives it: logged in on "/signaling", connected and
    registered at the test PBX as the SIP name given, with a user of remote call control."""

    def __init__(self, root, name, core, pulse=None, side=Side()):
        self.side = side
        before = dict(os.environ)
        os.environ.update(pulse.env() if pulse else {})  # the program's sound server, and only it
        try:
            with pinned({core}), inside(side.netns):
                self.program = RunningTabulo(TABULO, os.path.join(root, "tabulo-" + name), SERVICE_PASSWORD)
        finally:
            os.environ.clear()
            os.environ.update(before)
        self.pid = self.program.process.pid
        self.name = name
        self.inbox = Inbox()

    async def open(self, pbx_port):
        with inside(self.side.netns):
            self.ws = await signaling_login(self.program.http, SERVICE_PASSWORD, domain="bench.test", sip=self.name)
        await connect_pbx(self.ws, pbx_port, PBX_PASSWORD, self.name, "bench.test", sip=self.name,
                          host=self.side.pbx_host)
        await register(self.ws, "hw-" + self.name)
        self.reader = asyncio.ensure_future(self.read())
        await self.rcc("UserInitialize")
        _, reply = await self.inbox.expect(lambda m: m.get("mt") == "UserInitializeResult")
        self.user = reply["user"]

    async def read(self):
        async for text in self.ws:
            self.inbox.put(json.loads(text))

    async def rcc(self, mt, **members):
        await rcc_request(self.ws, mt, "bench", **members)

    async def call(self, **called):
        """UserCall; the call's handle."""
        await self.rcc("UserCall", user=self.user, **called)
        _, reply = await self.inbox.expect(lambda m: m.get("mt") == "UserCallResult")
        if not reply.get("call"):
            raise RuntimeError("%s started no call: %s" % (self.name, reply))
        return reply["call"]

    async def info(self, call, msg):
        """Arrival time of the call's next "CallInfo" with that "msg"."""
        at, _ = await self.inbox.expect(
            lambda m: m.get("mt") == "CallInfo" and m.get("call") == call and m.get("msg") == msg)
        return at

    async def answer_next(self):
        """Answers the next incoming call as soon as it is reported; its handle and the report's arrival."""
        at, m = await self.inbox.expect(lambda m: m.get("mt") == "CallInfo" and m.get("msg") == "r-setup")
        await self.rcc("UserConnect", call=m["call"])
        return m["call"], at

    async def clear(self, call):
        await self.rcc("UserClear", call=call)
        await self.info(call, "del")

    async def close(self):
        await self.ws.close()
        self.program.stop()


class Pbx:
    """The test PBX on the loop (or on host): its "RTP" lines (a peer's first packet of a call) and the
    setups routed to the benchmark ("CALLSIG ... setup", which it answers with command()) with their
    times."""

    async def start(self, core, host="127.0.0.1", media=MEDIA_ADDRESS):
        self.host = host
        with pinned({core}):
            # its "answer" peer without DTLS, as the set-up figure to it says
            self.process = await asyncio.create_subprocess_exec(
                "/usr/bin/python3", TESTPBX, "--password", PBX_PASSWORD, "--demo", "--media-address", media,
                "--media-plain", "--host", host, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL)
        listen = (await asyncio.wait_for(self.process.stdout.readline(), LIMIT)).decode()
        if not listen.startswith("LISTEN "):
            raise RuntimeError("the test PBX did not listen: %r" % listen)
        self.port = int(listen.split()[1])
        self.inbox = Inbox()
        self.reader = asyncio.ensure_future(self.read())

    async def read(self):
        while True:
            line = await self.process.stdout.readline()
            if not line:
                return
            if line.startswith(b"RTP ") or (line.startswith(b"CALLSIG ") and line.split(b" ", 4)[3] == b"setup"):
                self.inbox.put(line.decode())

    async def command(self, **command):
        self.process.stdin.write((json.dumps(command) + "\n").encode())
        await self.process.stdin.drain()

    async def stop(self):
        self.process.stdin.close()
        try:
            await asyncio.wait_for(self.process.wait(), 10)
        except asyncio.TimeoutError:
            self.process.kill()
            await self.process.wait()
        await self.reader


class Baresip:
    """A baresip with a configuration folder of its own: SIP on loopback, media on the test link, one
    account answering by itself (ICE, DTLS-SRTP, Opus at 20 ms), a 440 Hz sine as its microphone (aufile
    would hold its whole file per call), a bridge device nobody reads as its speaker (it keeps time;
    ALSA's null device spins), or with a sound server its default devices; driven through its ctrl_tcp
    module (JSON in netstrings)."""

    def __init__(self, root, name, sip_port, core, pulse=None, side=Side()):
        self.side = side
        with inside(side.netns):
            self.name, self.sip_port, self.ctrl_port = name, sip_port, bench_util.free_port()
        folder = os.path.join(root, "baresip-" + name)
        os.makedirs(folder)
        # with a sound server: its default devices through ALSA's plugin (ausine makes stereo only)
        devices, channels = (("alsa,pulse", "alsa,pulse"), 1) if pulse else (("aubridge,sink", "ausine,440"), 2)
        with open(os.path.join(folder, "config"), "w") as f:
            f.write("""poll_method epoll
sip_listen %s:%d
call_max_calls 64
audio_player %s
audio_source %s
ausrc_srate 48000
auplay_srate 48000
ausrc_channels %d
auplay_channels %d
net_interface %s
rtp_ports 20000-60000
module_path /usr/lib/baresip/modules
module opus.so
module aubridge.so
module ausine.so
module alsa.so
module ice.so
module dtls_srtp.so
module_app account.so
module_app menu.so
module_app ctrl_tcp.so
ctrl_tcp_listen 127.0.0.1:%d
opus_stereo no
opus_sprop_stereo no
""" % (side.address, sip_port, *devices, channels, channels, side.device, self.ctrl_port))
        with open(os.path.join(folder, "accounts"), "w") as f:
            f.write("<sip:%s@%s:%d>;regint=0;answermode=auto;medianat=ice;mediaenc=dtls_srtp;"
                    "audio_codecs=opus/48000/1;ptime=20;rtcp_mux=yes\n" % (name, side.address, sip_port))
        with pinned({core}), inside(side.netns):
            self.process = subprocess.Popen(["/usr/bin/baresip", "-f", folder], stdin=subprocess.DEVNULL,
                                            env=dict(os.environ, **(pulse.env() if pulse else {})),
                                            stdout=open(os.path.join(folder, "out.log"), "wb"),
                                            stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self.inbox = Inbox()
        self.uri = "sip:%s@%s:%d" % (name, side.address, sip_port)

    async def open(self):
        deadline = time.monotonic() + LIMIT
        while True:
            try:
                with inside(self.side.netns):
                    self.reader_stream, self.writer = await asyncio.open_connection("127.0.0.1", self.ctrl_port)
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("baresip %s has no control socket" % self.name)
                await asyncio.sleep(0.01)
        self.reader = asyncio.ensure_future(self.read())

    async def read(self):
        while True:
            try:
                length = int((await self.reader_stream.readuntil(b":"))[:-1])
                data = await self.reader_stream.readexactly(length + 1)
            except (asyncio.IncompleteReadError, ValueError):
                return
            self.inbox.put(json.loads(data[:-1]))

    async def command(self, name, params=None):
        text = json.dumps({"command": name, "params": params, "token": name}).encode()
        self.writer.write(b"%d:%s," % (len(text), text))
        await self.writer.drain()

    async def event(self, kind):
        at, _ = await self.inbox.expect(lambda m: m.get("event") and m.get("type") == kind)
        return at

    async def close(self):
        await self.command("quit")
        try:
            await asyncio.wait_for(asyncio.get_running_loop().run_in_executor(None, self.process.wait), 10)
        except asyncio.TimeoutError:
            self.process.kill()
            self.process.wait()


# What the page does for the calls: an oscillator as every call's microphone, each received track
# played (the browser decodes audio only while something plays it) and the wall-clock time when its
# receiver first delivered a decoded frame (its synchronization sources fill then; looked at every
# few ms).
PAGE_SETUP = r"""(() => {
  window.benchMicrophone = () => {
    const ctx = window.benchAudio || (window.benchAudio = new AudioContext());
    const osc = ctx.createOscillator(), dst = ctx.createMediaStreamDestination();
    osc.connect(dst);
    osc.start();
    return {osc, track: dst.stream.getAudioTracks()[0]};
  };
  window.benchHear = receiver => {
    const speaker = new Audio();
    speaker.srcObject = new MediaStream([receiver.track]);
    speaker.play().catch(() => {});
    const first = new Promise(resolve => {
      const look = () => receiver.getSynchronizationSources().length ? resolve(Date.now()) : setTimeout(look, 1);
      look();
    });
    return {speaker, first};
  };
  // the far end of a call of ours: answers its offer with every candidate (no trickling in the
  // call messages), sending the oscillator
  // call, with the wall-clock times of its steps (where the page's time goes)
  window.benchAnswer = async sdp => {
    const steps = [Date.now()];
    const mic = benchMicrophone(), pc = new RTCPeerConnection();
    await pc.setRemoteDescription({type: 'offer', sdp});
    const t = pc.getTransceivers()[0];
    t.direction = 'sendrecv';
    await t.sender.replaceTrack(mic.track);
    window.benchCall = Object.assign({pc, mic, steps}, benchHear(t.receiver));
    steps.push(Date.now());
    await pc.setLocalDescription(await pc.createAnswer());
    steps.push(Date.now());
    while (pc.iceGatheringState !== 'complete') await new Promise(r => setTimeout(r, 2));
    steps.push(Date.now());
    return pc.localDescription.sdp;
  };
  window.benchHangUp = () => {
    const c = window.benchCall;
    c.pc.close(); c.mic.osc.stop(); c.speaker.srcObject = null;
    return true;
  };
  return true;
})()"""

# Two peer connections of one page with an oscillator as microphone: offer, answer and trickled
# candidates straight between them; the call stays until the answering one decoded its first frame
# and a little longer (the first packet is timed on the wire); that frame's wall-clock time.
PAGE_CALL = r"""(async () => {
  const mic = benchMicrophone();
  const a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.onicecandidate = e => e.candidate && b.addIceCandidate(e.candidate);
  b.onicecandidate = e => e.candidate && a.addIceCandidate(e.candidate);
  let heard = null;
  b.ontrack = e => { heard = benchHear(e.receiver); };
  a.addTrack(mic.track);
  await a.setLocalDescription(await a.createOffer());
  await b.setRemoteDescription(a.localDescription);
  await b.setLocalDescription(await b.createAnswer());
  await a.setRemoteDescription(b.localDescription);
  const first = await heard.first;
  await new Promise(r => setTimeout(r, 200));
  a.close(); b.close(); mic.osc.stop(); heard.speaker.srcObject = null;
  return first;
})()"""


class Browser:
    """The media tests' Chromium peer (webrtcpeer.py) with one page."""

    async def start(self, root, cores):
        with pinned(cores):
            self.process = await asyncio.create_subprocess_exec(
                "/usr/bin/python3", WEBRTCPEER, "--user-data-dir", os.path.join(root, "chromium"), "--no-mdns",
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.seq = 0
        while json.loads(await asyncio.wait_for(self.process.stdout.readline(), 60)).get("event") != "ready":
            pass
        await self.eval(PAGE_SETUP)

    async def eval(self, code):
        self.seq += 1
        self.process.stdin.write((json.dumps({"op": "eval", "seq": self.seq, "code": code}) + "\n").encode())
        while True:
            reply = json.loads(await asyncio.wait_for(self.process.stdout.readline(), LIMIT))
            if reply.get("seq") == self.seq:
                if not reply.get("ok"):
                    raise RuntimeError("the page failed: %s" % reply)
                return reply["value"]

    async def stop(self):
        self.process.stdin.close()
        await asyncio.wait_for(self.process.wait(), 30)


async def tabulo_to_peer(a, pbx):
    """UserCall to the PBX's "answer" peer until the peer has the first packet; seconds."""
    pbx.inbox.drop()
    t0 = time.monotonic()
    call = await a.call(e164="answer")
    at, _ = await pbx.inbox.expect(lambda line: line.startswith("RTP "))
    await a.clear(call)
    return at - t0


async def tabulo_to_browser(a, pbx, browser, wire):
    """UserCall to the browser page behind the test PBX (its setups to BROWSER go to the benchmark,
    which hands the offer to the page and the page's answer back as "conn"), until the page decoded
    the first audio frame: seconds from the dial to the offer at the PBX, to the page's answer, to the
    first STUN message, the first and the last DTLS record, the first SRTP packet on the wire and the
    first decoded frame; and between the offer and the answer the page's steps: offer received,
    remote description set, answer set, gathering complete."""
    pbx.inbox.drop()
    t0, since = wire.arm(), time.monotonic()
    call = await a.call(e164=BROWSER)
    offered, line = await pbx.inbox.expect(lambda line: line.startswith("CALLSIG ")
                                           and sig_of(line).get("cd", {}).get("num") == BROWSER)
    connection, far = (int(n) for n in line.split()[1:3])
    channels = sig_of(line)["channels"]
    coder = next(e["coder"] for e in channels["ch"] if str(e.get("coder", "")).upper() in channels_sdp.OPUS)
    sdp = await browser.eval("benchAnswer(%s)" % json.dumps(channels_sdp.offer_sdp(channels)))
    answered = time.monotonic()
    await pbx.command(cmd="sig", id=connection, call=far,
                      sig=dict({"type": "conn", "cn": {"num": BROWSER}}, **channels_sdp.answer_channels(sdp, coder)))
    heard = await browser.eval("benchCall.first") / 1000
    page = [at / 1000 - t0 for at in await browser.eval("benchCall.steps")]
    at = await wire.flowing()
    check = wire.stun_after(t0 + answered - since)
    await a.clear(call)
    await browser.eval("benchHangUp()")
    return ((offered - since, *page, answered - since) + wire.steps(t0)[:1] + (check and check - t0,)
            + wire.steps(t0)[1:] + (at - t0, heard - t0))


async def tabulo_to_tabulo(a, b, wire):
    """UserCall from a to b, b answering on "r-setup", until the first SRTP packet is on the wire:
    seconds from the dial to the callee's offer, to the caller's answer and to the packet."""
    t0, since = wire.arm(), time.monotonic()
    call = await a.call(h323=b.name)
    answered, offered = await b.answer_next()
    at = await wire.flowing()
    connected = await a.info(call, "r-conn")
    await a.clear(call)
    await b.info(answered, "del")
    return (offered - since, connected - since) + wire.steps(t0) + (at - t0,)


async def baresip_to_baresip(a, b, wire):
    """dial, the callee answering by itself, until the first SRTP packet is on the wire: seconds from
    the dial to the callee's offer, to the caller's answer and to the packet."""
    t0, since = wire.arm(), time.monotonic()
    await a.command("dial", b.uri)
    at = await wire.flowing()
    offered = await b.event("CALL_REMOTE_SDP")  # an auto-answering callee reports no CALL_INCOMING
    connected = await a.event("CALL_ESTABLISHED")
    await b.event("CALL_RTPESTAB")
    await a.command("hangup")
    await a.event("CALL_CLOSED")
    await b.event("CALL_CLOSED")
    a.inbox.drop()
    b.inbox.drop()
    return (offered - since, connected - since) + wire.steps(t0) + (at - t0,)


async def load(start, end, pids, count):
    """count calls made by start(i) and held: CPU seconds per call-minute of the programs pids beyond
    their own idle CPU over as long before, and resident kB added per call leg; end(calls) clears them."""
    cpu0 = sum(cpu_seconds(p) for p in pids)
    await asyncio.sleep(MEASURE)
    idle = sum(cpu_seconds(p) for p in pids) - cpu0
    # after the idle time: what earlier calls left is given back by then
    rss0 = sum(rss_kb(p) for p in pids)
    calls = [await start(i) for i in range(count)]
    await asyncio.sleep(2)  # every call's media settled
    cpu1 = sum(cpu_seconds(p) for p in pids)
    await asyncio.sleep(MEASURE)
    busy = sum(cpu_seconds(p) for p in pids) - cpu1
    rss = sum(rss_kb(p) for p in pids) - rss0
    await end(calls)
    return (busy - idle) / (count * MEASURE / 60), rss / (2 * count)


def click_train(every=CLICK_EVERY, count=CLICKS):
    """count bursts of 5 ms of 1 kHz, one every `every` seconds, 16-bit mono."""
    period, burst = int(RATE * every), int(RATE * 0.005)
    one = [int(20000 * math.sin(2 * math.pi * 1000 * i / RATE)) for i in range(burst)] + [0] * (period - burst)
    return struct.pack("<%dh" % (len(one) * count), *(one * count))


class TimedRecording:
    """A recording read on a thread of its own, each chunk with the time it arrived: a sample's time is
    its chunk's arrival less the samples after it."""

    def __init__(self, process):
        self.process = process
        self.chunks = []
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while True:
            data = self.process.stdout.read1(65536)
            if not data:
                return
            self.chunks.append((time.monotonic(), data))

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.thread.join()

    def onsets(self):
        """The times of the clicks' starts: a sample above a third of the loudest after 200 ms of quiet."""
        times, samples, rest = [], [], b""
        for at, data in self.chunks:
            data = rest + data
            rest = data[len(data) // 2 * 2:]
            data = data[:len(data) // 2 * 2]
            values = struct.unpack("<%dh" % (len(data) // 2), data)
            n = len(values)
            times.extend(at - (n - 1 - k) / RATE for k in range(n))
            samples.extend(values)
        if not samples:
            return []
        threshold = max(abs(v) for v in samples) / 3
        found, quiet = [], int(RATE * 0.2)
        last = -quiet
        for k, v in enumerate(samples):
            if abs(v) > threshold:
                if k - last >= quiet:
                    found.append(times[k])
                last = k
        return found


def samples_of(recording):
    """Every sample of a recording with its time."""
    times, samples, rest = [], [], b""
    for at, data in list(recording.chunks):
        data = rest + data
        rest = data[len(data) // 2 * 2:]
        data = data[:len(data) // 2 * 2]
        values = struct.unpack("<%dh" % (len(data) // 2), data)
        n = len(values)
        times.extend(at - (n - 1 - k) / RATE for k in range(n))
        samples.extend(values)
    return times, samples


def first_loud(recording, after, clicks=False):
    """The time of the first sample above a tenth of full scale recorded after `after`, or None. With
    clicks only the start of a click of first_sound's train counts: loud for at most 10 ms, quiet for
    the next 30 ms, loud again 50 ms after it (a ring tone or other sound of the callee's is none)."""
    times, samples = samples_of(recording)
    loud = 3277
    k = 0
    while k < len(samples):
        if abs(samples[k]) <= loud or times[k] <= after:
            k += 1
            continue
        if not clicks:
            return times[k]
        ten, forty, sixty = int(RATE * 0.010), int(RATE * 0.040), int(RATE * 0.060)
        if k + sixty >= len(samples):
            return None  # not all recorded yet
        quiet = all(abs(v) <= loud for v in samples[k + ten:k + forty])
        again = any(abs(v) > loud for v in samples[k + forty:k + sixty])
        if quiet and again:
            return times[k]
        k += ten
    return None


async def first_sound(pulses, start, end, callee_speaks):
    """Seconds from the dial made by start() to the first sound of the caller's microphone (clicks
    every 50 ms, running before the dial) at the callee's speaker (what else it plays, a ring tone,
    does not count); FIRST_SOUND_WAIT when none came.
    With callee_speaks the callee's microphone is fed clicks as well."""
    near, far = pulses
    speaker = TimedRecording(far.record("speaker.monitor", RATE))
    count = int((FIRST_SOUND_WAIT + 3) / 0.05)
    feeds = [near.play("mic_feed", RATE, click_train(0.05, count))]
    if callee_speaks:
        feeds.append(far.play("mic_feed", RATE, click_train(0.05, count)))
    # the dial once the callee's speaker has been quiet for 300 ms: the last call's tail is not its sound
    await asyncio.sleep(0.5)
    for _ in range(60):
        if first_loud(speaker, time.monotonic() - 0.3) is None:
            break
        await asyncio.sleep(0.05)
    t0 = time.monotonic()
    call = await start()
    while first_loud(speaker, t0, True) is None and time.monotonic() - t0 < FIRST_SOUND_WAIT:
        await asyncio.sleep(0.05)
    heard = first_loud(speaker, t0, True)
    for f in feeds:
        f.kill()
        f.wait()
    speaker.stop()
    await end(call)
    return heard - t0 if heard is not None else FIRST_SOUND_WAIT


@contextlib.contextmanager
def busy(cores):
    """BUSY_LOOPS processes spinning on each of the cores meanwhile."""
    loops = [subprocess.Popen(["taskset", "-c", str(c), "/usr/bin/python3", "-c", "while True: pass"])
             for c in cores for _ in range(BUSY_LOOPS)]
    try:
        yield
    finally:
        for p in loops:
            p.kill()
            p.wait()


def click_delays(mic, speaker):
    """Seconds from each click at the caller's microphone to the same at the callee's speaker."""
    heard = speaker.onsets()
    delays = []
    for at in mic.onsets():
        later = [t - at for t in heard if 0 < t - at < CLICK_EVERY * 0.8]
        if later:
            delays.append(later[0])
    return delays


async def clicks_through(pulses, start, end):
    """A call made by start(), settled, a click train fed into the caller's microphone and recorded
    there and at the callee's speaker; the call cleared by end(); the clicks' delays."""
    call = await start()
    await asyncio.sleep(2)  # the jitter buffers settled
    near, far = pulses
    mic = TimedRecording(near.record("mic_feed.monitor", RATE))
    speaker = TimedRecording(far.record("speaker.monitor", RATE))
    await asyncio.sleep(0.5)
    feeding = near.play("mic_feed", RATE, click_train())
    await asyncio.sleep(CLICKS * CLICK_EVERY + 1)
    feeding.kill()
    feeding.wait()
    mic.stop()
    speaker.stop()
    await end(call)
    return click_delays(mic, speaker)


async def mouth_to_ear_rows(root, pbx, cores):
    """Added mouth-to-ear delay with both ends in the benchmark's namespace (media through its
    loopback) and again with each end in a namespace of its own, DELAY_MS apart: the delay measured
    less the path's own (the wire's median hold)."""
    if not os.access("/usr/bin/pulseaudio", os.X_OK):
        print("(no pulseaudio: no mouth-to-ear rows)")
        return
    ours, anchor = await mouth_to_ear(root, pbx, cores)
    if ours and anchor:
        for p in (50, 95):
            row("mouth-to-ear, Opus+SRTP, no added delay, p%d (ms)" % p, percentile(ours, p) * 1000,
                percentile(anchor, p) * 1000)
    path = DelayedPath(cores[3 % len(cores)])
    far_pbx = None
    try:
        with inside(path.netns[0]):
            started = Pbx()
            await started.start(cores[2 % len(cores)], host=path.ADDRESSES[0], media=path.ADDRESSES[0])
            far_pbx = started
        ours, anchor = await mouth_to_ear(root, far_pbx, cores, (path.side(0), path.side(1)), "-far")
    finally:
        if far_pbx is not None:
            await far_pbx.stop()
        held = path.close()
    if not held:
        print("(the delaying wire carried nothing: no delayed mouth-to-ear rows)")
        return
    own = held[0] / 1000
    print("the delaying wire of %.0f ms each way held its packets: median %.2f ms, longest %.2f ms" %
          (DELAY_MS, held[0], held[1]))
    if ours and anchor:
        for p in (50, 95):
            row("mouth-to-ear, Opus+SRTP, %.0f ms added delay, less it, p%d (ms)" % (DELAY_MS, p),
                (percentile(ours, p) - own) * 1000, (percentile(anchor, p) - own) * 1000)


async def mouth_to_ear(root, pbx, cores, sides=(Side(), Side()), tag=""):
    """Mouth-to-ear delays (seconds), tabulo to tabulo through the test PBX beside baresip to baresip,
    each program on a sound server of its own (the caller's and the callee's) and on its side, rounds
    interleaved; the sound server's own share printed."""
    pulses = []
    programs = []
    try:
        for _ in range(2):
            with pinned({cores[2 % len(cores)]}):
                pulse = PulseDaemon()
            pulses.append(pulse)
            if not (pulse.add_sink("speaker", RATE) and pulse.add_source("mic", RATE)
                    and pulse.pactl("set-default-sink", "speaker") is not None
                    and pulse.pactl("set-default-source", "mic") is not None):
                raise RuntimeError("the sound server made no devices")
        caller = Phone(root, "carol" + tag, cores[0], pulses[0], sides[0])
        callee = Phone(root, "dave" + tag, cores[1 % len(cores)], pulses[1], sides[1])
        programs += [caller, callee]
        for p in (caller, callee):
            await p.open(pbx.port)
        ba = Baresip(root, "erin" + tag, 5080, cores[0], pulses[0], sides[0])
        bb = Baresip(root, "fay" + tag, 5090, cores[1 % len(cores)], pulses[1], sides[1])
        programs += [ba, bb]
        for b in (ba, bb):
            await b.open()

        async def tabulo_start():
            call = await caller.call(h323=callee.name)
            answered, _ = await callee.answer_next()
            await caller.info(call, "r-conn")
            return call, answered

        async def tabulo_end(held):
            await caller.clear(held[0])
            await callee.info(held[1], "del")

        async def baresip_start():
            await ba.command("dial", bb.uri)
            await bb.event("CALL_RTPESTAB")

        async def baresip_end(_):
            await ba.command("hangup")
            await ba.event("CALL_CLOSED")
            await bb.event("CALL_CLOSED")
            ba.inbox.drop()
            bb.inbox.drop()

        async def loop_start():
            # the sound server's own share: its loopback from the microphone to the speaker at its least
            return pulses[0].pactl("load-module", "module-loopback", "source=mic", "sink=speaker",
                                   "latency_msec=1").strip()

        async def loop_end(module):
            pulses[0].pactl("unload-module", module)

        ours, anchor = [], []
        for _ in range(ROUNDS):
            ours += await clicks_through(pulses, tabulo_start, tabulo_end)
            anchor += await clicks_through(pulses, baresip_start, baresip_end)
        floor = await clicks_through((pulses[0], pulses[0]), loop_start, loop_end)
        print("mouth-to-ear%s: %d of %d clicks heard through tabulo, %d through baresip; the sound server's "
              "own microphone-to-speaker loopback: median %.1f ms of %d" % (
                  " on the delayed path" if tag else "", len(ours), ROUNDS * CLICKS, len(anchor),
                  percentile(floor, 50) * 1000 if floor else -1, len(floor)))
        program_cores = sorted({cores[0], cores[1 % len(cores)]})
        with busy(program_cores):
            loaded = await clicks_through(pulses, tabulo_start, tabulo_end)
            loaded_anchor = await clicks_through(pulses, baresip_start, baresip_end)
        row("mouth-to-ear clicks heard of %d, %d busy loops per core, %s (count)" %
            (CLICKS, BUSY_LOOPS, "%.0f ms added delay" % DELAY_MS if tag else "no added delay"), len(loaded),
            len(loaded_anchor))
        if not tag:
            for speaks in (False, True):
                o, a = [], []
                for _ in range(FIRST_SOUND_CALLS):
                    o.append(await first_sound(pulses, tabulo_start, tabulo_end, speaks))
                    a.append(await first_sound(pulses, baresip_start, baresip_end, speaks))
                kind = "running" if speaks else "silent"
                print("dial to first sound at the callee, its microphone %s (ms): tabulo %s; baresip %s" % (
                    kind, " ".join("%.0f" % (t * 1000) for t in o), " ".join("%.0f" % (t * 1000) for t in a)))
                row("dial to first sound at the callee, its microphone %s, median of %d (ms)" %
                    (kind, FIRST_SOUND_CALLS), percentile(o, 50) * 1000, percentile(a, 50) * 1000)
        return ours, anchor
    finally:
        for p in programs:
            with contextlib.suppress(Exception):
                await p.close()
        for pulse in pulses:
            pulse.close()


async def measure(root, cores):
    ours_a, ours_b, other = cores[0], cores[1 % len(cores)], cores[2 % len(cores)]
    pbx = Pbx()
    await pbx.start(other)
    phones = [Phone(root, "alice", ours_a), Phone(root, "bob", ours_b)]
    bares = [Baresip(root, "ann", 5060, ours_a), Baresip(root, "ben", 5070, ours_b)]
    browser = Browser()
    await browser.start(root, {ours_a, ours_b})
    try:
        for p in phones:
            await p.open(pbx.port)
        for b in bares:
            await b.open()
        a, b = phones
        ba, bb = bares
        if "setup" in PARTS:
            await set_up_rows(a, b, ba, bb, pbx, browser)
        if "load" in PARTS:
            await load_rows(root, a, b, ba, bb, pbx, phones, ours_a, ours_b)
        if "mouth" in PARTS:
            await mouth_to_ear_rows(root, pbx, cores)
    finally:
        for p in phones:
            with contextlib.suppress(Exception):
                await p.close()
        for b in bares:
            with contextlib.suppress(Exception):
                await b.close()
        with contextlib.suppress(Exception):
            await browser.stop()
        await pbx.stop()


async def set_up_rows(a, b, ba, bb, pbx, browser):
    """Set-up to media flowing, the calls interleaved one of each kind at a time."""
    peer, both, bare, page, heard, far = [], [], [], [], [], []
    await pbx.command(cmd="script", number=BROWSER)
    wire = Wire()
    began = time.monotonic()
    try:
        for _ in range(CALLS):
            peer.append(await tabulo_to_peer(a, pbx))
            both.append(await tabulo_to_tabulo(a, b, wire))
            bare.append(await baresip_to_baresip(ba, bb, wire))
            far.append(await tabulo_to_browser(a, pbx, browser, wire))
            t0 = wire.arm()
            heard.append(await browser.eval(PAGE_CALL) / 1000 - t0)
            page.append(await wire.flowing() - t0)
            if len(page) >= 10 and time.monotonic() - began > SETUP_SECONDS:
                break  # fewer calls where they take long: the rows say how many
    finally:
        wire.close()
    for name, steps in (("tabulo to tabulo", both), ("baresip to baresip", bare)):
        medians = []
        for i in range(6):
            seen = [s[i] for s in steps if s[i] is not None]
            medians.append("%.1f" % (percentile(seen, 50) * 1000) if seen else "-")
        print("%s, medians from the dial (ms): callee offered %s, caller answered %s, first STUN %s, "
              "first DTLS %s, last DTLS %s, first SRTP %s" % tuple([name] + medians))
    medians = []
    for i in range(12):
        seen = [s[i] for s in far if s[i] is not None]
        medians.append("%.1f" % (percentile(seen, 50) * 1000) if seen else "-")
    print("tabulo to the browser page, medians from the dial (ms): offer at the PBX %s, at the page %s, "
          "remote set %s, answer set %s, gathered %s, answer back %s, first STUN %s, first check after the "
          "answer %s, first DTLS %s, "
          "last DTLS %s, first SRTP %s, first decoded frame %s" % tuple(medians))
    print("2 Chromium pc's, medians from the command (ms): first SRTP %.1f, first decoded frame %.1f"
          % (percentile(page, 50) * 1000, percentile(heard, 50) * 1000))
    both, bare, far = [s[-1] for s in both], [s[-1] for s in bare], [s[-1] for s in far]
    n = len(both)
    for p in (50, 95):
        row("call set-up to decoded audio, to Chromium vs 2 pc's, p%d of %d (ms)" % (p, n),
            percentile(far, p) * 1000, percentile(heard, p) * 1000)
        row("call set-up to SRTP, tabulo vs 2 baresip, p%d of %d (ms)" % (p, n),
            percentile(both, p) * 1000, percentile(bare, p) * 1000)
        row("call set-up to SRTP, tabulo vs 2 Chromium pc's, p%d of %d (ms)" % (p, n),
            percentile(both, p) * 1000, percentile(page, p) * 1000)
        row("call set-up to RTP, tabulo to PBX peer, no DTLS, p%d of %d (ms)" % (p, n),
            percentile(peer, p) * 1000)


async def load_rows(root, a, b, ba, bb, pbx, phones, ours_a, ours_b):
    """CPU and memory per call at each load; the programs of further pairs join phones."""

    async def tabulo_call(i):
        caller, callee = pairs[i]
        call = await caller.call(h323=callee.name)
        answered, _ = await callee.answer_next()
        await caller.info(call, "r-conn")
        return caller, callee, call, answered

    async def tabulo_end(calls):
        for caller, callee, call, answered in calls:
            await caller.clear(call)
            await callee.info(answered, "del")

    # tabulo holds the active call when its user starts the next and refuses a call while busy, as
    # phones do: simultaneous calls are pairs of programs, one call each
    pairs = [(a, b)]
    while len(pairs) < max(LOADS):
        pair = (Phone(root, "alice%d" % len(pairs), ours_a), Phone(root, "bob%d" % len(pairs), ours_b))
        phones.extend(pair)
        for p in pair:
            await p.open(pbx.port)
        pairs.append(pair)
    # a program's first call makes what its later calls reuse (pair 0 and the baresips had theirs):
    # each pair makes one first, so the loads measure what a further call adds
    first = []
    for i in range(1, len(pairs)):
        before = sum(rss_kb(p.pid) for p in pairs[i])
        held = await tabulo_call(i)
        await asyncio.sleep(2)
        first.append((sum(rss_kb(p.pid) for p in pairs[i]) - before) / 2)
        await tabulo_end([held])
    if first:
        print("tabulo: resident memory a program's first call adds, median of %d: %.0f kB per call leg"
              % (len(first), percentile(first, 50)))

    async def baresip_call(i):
        await ba.command("dial", bb.uri)
        await bb.event("CALL_RTPESTAB")

    async def baresip_end(calls):
        for _ in calls:
            await ba.command("hangup")
            await bb.event("CALL_CLOSED")
        ba.inbox.drop()
        bb.inbox.drop()

    for count in LOADS:
        ours_cpu, ours_kb = await load(tabulo_call, tabulo_end, [p.pid for pair in pairs[:count] for p in pair],
                                       count)
        bare_cpu, bare_kb = await load(baresip_call, baresip_end, [ba.pid, bb.pid], count)
        row("call CPU per call-minute above idle, %d calls, both ends (s)" % count, ours_cpu, bare_cpu)
        row("call RSS added per call leg, %d calls (kB)" % count, ours_kb, bare_kb)


def srtp_rows(core):
    """bench_srtp's protect and unprotect of a 160-byte payload, ours beside libsrtp2, on one core."""
    out = subprocess.run(["taskset", "-c", str(core), SRTP_BENCH, "--benchmark_format=json",
                          "--benchmark_filter=/(0|2)/160$"], capture_output=True, text=True, check=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        times[(b["name"].split("/")[0], b.get("label"))] = b["real_time"] * {"ns": 1, "us": 1e3}[b["time_unit"]]
    for step in ("Protect", "Unprotect"):
        row("SRTP %s 12+160 bytes vs libsrtp2 (ns/packet)" % step.lower(), times[(step, "ours")],
            times[(step, "libsrtp2")])


def main():
    bench_util.own_network_namespace()
    if not os.environ.get("BENCH_NETNS") or not make_media_link():
        print("skipped: the calls' media need a network namespace with a test link (run as root)")
        return
    cores = sorted(os.sched_getaffinity(0))
    root = tempfile.mkdtemp(prefix="call_bench_")
    try:
        asyncio.run(measure(root, cores))
        if "srtp" in PARTS:
            srtp_rows(cores[0])
    finally:
        shutil.rmtree(root, ignore_errors=True)


main()
