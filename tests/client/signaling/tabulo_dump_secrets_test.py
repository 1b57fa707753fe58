#!/usr/bin/python3
"""Every log flag a user can set ("logFlags" of config.json) switched on: the running program tabulo
traces the socket and websocket data of a "SetClient" as hex dumps, and the PBX password in it is
masked there as in the trace lines of the messages. The dumps are read back into bytes, so a
password split between two rows of a dump is found as well.

tabulo_dump_secrets_test.py <tabulo> <testpbx.py>. Exit status 0 when every check held."""
import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from running_tabulo import RunningTabulo, connect_pbx, signaling_login  # noqa: E402
from test_pbx import Lines  # noqa: E402

TABULO, TESTPBX = sys.argv[1], sys.argv[2]
SERVICE_PASSWORD = "service-password-for-the-dump-test"
PBX_PASSWORD = "pbx-Secret-In-The-Dump-0042"
failures = []

# "      0000ABCD - 7B 22 6D 74  22 3A ..  ascii": a row of a hex dump
ROW = re.compile(r" {6}[0-9A-F]{8} -((?: (?:[0-9A-F]{2}|  ))(?: (?:[0-9A-F]{2}|  )| (?=[ 0-9A-F]))*)")


def check(cond, text):
    if not cond:
        failures.append(text)
    print(("ok: " if cond else "FAIL: ") + text, flush=True)


def dumps(trace):
    """The bytes of the hex dumps in the trace, each dump's rows joined, the dumps apart."""
    out, current = [], bytearray()
    for line in trace.splitlines():
        m = ROW.search(line)
        if not m:
            if current:
                out.append(bytes(current))
                current = bytearray()
            continue
        current += bytes(int(h, 16) for h in re.findall(r"[0-9A-F]{2}", m.group(1)))
    if current:
        out.append(bytes(current))
    return out


async def set_client(http, pbx_port):
    ws = await signaling_login(http, SERVICE_PASSWORD)
    try:
        up = await connect_pbx(ws, pbx_port, PBX_PASSWORD, "demo", "example.test")
        check(up.get("mt") == "ClientUp", "the PBX connection is up: %s" % up)
    finally:
        await ws.close()


def main():
    pbx = subprocess.Popen(["/usr/bin/python3", TESTPBX, "--password", PBX_PASSWORD], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pbx_lines = Lines(pbx.stdout)
    listen = pbx_lines.wait_for("LISTEN ")
    check(listen is not None, "the test PBX listens")
    pbx_port = int(listen.split()[1])
    with tempfile.TemporaryDirectory() as root:
        data = os.path.join(root, "data")
        os.mkdir(data, 0o700)
        with open(os.path.join(data, "config.json"), "w") as f:
            f.write('{"logFlags":{"value":"0xffffffffffffffff"}}')
        trace_path = os.path.join(root, "trace")
        program = RunningTabulo(TABULO, data, SERVICE_PASSWORD, stderr=trace_path)
        try:
            check(program.serving(), "tabulo serves")
            asyncio.run(set_client(program.http, pbx_port))
            check(pbx_lines.wait_for("LOGIN ") == "LOGIN 1 ok", "the PBX saw the client's login")
        finally:
            status = program.stop()
        check(status == 0, "tabulo ends with 0 on SIGTERM (got %s)" % status)
        with open(trace_path, "rb") as f:
            trace = f.read().decode("latin-1")
    pbx.stdin.close()
    pbx.wait(timeout=10)

    blobs = dumps(trace)
    carrying = [b for b in blobs if b'"SetClient"' in b]
    check(len(carrying) > 0, "the SetClient message is in the hex dumps (%d dumps)" % len(blobs))
    masked = b'"pwd": "' + b"*" * len(PBX_PASSWORD) + b'"'
    check(all(masked in b for b in carrying), "its password is masked in every dump that carries it")
    secret = PBX_PASSWORD.encode()
    check(not any(secret in b for b in blobs), "the PBX password is in no hex dump")
    check(PBX_PASSWORD not in trace, "nor anywhere else in the trace")
    check(SERVICE_PASSWORD not in trace, "nor the service password")
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
