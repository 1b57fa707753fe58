#!/usr/bin/python3
"""A flood of VSF connections, as a hostile local peer opens them: --count connections to
127.0.0.1:<port>, each then waited on (at most --wait seconds) for what the bridge does first.

Standard output, one JSON object per line: {"ready": true} at the start, then, after each line "go" on
standard input, {"greeted": n, "refused": n, "failed": n, "silent": n} (greeted: the bridge wrote to it;
refused: closed or reset unanswered; failed: no connection; silent: nothing within the wait). The
connections stay open until the line "close" (or the end of standard input) closes them all, answered
with {"closed": n}.
"""

import argparse
import json
import select
import socket
import sys
import time


def out(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def flood(port, count, wait):
    opened, failed = [], 0
    for _ in range(count):
        try:
            opened.append(socket.create_connection(("127.0.0.1", port), timeout=10))
        except OSError:
            failed += 1
    tally = {"greeted": 0, "refused": 0, "failed": failed, "silent": 0}
    pending = list(opened)
    deadline = time.monotonic() + wait
    while pending:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select(pending, [], [], left)
        for sock in ready:
            pending.remove(sock)
            try:
                data = sock.recv(1, socket.MSG_PEEK)
            except OSError:
                data = b""
            tally["greeted" if data else "refused"] += 1
    tally["silent"] = len(pending)
    return opened, tally


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--wait", type=float, default=30)
    args = parser.parse_args()
    held = []
    out({"ready": True})
    for line in sys.stdin:
        command = line.strip()
        if command == "go":
            opened, tally = flood(args.port, args.count, args.wait)
            held.extend(opened)
            out(tally)
        elif command == "close":
            break
    for sock in held:
        sock.close()
    out({"closed": len(held)})


if __name__ == "__main__":
    main()
