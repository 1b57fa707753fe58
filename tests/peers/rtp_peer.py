#!/usr/bin/python3
"""A scripted RTP and RTCP peer, written from RFC 3550 and RFC 4733 with struct and nothing of ours.

  rtp_peer.py --to ADDRESS

It reads one command a line on standard input and answers each with its result lines and "DONE":
  open ADDRESS PORT                 bind a UDP socket (port 0: any); prints "OPEN <index> <port>"
  rtp S PORT SEQ TS SSRC PT MARKER [HEX]
                                    one RTP packet from socket S to ADDRESS:PORT
  event S PORT SEQ TS SSRC PT CODE END DURATION
                                    one RFC 4733 telephone event (END 1 sets the E bit)
  sr S                              waits (10 s at most) for the next sender report on socket S (what
                                    waited there before is passed over); prints
                                    "SR <ssrc> <lsr> <cname>" (lsr: the middle 32 bits of its NTP time)
  rr S PORT SSRC LSR DLSR LOST JITTER
                                    a receiver report with one block to ADDRESS:PORT
  raw S PORT HEX                    one datagram of the given bytes
  ice PASSWORD                      from now on, between commands, answers every STUN Binding
                                    request on its sockets as an ICE-lite agent with this password
                                    (RFC 5389 success response); other datagrams met then are dropped
  quit
"""

import argparse
import hashlib
import hmac
import select
import socket
import struct
import sys
import time
import zlib

MAGIC = b"\x21\x12\xa4\x42"


def stun_answer(data, addr, password):
    """A success response to a Binding request: XOR-MAPPED-ADDRESS of its source, MESSAGE-INTEGRITY
    keyed with the password, FINGERPRINT; None for anything else."""
    if len(data) < 20 or data[0:2] != b"\x00\x01" or data[4:8] != MAGIC:
        return None
    tid = data[8:20]
    xip = bytes(a ^ b for a, b in zip(socket.inet_aton(addr[0]), MAGIC))
    attrs = struct.pack("!HHBBH", 0x0020, 8, 0, 1, addr[1] ^ 0x2112) + xip

    def header(length):
        return struct.pack("!HH", 0x0101, length) + MAGIC + tid

    mac = hmac.new(password, header(len(attrs) + 24) + attrs, hashlib.sha1).digest()
    attrs += struct.pack("!HH", 0x0008, 20) + mac
    crc = (zlib.crc32(header(len(attrs) + 8) + attrs) ^ 0x5354554E) & 0xFFFFFFFF
    attrs += struct.pack("!HHI", 0x8028, 4, crc)
    return header(len(attrs)) + attrs


def rtcp_packets(data):
    """The packets of a compound RTCP datagram: (type, count, body) while they fit."""
    at = 0
    while len(data) - at >= 4:
        first, kind, words = struct.unpack("!BBH", data[at:at + 4])
        size = (words + 1) * 4
        if size > len(data) - at:
            return
        yield kind, first & 0x1F, data[at:at + size]
        at += size


def sender_report(data):
    ssrc = lsr = None
    cname = ""
    for kind, count, body in rtcp_packets(data):
        if kind == 200 and len(body) >= 28:
            ssrc = struct.unpack("!I", body[4:8])[0]
            lsr = struct.unpack("!I", body[10:14])[0]
        elif kind == 202 and len(body) >= 8:
            at = 8
            while at + 2 <= len(body) and body[at] != 0:
                item, length = body[at], body[at + 1]
                if item == 1:
                    cname = body[at + 2:at + 2 + length].decode("ascii", "replace")
                at += 2 + length
    return (ssrc, lsr, cname) if ssrc is not None else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--to", required=True)
    args = parser.parse_args()
    sockets = []
    password = None

    def out(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    while True:
        waiting = [sys.stdin] + (sockets if password else [])
        ready, _, _ = select.select(waiting, [], [])
        for s in ready:
            if s is not sys.stdin:
                data, addr = s.recvfrom(65536)
                answer = stun_answer(data, addr, password)
                if answer:
                    s.sendto(answer, addr)
        if sys.stdin not in ready:
            continue
        line = sys.stdin.readline()
        if not line:
            break
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        if cmd == "quit":
            break
        if cmd == "open":
            s = socket.socket(socket.AF_INET6 if ":" in words[1] else socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((words[1], int(words[2])))
            sockets.append(s)
            out("OPEN %d %d" % (len(sockets) - 1, s.getsockname()[1]))
        elif cmd == "rtp":
            s, port, seq, ts, ssrc, pt, marker = (int(w) for w in words[1:8])
            payload = bytes.fromhex(words[8]) if len(words) > 8 else b"\xd5" * 160
            head = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts, ssrc)
            sockets[s].sendto(head + payload, (args.to, port))
        elif cmd == "event":
            s, port, seq, ts, ssrc, pt, code, end, duration = (int(w) for w in words[1:10])
            head = struct.pack("!BBHII", 0x80, pt, seq & 0xFFFF, ts, ssrc)
            sockets[s].sendto(head + struct.pack("!BBH", code, 0x80 if end else 0, duration), (args.to, port))
        elif cmd == "sr":
            s = sockets[int(words[1])]
            while select.select([s], [], [], 0)[0]:
                s.recv(65536)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                ready, _, _ = select.select([s], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    break
                report = sender_report(s.recv(65536))
                if report:
                    out("SR %d %d %s" % report)
                    break
        elif cmd == "ice":
            password = words[1].encode()
        elif cmd == "raw":
            sockets[int(words[1])].sendto(bytes.fromhex(words[3]), (args.to, int(words[2])))
        elif cmd == "rr":
            s, port, ssrc, lsr, dlsr, lost, jitter = (int(w) for w in words[1:8])
            block = struct.pack("!IIIIII", 0, lost & 0xFFFFFF, 0, jitter, lsr, dlsr)
            sockets[s].sendto(struct.pack("!BBHI", 0x81, 201, 7, ssrc) + block, (args.to, port))
        out("DONE")


if __name__ == "__main__":
    main()
