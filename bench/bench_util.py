"""What the Python benchmark drivers share: free loopback ports, resident memory and wrk's figures."""
import re
import socket
import subprocess


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wrk(url, connections, seconds, header=None):
    """Requests per second and the p99 latency in milliseconds of wrk against url."""
    threads = 1 if connections == 1 else 2
    cmd = ["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ss" % seconds, "--latency"]
    if header:
        cmd += ["-H", header]
    out = subprocess.run(cmd + [url], capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", out)
    p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    return rps, p99
