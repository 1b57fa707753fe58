#!/usr/bin/python3
"""A scripted TURN server for answers a real server gives only by chance, written from RFC 5389 and
RFC 5766 with struct and nothing of ours.

  turn_peer.py --listen ADDRESS --port PORT --mode MODE

It answers every Allocate request it receives, each copy on its own: without MESSAGE-INTEGRITY with
401 (realm "test.realm", nonce "nonce-0"); with it, by mode:
  stale-once    438 with a new nonce to the first transaction that carries credentials, success to
                every later one
  stale-always  438 with a new nonce every time
The held-* modes grant one allocation, relay ChannelData of bound channels to their peers and answer
Refresh with success; they differ in the order of their answers to the first authenticated Allocates
and the ChannelBinds beside them, as a server that authenticates in threads of its own may give:
  held-refused        the Allocates wait; a ChannelBind before the allocation exists gets 400, then
                      the allocation is made and its success sent twice; every later copy of a
                      ChannelBind seen before that still gets 400 (a late answer)
  held-bound-first    the allocation is made at once but its success waits until a ChannelBind has
                      been answered with success, then goes out twice
  held-allocated-first  the success goes out at once, twice, before any ChannelBind is answered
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


def find(data, wanted):
    at = 20
    while at + 4 <= len(data):
        kind, length = struct.unpack("!HH", data[at:at + 4])
        if kind == wanted:
            return data[at + 4:at + 4 + length]
        at += 4 + length + (4 - length % 4) % 4
    return None


def peer_of(data):
    value = find(data, 0x0012)
    port = struct.unpack("!H", value[2:4])[0] ^ (COOKIE >> 16)
    raw = bytes(a ^ b for a, b in zip(value[4:8], struct.pack("!I", COOKIE)))
    return socket.inet_ntoa(raw), port


class HeldServer:
    """One allocation, answered in the order its mode gives."""

    def __init__(self, s, mode, listen):
        self.s, self.mode, self.listen = s, mode, listen
        self.relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.relay.bind((listen, 0))
        self.allocated = False
        self.answered_bind = False
        self.waiting = []       # Allocates not answered yet: (tid, source)
        self.early_binds = set()  # ChannelBind transactions seen before the allocation
        self.channels = {}

    def success(self, tid, source):
        return message(0x0103, tid, [xor_address(0x0016, self.listen, self.relay.getsockname()[1], tid),
                                     xor_address(0x0020, source[0], source[1], tid),
                                     attribute(0x000D, struct.pack("!I", 600))])

    def flush(self):
        for tid, source in self.waiting:
            for _ in range(2):
                self.s.sendto(self.success(tid, source), source)
        self.waiting = []

    def allocate(self, tid, source):
        if self.mode == "held-refused" and not self.allocated:
            self.waiting.append((tid, source))
        elif self.mode == "held-bound-first" and not self.answered_bind:
            self.allocated = True
            self.waiting.append((tid, source))
        else:
            self.allocated = True
            for _ in range(2 if self.mode == "held-allocated-first" else 1):
                self.s.sendto(self.success(tid, source), source)

    def channel_bind(self, data, tid, source):
        channel = struct.unpack("!H", find(data, 0x000C)[:2])[0]
        if not self.allocated or tid in self.early_binds:
            self.early_binds.add(tid)
            value = struct.pack("!HBB", 0, 4, 0) + b"Bad Request"
            self.s.sendto(message(0x0119, tid, [attribute(0x0009, value)]), source)
            if self.mode == "held-refused" and not self.allocated:
                self.allocated = True
                self.flush()
            return
        self.channels[channel] = peer_of(data)
        self.s.sendto(message(0x0109, tid, []), source)
        self.answered_bind = True
        self.flush()

    def receive(self, data, source):
        if 0x40 <= data[0] <= 0x7F and len(data) >= 4:
            channel, length = struct.unpack("!HH", data[:4])
            if channel in self.channels:
                self.relay.sendto(data[4:4 + length], self.channels[channel])
            return
        if len(data) < 20:
            return
        kind, tid = struct.unpack("!H", data[:2])[0], data[4:20]
        if kind == 0x0003 and not has_integrity(data):
            self.s.sendto(error(tid, 401, b"Unauthorized", b"nonce-0"), source)
        elif kind == 0x0003:
            self.allocate(tid, source)
        elif kind == 0x0009:
            self.channel_bind(data, tid, source)
        elif kind == 0x0004:
            self.s.sendto(message(0x0104, tid, [attribute(0x000D, struct.pack("!I", 600))]), source)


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
    parser.add_argument("--mode", required=True,
                        choices=["stale-once", "stale-always", "held-refused", "held-bound-first",
                                 "held-allocated-first"])
    args = parser.parse_args()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((args.listen, args.port))
    print("READY", flush=True)
    if args.mode.startswith("held-"):
        server = HeldServer(s, args.mode, args.listen)
        while True:
            data, source = s.recvfrom(2048)
            server.receive(data, source)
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
