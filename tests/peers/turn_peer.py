#!/usr/bin/python3
"""A scripted TURN server for answers a real server gives only by chance, written from RFC 5389 and
RFC 5766 with struct and nothing of ours.

  turn_peer.py --listen ADDRESS --port PORT --mode MODE

It answers every Allocate request it receives, each copy on its own: without MESSAGE-INTEGRITY with
401 (realm "test.realm", nonce "nonce-0"); with it, by mode:
  stale-once    438 with a new nonce to the first transaction that carries credentials, success to
                every later one
  stale-always  438 with a new nonce every time
It prints "READY" once it listens.
"""

import argparse
import socket
import struct
import sys

COOKIE = 0x2112A442


def attribute(kind, value):
    return struct.pack("!HH", kind, len(value)) + value + b"\0" * ((4 - len(value) % 4) % 4)


def xor_address(kind, address, port, tid):
    raw = socket.inet_aton(address)
    key = struct.pack("!I", COOKIE)
    return attribute(kind, struct.pack("!BBH", 0, 1, port ^ (COOKIE >> 16)) + bytes(a ^ b for a, b in zip(raw, key)))


def message(kind, tid, attributes):
    body = b"".join(attributes)
    return struct.pack("!HH", kind, len(body)) + tid + body


def error(tid, code, reason, nonce):
    value = struct.pack("!HBB", 0, code // 100, code % 100) + reason
    return message(0x0113, tid, [attribute(0x0009, value), attribute(0x0014, b"test.realm"),
                                 attribute(0x0015, nonce)])


def has_integrity(data):
    at = 20
    while at + 4 <= len(data):
        kind, length = struct.unpack("!HH", data[at:at + 4])
        if kind == 0x0008:
            return True
        at += 4 + length + (4 - length % 4) % 4
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", choices=["stale-once", "stale-always"], required=True)
    args = parser.parse_args()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((args.listen, args.port))
    print("READY", flush=True)
    stale_tid = None
    nonces = 0
    while True:
        data, source = s.recvfrom(2048)
        if len(data) < 20 or struct.unpack("!H", data[:2])[0] != 0x0003:
            continue
        tid = data[4:20]
        if not has_integrity(data):
            answer = error(tid, 401, b"Unauthorized", b"nonce-0")
        elif args.mode == "stale-always" or stale_tid in (None, tid):
            stale_tid = tid
            nonces += 1
            answer = error(tid, 438, b"Stale Nonce", b"nonce-%d" % nonces)
        else:
            answer = message(0x0103, tid, [xor_address(0x0016, args.listen, 49152, tid),
                                           xor_address(0x0020, source[0], source[1], tid),
                                           attribute(0x000D, struct.pack("!I", 600))])
        s.sendto(answer, source)


if __name__ == "__main__":
    sys.exit(main())
