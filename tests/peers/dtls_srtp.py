"""DTLS-SRTP for a test media peer, written from RFC 5764, RFC 5763, RFC 8122 and RFC 3711 and nothing
of ours: the handshake is an openssl process (s_client or s_server with "-use_srtp" and the RFC 5705
key export) whose datagrams the peer relays between its media socket and the process; the far end's
certificate, as the process prints it, must match the fingerprint the far end signalled before the
keys are used; and SRTP (AES_CM_128_HMAC_SHA1_80) is done here with python3-cryptography."""

import asyncio
import hashlib
import hmac
import os
import re
import socket
import struct
import subprocess

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PROFILE = "SRTP_AES128_CM_SHA1_80"
TAG = 10


def make_certificate(folder):
    """A self-signed certificate and key in the folder: (certificate file, key file, the SHA-256
    fingerprint as signalled, "sha-256 AB:CD:...")."""
    cert, key = os.path.join(folder, "dtls.pem"), os.path.join(folder, "dtls.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=test-pbx-media", "-keyout", key, "-out", cert],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(cert, "rb") as f:
        der = x509.load_pem_x509_certificate(f.read()).public_bytes(serialization.Encoding.DER)
    digest = hashlib.sha256(der).hexdigest().upper()
    return cert, key, "sha-256 " + ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


# The hash functions of RFC 8122 a fingerprint may name that are taken, most preferred first: MD2,
# MD5 and names of no known function prove nothing and are passed over.
FINGERPRINT_HASHES = [("sha-512", "sha512"), ("sha-384", "sha384"), ("sha-256", "sha256"), ("sha-224", "sha224"),
                      ("sha-1", "sha1")]


def parse_fingerprint(text):
    """(hash function name, digest) of one signalled fingerprint, None when it is malformed: RFC 8122's
    "sha-256 AB:CD:..." (upper- or lower-case), or the bare form of the signaling's ICE part, the
    SHA-256 digest as 64 hexadecimal digits without separators."""
    parts = text.split() if isinstance(text, str) else []
    if len(parts) == 1 and re.fullmatch(r"[0-9A-Fa-f]{64}", parts[0]):
        return "sha-256", bytes.fromhex(parts[0])
    if len(parts) != 2 or not re.fullmatch(r"[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2})*", parts[1]):
        return None
    return parts[0].lower(), bytes.fromhex(parts[1].replace(":", ""))


def fingerprint_fault(signalled, der):
    """Why the far end's certificate (DER; None: it sent none) does not prove the far end is the one
    that signalled the fingerprint (a text, or a list of them); None when it does. By RFC 8122
    section 5 the fingerprints of the most preferred hash function offered count, and the
    certificate must match one of them."""
    if der is None:
        return "no certificate from the far end"
    texts = signalled if isinstance(signalled, list) else [signalled]
    offered = [f for f in map(parse_fingerprint, texts) if f is not None]
    for name, function in FINGERPRINT_HASHES:
        digests = [digest for hash_name, digest in offered if hash_name == name]
        if digests:
            ours = hashlib.new(function, der).digest()
            if any(hmac.compare_digest(ours, digest) for digest in digests):
                return None
            return "the certificate does not match the %s fingerprint signalled" % name
    return "no fingerprint of a usable hash function signalled: %r" % (signalled,)


def _keystream(key, iv, length):
    encryptor = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
    return encryptor.update(bytes(length)) + encryptor.finalize()


def _derive(master_key, master_salt, label, length):
    """RFC 3711 4.3.1 with key derivation rate 0: x = (label << 48) XOR salt, then AES-CM."""
    x = bytearray(master_salt)
    x[7] ^= label
    return _keystream(master_key, bytes(x) + b"\x00\x00", length)


class SrtpStream:
    """One direction of SRTP with its master key and salt: the session keys, the rollover counter;
    and of SRTCP (RFC 3711 3.4), whose keys come from the same master key."""

    def __init__(self, master_key, master_salt):
        self.key = _derive(master_key, master_salt, 0, 16)
        self.auth = _derive(master_key, master_salt, 1, 20)
        self.salt = _derive(master_key, master_salt, 2, 14)
        self.rtcp_key = _derive(master_key, master_salt, 3, 16)
        self.rtcp_auth = _derive(master_key, master_salt, 4, 20)
        self.rtcp_salt = _derive(master_key, master_salt, 5, 14)
        self.roc = 0
        self.last = None  # the highest sequence number seen
        self.rtcp_seen = set()  # SRTCP indices taken: a replay is refused

    def _iv(self, ssrc, index, salt=None):
        iv = bytearray((salt or self.salt) + b"\x00\x00")
        for i, b in enumerate(struct.pack("!I", ssrc)):
            iv[4 + i] ^= b
        for i, b in enumerate(struct.pack("!Q", index)[2:]):  # the 48-bit index, shifted by 16
            iv[8 + i] ^= b
        return bytes(iv)

    @staticmethod
    def _header_length(packet):
        length = 12 + 4 * (packet[0] & 0x0F)
        if packet[0] & 0x10 and len(packet) >= length + 4:
            length += 4 + 4 * struct.unpack("!H", packet[length + 2:length + 4])[0]
        return length

    def protect(self, packet):
        seq, ssrc = struct.unpack("!H", packet[2:4])[0], struct.unpack("!I", packet[8:12])[0]
        if self.last is not None and seq < self.last and self.last - seq > 0x8000:
            self.roc = (self.roc + 1) & 0xFFFFFFFF
        self.last = seq
        head = self._header_length(packet)
        body = packet[head:]
        stream = _keystream(self.key, self._iv(ssrc, self.roc << 16 | seq), len(body))
        out = packet[:head] + bytes(a ^ b for a, b in zip(body, stream))
        tag = hmac.new(self.auth, out + struct.pack("!I", self.roc), hashlib.sha1).digest()[:TAG]
        return out + tag

    def unprotect(self, packet):
        """The plain packet, or None when its tag does not verify."""
        if len(packet) < 12 + TAG:
            return None
        seq, ssrc = struct.unpack("!H", packet[2:4])[0], struct.unpack("!I", packet[8:12])[0]
        roc = self.roc
        if self.last is not None:
            if self.last > 0xC000 and seq < 0x4000:
                roc = (roc + 1) & 0xFFFFFFFF
            elif self.last < 0x4000 and seq > 0xC000 and roc:
                roc -= 1
        body, tag = packet[:-TAG], packet[-TAG:]
        if not hmac.compare_digest(hmac.new(self.auth, body + struct.pack("!I", roc), hashlib.sha1).digest()[:TAG],
                                   tag):
            return None
        if self.last is None or roc > self.roc or (roc == self.roc and seq > self.last):
            self.roc, self.last = roc, seq
        head = self._header_length(body)
        stream = _keystream(self.key, self._iv(ssrc, roc << 16 | seq), len(body) - head)
        return body[:head] + bytes(a ^ b for a, b in zip(body[head:], stream))


    def unprotect_rtcp(self, packet):
        """The plain compound RTCP of an SRTCP packet (RFC 3711 3.4: the E flag and the 31-bit index
        after the RTCP, then the tag over both), None when its tag does not verify or its index was
        taken before."""
        if len(packet) < 8 + 4 + TAG:
            return None
        body, tag = packet[:-TAG], packet[-TAG:]
        if not hmac.compare_digest(hmac.new(self.rtcp_auth, body, hashlib.sha1).digest()[:TAG], tag):
            return None
        word = struct.unpack("!I", body[-4:])[0]
        index = word & 0x7FFFFFFF
        if index in self.rtcp_seen:
            return None
        self.rtcp_seen.add(index)
        rtcp = body[:-4]
        if not word >> 31:
            return rtcp
        ssrc = struct.unpack("!I", rtcp[4:8])[0]
        stream = _keystream(self.rtcp_key, self._iv(ssrc, index, self.rtcp_salt), len(rtcp) - 8)
        return rtcp[:8] + bytes(a ^ b for a, b in zip(rtcp[8:], stream))


class DtlsLink(asyncio.DatagramProtocol):
    """The handshake of one component through an openssl process on the peer's own address. The
    far end's DTLS datagrams go in through feed(); the process's go out through send(datagram).
    Once the keys are exported and the far end's certificate matches expected (what it signalled,
    see fingerprint_fault), keyed(send stream, receive stream) is called; else failed(why), and the
    process is ended."""

    def __init__(self, address, client, cert, key, expected, send, keyed, failed):
        self.address, self.client, self.cert, self.key = address, client, cert, key
        self.expected = expected
        self.send, self.keyed, self.failed = send, keyed, failed
        self.transport = None
        self.process = None
        self.openssl = None  # where the process's datagrams come from
        self.waiting = []  # far datagrams before the process is known
        self.reader = None
        self.over = False  # keyed, failed or closed: the process's end is no failure then
        self.closed = False

    async def start(self):
        loop = asyncio.get_running_loop()
        self.transport, _ = await loop.create_datagram_endpoint(lambda: self, local_addr=(self.address, 0))
        if self.closed:
            # the call ended while the socket was made: nothing may outlive it
            self.transport.close()
            self.transport = None
            return
        ours = self.transport.get_extra_info("sockname")[1]
        common = ["-dtls1_2", "-cert", self.cert, "-key", self.key, "-use_srtp", PROFILE, "-keymatexport",
                  "EXTRACTOR-dtls_srtp", "-keymatexportlen", "60"]
        if self.client:
            argv = ["s_client", "-connect", "%s:%d" % (self.address, ours)] + common
        else:
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            probe.bind((self.address, 0))
            port = probe.getsockname()[1]
            probe.close()
            self.openssl = (self.address, port)
            # asks for the client's certificate (RFC 5763 section 5: the client must send one)
            argv = ["s_server", "-accept", "%s:%d" % self.openssl, "-verify", "1", "-naccept", "1"] + common
        # killed with the peer however that ends: once keyed, openssl may sit in a read of its socket
        # that no end of its input interrupts
        self.process = await asyncio.create_subprocess_exec(
            "/usr/bin/setpriv", "--pdeathsig", "KILL", "/usr/bin/stdbuf", "-oL", "/usr/bin/openssl", *argv,
            stdin=asyncio.subprocess.PIPE,
            stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT)
        if self.closed:
            # ... or while the process started: it would never end on its own
            self.process.kill()
            await self.process.wait()
            return
        self.reader = loop.create_task(self.read())
        if not self.client:
            await asyncio.sleep(0.3)  # its socket is bound before the far client's hello is passed on
            if self.closed:
                return
            for datagram in self.waiting:
                self.transport.sendto(datagram, self.openssl)
            self.waiting = []

    async def read(self):
        # the far end's certificate comes in PEM after "Server certificate" (s_client) or "Client
        # certificate" (s_server), before the keying material
        pem, collecting = None, None
        while True:
            line = await self.process.stdout.readline()
            if not line:
                if not self.over:
                    self.fail("the handshake process ended without keys")
                return
            text = line.decode("latin-1")
            if text.strip() in ("Server certificate", "Client certificate"):
                collecting = []
            elif collecting is not None:
                collecting.append(text)
                if text.startswith("-----END CERTIFICATE-----"):
                    pem, collecting = "".join(collecting), None
            if "Keying material: " in text and not self.over:
                self.keying(text.split("Keying material: ", 1)[1].strip(), pem)

    def keying(self, material, pem):
        der = None
        if pem is not None:
            der = x509.load_pem_x509_certificate(pem.encode()).public_bytes(serialization.Encoding.DER)
        fault = fingerprint_fault(self.expected, der)
        if fault is not None:
            self.fail(fault)
            return
        self.over = True
        km = bytes.fromhex(material)
        client_key, server_key, client_salt, server_salt = km[0:16], km[16:32], km[32:46], km[46:60]
        if self.client:
            self.keyed(SrtpStream(client_key, client_salt), SrtpStream(server_key, server_salt))
        else:
            self.keyed(SrtpStream(server_key, server_salt), SrtpStream(client_key, client_salt))

    def fail(self, why):
        self.over = True
        if self.process is not None and self.process.returncode is None:
            self.process.kill()
        self.failed(why)

    def feed(self, datagram):
        if self.transport is None or self.openssl is None:
            self.waiting.append(datagram)
            return
        self.transport.sendto(datagram, self.openssl)

    def datagram_received(self, data, addr):
        if self.openssl is None:
            self.openssl = addr
            for datagram in self.waiting:
                self.transport.sendto(datagram, self.openssl)
            self.waiting = []
        if addr == self.openssl:
            self.send(data)

    def error_received(self, exc):
        pass

    def close(self):
        self.over = self.closed = True
        if self.reader is not None:
            self.reader.cancel()
        if self.process is not None and self.process.returncode is None:
            self.process.kill()
        if self.transport is not None:
            self.transport.close()
            self.transport = None


def _handshake_record(kind, message_seq, body):
    """One plaintext handshake record of epoch 0 holding one unfragmented message (RFC 6347 4.2.2)."""
    n = len(body)
    message = struct.pack("!B", kind) + n.to_bytes(3, "big") + struct.pack("!H", message_seq) + bytes(3) + \
        n.to_bytes(3, "big") + body
    return struct.pack("!BHH", 22, 0xFEFD, 0) + message_seq.to_bytes(6, "big") + struct.pack("!H", len(message)) + \
        message


def forged_hellos():
    """What a stranger sends to end a handshake: a HelloVerifyRequest and ServerHellos for a client,
    ClientHellos for a server, at the message numbers a real peer's would have."""
    random = bytes([0xA5]) * 32
    verify = struct.pack("!HB", 0xFEFF, 8) + bytes(range(1, 9))
    server_hello = struct.pack("!H", 0xFEFD) + random + bytes([0, 0xC0, 0x2B, 0])
    client_hello = struct.pack("!H", 0xFEFD) + random + bytes([0, 0, 0, 2, 0xC0, 0x2B, 1, 0])
    return [_handshake_record(3, 0, verify), _handshake_record(2, 0, server_hello), _handshake_record(2, 1, server_hello),
            _handshake_record(1, 0, client_hello), _handshake_record(1, 1, client_hello)]
