"""A private sound server for one Python test (the Python side of pulse_daemon.h): Debian's pulseaudio
with a runtime folder and native-protocol socket of its own, ended by its pid; devices made with
pactl's modules (an output is a null sink, an input a remapped source of a feed sink's monitor), pacat
plays into feeds and records monitors. env() is what a child needs to reach it."""

import os
import shutil
import subprocess
import tempfile
import threading
import time

LIMIT = 60  # seconds, far above an honest start


class PulseDaemon:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="pulse-test-")
        config = os.path.join(self.dir, "daemon.pa")
        with open(config, "w") as f:
            f.write("load-module module-native-protocol-unix socket=%s/native auth-anonymous=1\n" % self.dir)
        env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=self.dir, PULSE_RUNTIME_PATH=self.dir,
                   XDG_CONFIG_HOME=self.dir)
        self.process = subprocess.Popen(
            ["/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "--log-level=error", "-F", config],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + LIMIT
        while not (os.path.exists(os.path.join(self.dir, "native")) and self.pactl("info") is not None):
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.close()
                raise RuntimeError("the sound server did not start")
            time.sleep(0.02)

    def server(self):
        return "unix:%s/native" % self.dir

    def env(self):
        """The variables a child reaches this server (and no other) with."""
        return {"PULSE_SERVER": self.server(), "XDG_RUNTIME_DIR": self.dir, "PULSE_RUNTIME_PATH": self.dir}

    def pactl(self, *args):
        """pactl's output, None when it failed."""
        done = subprocess.run(["/usr/bin/pactl", "-s", self.server(), *args], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=LIMIT)
        return done.stdout if done.returncode == 0 else None

    def add_sink(self, name, rate, channels=1, properties=""):
        return self.pactl("load-module", "module-null-sink", "sink_name=" + name, "rate=%d" % rate,
                          "channels=%d" % channels, 'sink_properties="%s"' % properties) is not None

    def add_source(self, name, rate, channels=1, properties=""):
        """An input fed through the sink <name>_feed."""
        return (self.add_sink(name + "_feed", rate, channels, "device.description=feed")
                and self.pactl("load-module", "module-remap-source", "source_name=" + name,
                               "master=%s_feed.monitor" % name, "rate=%d" % rate, "channels=%d" % channels,
                               'source_properties="device.class=sound %s"' % properties) is not None)

    def play(self, sink, rate, pcm):
        """pacat playing 16-bit mono bytes into the sink; it runs until the bytes are played. A thread
        writes them: pacat takes them in at the sink's pace."""
        p = subprocess.Popen(["/usr/bin/pacat", "-s", self.server(), "--playback", "-d", sink, "--raw",
                              "--format=s16le", "--rate=%d" % rate, "--channels=1", "--latency-msec=20"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        threading.Thread(target=self.feed, args=(p, pcm), daemon=True).start()
        return p

    @staticmethod
    def feed(p, pcm):
        try:
            p.stdin.write(pcm)
            p.stdin.close()
        except (BrokenPipeError, ValueError):
            pass  # ended early by its user

    def record(self, source, rate):
        """pacat recording 16-bit mono from the source (a sink's "<name>.monitor") to its stdout."""
        return subprocess.Popen(["/usr/bin/pacat", "-s", self.server(), "--record", "-d", source, "--raw",
                                 "--format=s16le", "--rate=%d" % rate, "--channels=1", "--latency-msec=20"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
