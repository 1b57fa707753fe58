#!/usr/bin/python3
"""The program tabulo from outside: started with a fresh data folder, driven with curl on its fixed
ports 10008 and 10009, stopped with SIGTERM or SIGINT; and refused start when a port is taken.

tabulo_test.py <tabulo> <client/web folder>. Exit status 0 when every check held."""
import os
import re
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import time

TABULO, WEB = sys.argv[1], sys.argv[2]


def own_network_namespace():
    """As root, the test runs again in a network namespace of its own, so the fixed ports are not
    shared with programs or test runs of other build folders on the machine (the ctest lock covers
    only its own run)."""
    if os.environ.get("TABULO_TEST_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=False)
        return
    if os.geteuid() != 0 or subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return
    env = dict(os.environ, TABULO_TEST_NETNS="1")
    sys.stdout.flush()
    os.execvpe("unshare", ["unshare", "-n", sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env)


own_network_namespace()
HTTP, HTTPS = 10008, 10009
failures = []


def check(cond, text):
    if not cond:
        failures.append(text)
        print("FAIL:", text, flush=True)


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return self.headers.get(name.lower())


def curl(url, *options, data=None):
    with tempfile.NamedTemporaryFile() as head, tempfile.NamedTemporaryFile() as body:
        cmd = ["curl", "-s", "-o", body.name, "-D", head.name, "--max-time", "20", *options, url]
        if data is not None:
            cmd[1:1] = ["--data-binary", "@-"]
        subprocess.run(cmd, input=data, check=False)
        text = open(head.name, "rb").read().decode("latin-1")
        payload = open(body.name, "rb").read()
    blocks = [b for b in text.split("\r\n\r\n") if b.strip()]
    if not blocks:
        return Answer(0, {}, payload)
    lines = blocks[-1].split("\r\n")
    status = int(re.match(r"HTTP/\d\.\d (\d+)", lines[0]).group(1))
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return Answer(status, headers, payload)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def start(data_dir, *options, log=None, timed_stop=False):
    env = dict(os.environ, TABULO_DATA_DIR=data_dir)
    if timed_stop:
        # The leak check of a sanitizer build scans the memory at exit, which a loaded machine can
        # stretch past the program's own bound; the other runs keep it.
        env["ASAN_OPTIONS"] = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0") if o)
    return subprocess.Popen([TABULO, *options], stdout=subprocess.PIPE, stderr=log or subprocess.DEVNULL, env=env,
                            text=True)


def stop(proc, sig, within=30):
    """Sends the signal and awaits the exit; None when it took longer than `within` seconds."""
    proc.send_signal(sig)
    try:
        return proc.wait(timeout=within)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


# The start order of the services, as the trace shows it.
START_ORDER = ["start browser", "start webserver", "start client", "start appproxy", "start apirelay",
               "start launcherapi", "start contactsSearch", "start contactsLookup", "start updateService",
               "start medialib", "start ringer", "start signaling", "set url: "]


def check_start_and_stop_lines(log_text, password):
    lines = log_text.splitlines()
    at = []
    for text in START_ORDER:
        found = [i for i, line in enumerate(lines) if line.startswith(text)]
        check(found, "log line %r" % text)
        at.append(found[0] if found else -1)
    check(at == sorted(at), "services start in their order: %r" % at)
    check("shutdown complete, deleting services" in lines and
          "deleting services complete" in lines, "all services deleted at the end")
    check(password not in log_text, "the service password is not in the trace")


def port_closed(port):
    s = socket.socket()
    closed = s.connect_ex(("127.0.0.1", port)) != 0
    s.close()
    return closed


def serving_run(data_dir, sig):
    log = tempfile.TemporaryFile(mode="w+")
    proc = start(data_dir, log=log)
    line = proc.stdout.readline()
    m = re.match(r"tabulo: start page address in (\S+)", line)
    check(m is not None, "start page file announced: %r" % line)
    if not m:
        stop(proc, signal.SIGKILL)
        return
    check("servicePwd" not in line and "http" not in line, "the address itself is not printed")
    page_file = m.group(1)
    check(os.path.dirname(page_file) == data_dir, "the file is in the data folder")
    check(mode(page_file) == 0o600, "start page file 0600")
    address = open(page_file).read().strip()
    check(re.match(r"http://127\.0\.0\.1:10008/client/start\.htm\?launcherVersion=16r1&launcherBuild=1611053"
                   r"&proxy=http%3A%2F%2F127\.0\.0\.1%3A10008%2Fappproxy%2Fext%2F"
                   r"&apirelay=ws%3A%2F%2F127\.0\.0\.1%3A10008%2Fapirelay%2Fclient"
                   r"&servicePwd=[A-Za-z0-9%_]{32,}$", address) is not None, "start page address %r" % address)
    check(mode(data_dir) == 0o700, "data folder 0700")
    certs = [n for n in os.listdir(data_dir) if re.match(r"cert\d{4}\.pem$", n)]
    check(len(certs) == 1, "one certificate file: %r" % certs)
    cert_path = os.path.join(data_dir, certs[0]) if certs else None
    if cert_path:
        check(mode(cert_path) == 0o600, "certificate file 0600")
        check(certs[0] == "cert%d.pem" % time.gmtime().tm_year, "certificate of this year")

    base = "http://127.0.0.1:%d/client" % HTTP
    source = open(os.path.join(WEB, "start.htm"), "rb").read()
    r = curl(base + "/start.htm")
    check(r.status == 307 and r.header("location") == "./1611053/start.htm", "start page into the build folder")
    r = curl(address) # the start page itself, with its query
    check(r.status == 307 and r.header("location").startswith("./1611053/start.htm?launcherVersion=16r1"),
          "the published address leads to the page (%d %r)" % (r.status, r.header("location")))
    page = curl(base + "/1611053/start.htm")
    check(page.status == 200 and page.body == source, "start page byte-exact")
    check(page.header("content-type") == "text/html; charset=utf-8", "content type %r" % page.header("content-type"))
    check(page.header("cache-control") == "max-age=300", "cache-control")
    etag = page.header("etag")
    check(etag is not None, "entity tag")
    r = curl(base + "/1611053/start.htm", "-H", "If-None-Match: %s" % etag)
    check(r.status == 304, "304 on the tag (%d)" % r.status)
    r = curl(base + "/1611053/start.htm", "-H", "Range: bytes=0-99")
    check(r.status == 206 and r.body == source[:100], "range 0-99 (%d)" % r.status)
    r = curl(base + "/1611053/start.htm", "-H", "Range: bytes=10-5")
    check(r.status == 400, "range 10-5 (%d)" % r.status)
    r = curl(base + "/1611053/start.htm", "-H", "Range: bytes=0-99999")
    check(r.status == 206 and r.body == source, "range 0-99999 is the whole file as 206 (%d)" % r.status)
    r = curl(base + "/9/x.htm")
    check(r.status == 307 and r.header("location") == "../1611053/x.htm", "other version folder (%r)" % r.header("location"))
    r = curl(base + "/1611053/missing.js")
    check(r.status == 404, "a file that is not there (%d)" % r.status)
    r = curl(base + "/start.htm", data=b"x")
    check(r.status == 404, "POST is not served here (%d)" % r.status)

    r = curl("https://127.0.0.1:%d/client/1611053/start.htm" % HTTPS, "-k")
    check(r.status == 200 and r.body == source, "the page over HTTPS (%d)" % r.status)
    if cert_path:
        served = ssl.get_server_certificate(("127.0.0.1", HTTPS))
        on_disk = open(cert_path).read()
        first = on_disk[:on_disk.index("-----END CERTIFICATE-----") + len("-----END CERTIFICATE-----")]
        check(ssl.PEM_cert_to_DER_cert(served) == ssl.PEM_cert_to_DER_cert(first), "HTTPS serves the local certificate")

    # the app proxy runs on its path, with its cache folder in the data folder
    r = curl("http://127.0.0.1:%d/appproxy/ext/no-such-host.invalid/x.js" % HTTP)
    check(r.status == 503 and r.header("retry-after") == "10", "app proxy answers for a name it cannot find (%d)" %
          r.status)
    check(os.path.isdir(os.path.join(data_dir, "appproxy")) and mode(os.path.join(data_dir, "appproxy")) == 0o700,
          "app proxy cache folder 0700")
    # a browser's files of one application on one connection, plain and over TLS: the app proxy hands a
    # complete exchange's connection back for the next request
    for base in ("http://127.0.0.1:%d" % HTTP, "https://127.0.0.1:%d" % HTTPS):
        url = base + "/appproxy/ext/no-such-host.invalid/x.js"
        out = subprocess.run(["curl", "-s", "-k", "--max-time", "20", "-w", "%{http_code} %{num_connects}\n",
                              "-o", "/dev/null", url, "-o", "/dev/null", url], capture_output=True,
                             text=True).stdout.split()
        check(out == ["503", "1", "503", "0"], "app proxy answers on one kept connection at %s (%r)" % (base, out))

    code = stop(proc, sig)
    check(code == 0, "exit status after signal %d: %r" % (sig, code))
    check(port_closed(HTTP) and port_closed(HTTPS), "ports closed")
    check(not os.path.exists(os.path.join(data_dir, "w")), "plug-in socket file removed")
    log.seek(0)
    password = re.search(r"servicePwd=([^&]*)", address).group(1)
    check_start_and_stop_lines(log.read(), password)
    log.close()


def say(sock, line):
    sock.sendall(line.encode() + b"\n")
    answer = b""
    while not answer.endswith(b"\n"):
        piece = sock.recv(64)
        if not piece:
            break
        answer += piece
    return answer.decode().strip()


def foreign_peer_answer(path):
    # A peer of another user, let through the file modes for the test, gets no answer.
    pid = os.fork()
    if pid == 0:
        try:
            os.setgid(65534)
            os.setuid(65534)
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(10)
            s.connect(path)
            s.sendall(b"shutdown\n")
            os._exit(3 if s.recv(16) else 0)
        except (BrokenPipeError, ConnectionResetError):
            os._exit(0)  # closed before it could even be asked
        except Exception as e:
            print("foreign peer:", e, flush=True)
            os._exit(2)
    return os.waitpid(pid, 0)[1] >> 8


def control_socket_run(data_dir):
    proc = start(data_dir)
    line = proc.stdout.readline()
    check(line.startswith("tabulo: start page address in "), "start page announced: %r" % line)
    path = os.path.join(data_dir, "shell")
    check(os.path.exists(path) and mode(path) == 0o600, "control socket 0600")
    if os.geteuid() == 0:
        parent = os.path.dirname(data_dir)
        for folder in (parent, data_dir):
            os.chmod(folder, 0o711)
        os.chmod(path, 0o666)
        answer = foreign_peer_answer(path)
        check(answer == 0, "a peer of another user is closed unanswered (%r)" % answer)
        os.chmod(path, 0o600)
        for folder in (parent, data_dir):
            os.chmod(folder, 0o700)
        check(proc.poll() is None, "the other user's shutdown did nothing")
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(20)
    s.connect(path)
    check(say(s, "registration-check") == "ok", "registration check taken")
    check(say(s, "dial (+49) 123-4") == "ok", "dial taken")
    check(say(s, "no such command") == "error", "an unknown command is refused")
    check(say(s, "shutdown") == "ok", "shutdown taken")
    s.close()
    try:
        code = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = None
    check(code == 0, "exit status after the control socket's shutdown: %r" % code)
    check(port_closed(HTTP) and port_closed(HTTPS), "ports closed after the control socket's shutdown")
    check(not os.path.exists(path), "control socket removed")


def stop_signals_blocked(pid):
    # SigBlk of the main thread: the program has blocked SIGINT and SIGTERM
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("SigBlk:"):
                    mask = int(line.split()[1], 16)
                    return mask & (1 << (signal.SIGTERM - 1)) and mask & (1 << (signal.SIGINT - 1))
    except OSError:
        pass
    return False


def early_signal_run(data_dir, sig, delay):
    """A signal while the program is still starting (before its event loop runs, with delay 0)
    must end it as orderly as one that comes later."""
    proc = start(data_dir)
    deadline = time.monotonic() + 20
    while not stop_signals_blocked(proc.pid) and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.001)
    time.sleep(delay)
    code = stop(proc, sig)
    check(code == 0, "exit status after signal %d %.3f s into start-up: %r" % (sig, delay, code))
    check(port_closed(HTTP) and port_closed(HTTPS), "ports closed after an early signal")
    check(not os.path.exists(os.path.join(data_dir, "w")), "plug-in socket file removed after an early signal")


def taken_port_run(data_dir, held):
    """With 10008 or 10009 taken the webserver starts again on 10010/10011 and the start page says so."""
    blocker = socket.socket()
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("0.0.0.0", held))
    blocker.listen(1)
    proc = start(data_dir, timed_stop=True)
    line = proc.stdout.readline()
    m = re.match(r"tabulo: start page address in (\S+)", line)
    check(m is not None, "start page announced with %d taken: %r" % (held, line))
    if m:
        address = open(m.group(1)).read().strip()
        check(address.startswith("http://127.0.0.1:10010/client/start.htm?") and
              address.endswith("&portsChanged=true") and "%3A10010%2Fapirelay%2Fclient" in address,
              "start page on the moved ports: %r" % address)
        r = curl("http://127.0.0.1:10010/client/1611053/start.htm")
        check(r.status == 200, "served on 10010 (%d)" % r.status)
        r = curl("https://127.0.0.1:10011/client/1611053/start.htm", "-k")
        check(r.status == 200, "served on 10011 (%d)" % r.status)
        other = HTTPS if held == HTTP else HTTP
        check(port_closed(other), "the first webserver's %d is closed again" % other)
    # The program bounds its own shutdown at 2 s; the process's teardown after it is the machine's, which a
    # loaded machine stretches.
    code = stop(proc, signal.SIGTERM, within=10)
    blocker.close()
    check(code == 0, "exit status after SIGTERM on the moved ports: %r" % code)
    check(port_closed(10010) and port_closed(10011), "moved ports closed")


def unused_signals_run(data_dir):
    """SIGUSR2 and SIGALRM mean nothing to the program: they leave it running, and SIGTERM after them
    still stops it in order."""
    proc = start(data_dir)
    line = proc.stdout.readline()
    check(line.startswith("tabulo: start page address in "), "started: %r" % line)
    proc.send_signal(signal.SIGUSR2)
    proc.send_signal(signal.SIGALRM)
    code = stop(proc, signal.SIGTERM)
    check(code == 0, "exit status after SIGUSR2, SIGALRM and SIGTERM: %r" % code)
    check(port_closed(HTTP) and port_closed(HTTPS), "ports closed after the unused signals")


def main():
    with tempfile.TemporaryDirectory() as root:
        data = os.path.join(root, "data")
        serving_run(data, signal.SIGTERM)
        # A second start keeps this year's certificate and stops on SIGINT as well.
        cert = [n for n in os.listdir(data) if n.startswith("cert")]
        before = open(os.path.join(data, cert[0])).read() if cert else None
        serving_run(data, signal.SIGINT)
        if cert:
            check(open(os.path.join(data, cert[0])).read() == before, "the certificate is kept across starts")
        taken_port_run(os.path.join(root, "other"), HTTP)
        taken_port_run(os.path.join(root, "other"), HTTPS)
        unused_signals_run(data)
        control_socket_run(data)
        # A fresh data folder makes start-up long (the certificate is created), a known one short.
        for n, (sig, delay) in enumerate([(signal.SIGTERM, 0), (signal.SIGINT, 0), (signal.SIGTERM, 0.01),
                                          (signal.SIGTERM, 0.05), (signal.SIGINT, 0.2)]):
            early_signal_run(os.path.join(root, "early%d" % (n % 2)), sig, delay)
    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
