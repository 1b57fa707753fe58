"""The test PBX of tests/peers/testpbx.py for Python tests: started on a free loopback port, driven
by JSON command lines, its events read back line by line (the Python side of test_pbx.h)."""

import json
import queue
import subprocess
import threading
import time


class Lines:
    """The lines a process writes, read on a thread so that waits can time out."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for line in stream:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, prefix, timeout=20):
        """The next line that starts with the prefix (earlier ones are passed over); None when
        none came within the time."""
        while True:
            try:
                line = self.lines.get(timeout=timeout)
            except queue.Empty:
                return None
            if line.startswith(prefix):
                return line


class TestPbx:
    def __init__(self, script, password, *options, env=None):
        self.process = subprocess.Popen(["/usr/bin/python3", script, "--password", password, *options],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, env=env)
        self.backlog = []
        self.lines = Lines(self.process.stdout)
        listen = self.lines.wait_for("LISTEN ")
        self.port = int(listen.split()[1]) if listen else None

    def command(self, cmd, **fields):
        """Sends one command and waits until the PBX carried it out; events that came meanwhile
        stay for event()."""
        fields["cmd"] = cmd
        self.process.stdin.write(json.dumps(fields) + "\n")
        self.process.stdin.flush()
        while True:
            line = self.lines.wait_for("", timeout=10)
            if line is None:
                raise AssertionError("the test PBX did not carry out %s" % cmd)
            if line == "DONE " + cmd:
                return
            self.backlog.append(line)

    def event(self, prefix, timeout=10):
        """The next event that starts with the prefix (earlier ones are passed over); None when none
        came within the time."""
        while self.backlog:
            line = self.backlog.pop(0)
            if line.startswith(prefix):
                return line
        return self.lines.wait_for(prefix, timeout)

    def events_until(self, prefix, timeout=10):
        """Every event up to and including the next one that starts with the prefix; None when none
        came within the time (the events read meanwhile are then dropped)."""
        seen = []
        while True:
            line = self.backlog.pop(0) if self.backlog else self.lines.wait_for("", timeout)
            if line is None:
                return None
            seen.append(line)
            if line.startswith(prefix):
                return seen

    # Calls and their services (see the script's docstring for the events).

    def media(self, id, call):
        """The MEDIA statistics of the peer on that call (a dict), None when it has no media. Other
        events stay for event()."""
        self.command("media", id=id, call=call)
        prefix = "MEDIA %d %d " % (id, call)
        # the answer comes before DONE, so it is in the backlog
        line = next((line for line in self.backlog if line.startswith(prefix)), None)
        if line is not None:
            self.backlog.remove(line)
        stats = line.split(" ", 3)[3] if line else "none"
        return None if stats == "none" else json.loads(stats)

    def encrypted(self, id, call):
        """Whether the peer's media on that call run on DTLS-SRTP keys (the PBX started without
        --media-plain), took the far end's SRTP and verified every tag of it; and the statistics."""
        media = self.media(id, call) or {}
        return media.get("dtls") == "keyed" and media.get("received", 0) > 0 and media.get("failed") == 0, media

    def await_encrypted(self, id, call, timeout=20):
        """encrypted() once the peer's media on that call were keyed and took the far end's first
        packet, or their handshake failed, or the time ran out."""
        deadline = time.monotonic() + timeout
        while True:
            keyed, media = self.encrypted(id, call)
            if keyed or media.get("dtls") == "failed" or time.monotonic() >= deadline:
                return keyed, media
            time.sleep(0.1)

    def forge(self, id, call):
        """The stranger (the PBX started with --stranger) forges RTCP, SRTP and ChannelData at the far
        end of the keyed peer on that call: the number of datagrams sent, None when it sent none."""
        self.command("forge", id=id, call=call)
        line = self.event("FORGED %d %d " % (id, call))
        sent = line.split()[3] if line else "none"
        return None if sent == "none" else int(sent)

    def reports_after_forgeries(self, id, call, timeout=20):
        """The peer's statistics right after a forgery, the program's next SRTCP report on that call,
        and whether the report shows the program taking the peer's RTP 50 packets on and more."""
        after = self.media(id, call) or {}
        reported = self.await_report(id, call, after.get("seq", 0), timeout=timeout)
        seq = reported.get("reported")
        went_on = seq is not None and 50 <= (seq - after.get("seq", 0)) & 0xFFFF < 0x8000
        return after, reported, went_on

    def await_report(self, id, call, sequence, ahead=50, timeout=20):
        """The peer's MEDIA once a verified SRTCP report of the far end said it had the peer's RTP up
        to at least `ahead` packets past that sequence number (16 bits, as the report counts them),
        or the time ran out."""
        deadline = time.monotonic() + timeout
        while True:
            media = self.media(id, call) or {}
            reported = media.get("reported")
            if reported is not None and ahead <= (reported - sequence) & 0xFFFF < 0x8000:
                return media
            if time.monotonic() >= deadline:
                return media
            time.sleep(0.2)

    def rtp(self, id, call, on):
        """Stops or resumes the RTP of the peer on that call: "on", "off", or "none" without media."""
        self.command("rtp", id=id, call=call, on=on)
        line = self.event("SENDING %d %d " % (id, call))
        return line.split()[3] if line else None

    def digit(self, id, call, timeout=10):
        """The next RFC 4733 digit the peer on that call received: (digit, duration, volume), None when
        none came."""
        line = self.event("DIGIT %d %d " % (id, call), timeout)
        if line is None:
            return None
        digit, duration, volume = line.split()[3:6]
        return digit, int(duration), int(volume)

    def control(self, id, call, control, message="facility", **args):
        """A "quorvalinde_remote_control" with that control (args: its further fields) to that
        registration's call."""
        self.command("control", id=id, call=call, control=control, args=args, message=message)

    def transfer_request(self, id, call, dst):
        """The PBX asks that registration's call to transfer itself to dst (a party dict): a
        "facility" with "ct_initiate" and a transfer id. The id, None when no answer came."""
        self.command("ct_request", id=id, call=call, dst=dst)
        line = self.event("CTREQUEST %d %d " % (id, call))
        return int(line.split()[3]) if line else None

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        # the reader ends at the end of the output; then its stream can go
        self.lines.thread.join(timeout=10)
        if not self.lines.thread.is_alive():
            self.process.stdout.close()
