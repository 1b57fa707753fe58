"""What the Python benchmark drivers share: free loopback ports, resident memory and wrk's figures."""
import re
import socket
import subprocess


def _field_kb(path, name):
    with open(path) as f:
        for line in f:
            if line.startswith(name):
                return int(line.split()[1])
    return 0


def rss_kb(pid):
    return _field_kb("/proc/%d/status" % pid, "VmRSS:")


def pss_kb(pid):
    """The proportional set size: shared pages divided among the processes that map them."""
    return _field_kb("/proc/%d/smaps_rollup" % pid, "Pss:")


def context_switches(pid):
    """Context switches of all the threads of pid so far, and how many threads it has."""
    import os
    total, threads = 0, 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if "ctxt_switches:" in line:
                        total += int(line.split()[1])
            threads += 1
        except FileNotFoundError:
            pass
    return total, threads


def wakeups_per_second(pid, seconds):
    """How often the threads of an idle pid wake, counted over the next seconds; and its thread count."""
    import time
    before, _ = context_switches(pid)
    time.sleep(seconds)
    after, threads = context_switches(pid)
    return (after - before) / seconds, threads


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wrk(url, connections, seconds, header=None, server_pid=None):
    """Requests per second and the p99 latency in milliseconds of wrk against url; with server_pid
    also the CPU time that process spent per request, in microseconds."""
    threads = 1 if connections == 1 else 2
    cmd = ["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ss" % seconds, "--latency"]
    if header:
        cmd += ["-H", header]
    before = cpu_seconds(server_pid) if server_pid else 0
    out = subprocess.run(cmd + [url], capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", out)
    p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    if not server_pid:
        return rps, p99
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    return rps, p99, (cpu_seconds(server_pid) - before) * 1e6 / max(requests, 1)


def cpu_seconds(pid):
    """User and system CPU time of all the threads of pid so far."""
    import os
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pin(pid, core):
    """Keeps pid and all its threads on one core (no-op where that core is not ours)."""
    import os
    if core is None:
        return
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            os.sched_setaffinity(int(task), {core})
        except OSError:
            pass


def bench_cores():
    """From the last four cores of this process's set: one for a server, one for its anchor and two for
    the load generator; Nones where the set has fewer than four."""
    import os
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 4:
        return None, None, None
    return cores[-3], cores[-4], set(cores[-2:])


def own_network_namespace():
    """Re-runs this script in a network namespace of its own with loopback up (root only), so the fixed
    ports of the programs collide with no test or other run; elsewhere it goes on in the machine's."""
    import os
    import sys
    if os.environ.get("BENCH_NETNS") or os.geteuid() != 0:
        if not os.environ.get("BENCH_NETNS"):
            print("(not root: on the machine's loopback; nothing else may use the fixed ports meanwhile)")
        return
    os.environ["BENCH_NETNS"] = "1"
    sys.stdout.flush()
    os.execvp("unshare", ["unshare", "-n", "--", "/bin/sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                          "/usr/bin/python3", sys.argv[0]] + sys.argv[1:])


def row(figure, ours, anchor=None):
    """One line of the table of what users feel: printed, and kept in $BENCH_TABLE for scripts/bench."""
    import os
    ratio = "%.2f" % (ours / anchor) if anchor else "-"
    line = "%s\t%.1f\t%s\t%s" % (figure, ours, "%.1f" % anchor if anchor is not None else "-", ratio)
    print("%-58s %10.1f %10s %8s" % tuple([figure, ours] + line.split("\t")[2:]), flush=True)
    path = os.environ.get("BENCH_TABLE")
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")
