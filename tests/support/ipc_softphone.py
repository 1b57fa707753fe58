#!/usr/bin/python3
"""A softphone's IPC client on the service's shared-memory channel, for the tests.

Maps the segment /dev/shm/KOLTSDKSharedMemIPC (106744 bytes: 100 slots of 1064 bytes, the server
heartbeat, the lock stamp, the recovery flag and 10 client entries of 32 bytes), takes the named
semaphore /KOLTSDKSharedMemIPCMutex only by try-wait (reopened by name on every attempt), claims the
first free client entry, refreshes its heartbeat every second and exchanges records with the server.
Payloads after the handshake are AES-256-CBC (PKCS#7, zero IV) with the key from its id (twice) or, for
version 1, from the fallback material, XOR the mask; the key file holds the mask and then the fallback.

Commands, one JSON object a line on stdin ("cmd" and its fields):
  handshake {text}            send a handshake text in the clear
  send {json | text}          encrypt and send an object (as JSON text) or a text
  raw {text | hex}            send a payload in the clear
  record {receiver, length, hex, count}   write count records with any length field
                              (receiver "server" or 32 hex digits)
  hold / release              take the lock and keep it / give it back
  stop_heartbeat              no more heartbeats
  leave                       send "Connection Disconnected", then end
Events, one JSON object a line on stdout ("event" and its fields): ready, written, message, held,
released, heartbeat_stopped, left, error.
"""

import argparse
import ctypes
import json
import mmap
import os
import select
import struct
import sys
import time

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SEGMENT = "/dev/shm/KOLTSDKSharedMemIPC"
SEMAPHORE = b"/KOLTSDKSharedMemIPCMutex"
SERVER = b"KOLT-SDK-IPC-SRV"
SLOT_SIZE = 1064
SLOTS = 100
HEARTBEAT_AT = 106400
LOCK_STAMP_AT = 106408
CLIENTS_AT = 106424
CLIENT_SIZE = 32
CLIENTS = 10
SEGMENT_SIZE = 106744
DISCONNECTED = b"Connection Disconnected"

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.sem_open.restype = ctypes.c_void_p
libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
libc.sem_trywait.argtypes = [ctypes.c_void_p]
libc.sem_post.argtypes = [ctypes.c_void_p]
libc.sem_close.argtypes = [ctypes.c_void_p]


def now_ms():
    return time.monotonic_ns() // 1000000


def emit(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


class Lock:
    def __init__(self):
        self.handle = None

    def try_take(self):
        if self.handle is not None:
            return True
        handle = libc.sem_open(SEMAPHORE, 0)
        if not handle or handle == ctypes.c_void_p(-1).value:
            return False
        if libc.sem_trywait(handle) != 0:
            libc.sem_close(handle)
            return False
        self.handle = handle
        return True

    def release(self):
        if self.handle is not None:
            libc.sem_post(self.handle)
            libc.sem_close(self.handle)
            self.handle = None


class Peer:
    def __init__(self, args):
        self.id = bytes.fromhex(args.id)
        self.claim = not args.no_claim
        with open(args.key_file, "rb") as f:
            material = f.read()
        self.mask, self.fallback = material[:32], material[32:64]
        self.key = None
        self.memory = self.map_segment(args.wait)
        self.lock = Lock()
        self.entry = None
        self.heartbeat = True
        self.last_beat = None
        self.holding = False
        self.pending = []  # (record bytes, tag)
        self.leaving = False

    @staticmethod
    def map_segment(wait_seconds):
        deadline = time.monotonic() + wait_seconds
        while True:
            try:
                fd = os.open(SEGMENT, os.O_RDWR)
                break
            except FileNotFoundError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        try:
            return mmap.mmap(fd, SEGMENT_SIZE)
        finally:
            os.close(fd)

    # Cipher.
    def make_key(self, answer):
        material = self.fallback if answer == b"Connection Established V1.0" else self.id + self.id
        self.key = bytes(a ^ b for a, b in zip(material, self.mask))

    def encrypt(self, plain):
        padder = padding.PKCS7(128).padder()
        data = padder.update(plain) + padder.finalize()
        encryptor = Cipher(algorithms.AES(self.key), modes.CBC(bytes(16))).encryptor()
        return encryptor.update(data) + encryptor.finalize()

    def decrypt(self, data):
        decryptor = Cipher(algorithms.AES(self.key), modes.CBC(bytes(16))).decryptor()
        padded = decryptor.update(data) + decryptor.finalize()
        unpadder = padding.PKCS7(128).unpadder()
        return unpadder.update(padded) + unpadder.finalize()

    # Records.
    def record(self, payload, receiver=SERVER, length=None):
        length = len(payload) if length is None else length
        body = payload[:1024].ljust(1024, b"\0")
        return struct.pack("<i16s16sI", 1, self.id, receiver, length) + body

    def queue(self, payload, tag, **kwargs):
        self.pending.append((self.record(payload, **kwargs), tag))

    def command(self, line):
        order = json.loads(line)
        cmd = order.get("cmd")
        if cmd == "handshake":
            self.queue(order["text"].encode(), cmd)
        elif cmd == "send":
            if self.key is None:
                emit(event="error", text="no cipher yet")
                return
            text = json.dumps(order["json"]) if "json" in order else order["text"]
            self.queue(self.encrypt(text.encode()), cmd)
        elif cmd == "raw":
            payload = bytes.fromhex(order["hex"]) if "hex" in order else order["text"].encode()
            self.queue(payload, cmd)
        elif cmd == "record":
            receiver = order.get("receiver", "server")
            receiver = SERVER if receiver == "server" else bytes.fromhex(receiver)
            payload = bytes.fromhex(order.get("hex", ""))
            for _ in range(order.get("count", 1)):
                self.queue(payload, cmd, receiver=receiver, length=order["length"])
        elif cmd == "hold":
            while not self.lock.try_take():
                time.sleep(0.005)
            stamp = now_ms()
            struct.pack_into("<q", self.memory, LOCK_STAMP_AT, stamp)
            self.holding = True
            emit(event="held", stamp=stamp)
        elif cmd == "release":
            self.holding = False
            self.lock.release()
            emit(event="released")
        elif cmd == "stop_heartbeat":
            self.heartbeat = False
            emit(event="heartbeat_stopped", stamp=self.last_beat)
        elif cmd == "leave":
            self.queue(DISCONNECTED, cmd)
            self.leaving = True
        else:
            emit(event="error", text="unknown command " + str(cmd))

    # One turn under the lock.
    def turn(self):
        if self.holding or not self.lock.try_take():
            return
        try:
            struct.pack_into("<q", self.memory, LOCK_STAMP_AT, now_ms())
            if self.claim and self.entry is None:
                self.claim_entry()
            if self.entry is not None and self.heartbeat and (self.last_beat is None or now_ms() - self.last_beat >= 1000):
                self.last_beat = now_ms()
                struct.pack_into("<q", self.memory, CLIENTS_AT + self.entry * CLIENT_SIZE + 24, self.last_beat)
            self.write_pending()
            self.read_mine()
        finally:
            self.lock.release()

    def claim_entry(self):
        for i in range(CLIENTS):
            at = CLIENTS_AT + i * CLIENT_SIZE
            if self.memory[at] == 0:
                self.last_beat = now_ms()
                struct.pack_into("<B16s7xq", self.memory, at, 1, self.id, self.last_beat)
                self.entry = i
                emit(event="ready", entry=i, stamp=self.last_beat)
                return
        emit(event="error", text="client table full")

    def write_pending(self):
        while self.pending:
            free = next((i for i in range(SLOTS) if struct.unpack_from("<i", self.memory, i * SLOT_SIZE)[0] == 0), None)
            if free is None:
                return
            record, tag = self.pending.pop(0)
            self.memory[free * SLOT_SIZE:(free + 1) * SLOT_SIZE] = record
            emit(event="written", what=tag, slot=free)
            if tag == "leave":
                emit(event="left")
                sys.exit(0)

    def read_mine(self):
        for i in range(SLOTS):
            at = i * SLOT_SIZE
            state, sender, receiver, length = struct.unpack_from("<i16s16sI", self.memory, at)
            if state == 0 or receiver != self.id:
                continue
            payload = bytes(self.memory[at + 40:at + 40 + min(length, 1024)])
            struct.pack_into("<i", self.memory, at, 0)
            self.received(sender, payload)

    def received(self, sender, payload):
        fields = {"sender": sender.hex(), "length": len(payload), "hex": payload.hex(), "plain": None, "json": None}
        if payload.startswith(b"Connection Established"):
            self.make_key(payload)
            fields["plain"] = payload.decode()
        elif payload == DISCONNECTED:
            fields["plain"] = payload.decode()
        elif self.key is None:
            fields["plain"] = payload.decode("utf-8", "replace")
        else:
            try:
                plain = self.decrypt(payload).decode()
                fields["plain"] = plain
                fields["json"] = json.loads(plain)
            except ValueError:
                pass
        emit(event="message", **fields)

    def run(self, poll):
        if not self.claim:
            emit(event="ready", entry=None, stamp=None)
        buffered = b""
        while True:
            readable, _, _ = select.select([sys.stdin.buffer], [], [], poll)
            if readable:
                chunk = os.read(sys.stdin.fileno(), 65536)
                if not chunk:
                    return
                buffered += chunk
                while b"\n" in buffered:
                    line, buffered = buffered.split(b"\n", 1)
                    if line.strip():
                        self.command(line)
            self.turn()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--id", required=True, help="32 hex digits")
    parser.add_argument("--key-file", required=True)
    parser.add_argument("--no-claim", action="store_true", help="never take a client entry")
    parser.add_argument("--poll-ms", type=int, default=20)
    parser.add_argument("--wait", type=float, default=10.0, help="seconds to wait for the segment")
    args = parser.parse_args()
    Peer(args).run(args.poll_ms / 1000.0)


if __name__ == "__main__":
    main()
