#!/usr/bin/python3
"""The test PBX media peer's DTLS (tests/peers/dtls_srtp.py): its check of the far end's certificate
against the fingerprint the far end signalled, as a table of fingerprints of two openssl-made
certificates, their digests taken by openssl itself (matching, the other certificate's, other hash
functions, malformed, several at once); real handshakes of two of the peer's links through their
openssl processes, where a wrong fingerprint on either side fails that side's handshake without
keys; and the PBX's certificate folder of its own, there while it runs and gone when it ends, by
the end of its input or by SIGTERM.

testpbx_dtls_fingerprint_test.py <testpbx.py>. Exit status 0 when every check held (77: the
handshakes skipped)."""
import asyncio
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from media_netns import MEDIA_ADDRESS, enter_media_namespace  # noqa: E402

MEDIA_NETNS = enter_media_namespace()
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import dtls_srtp  # noqa: E402
from test_pbx import TestPbx  # noqa: E402

TESTPBX = sys.argv[1]
LIMIT = 30  # seconds, far above an honest handshake
failures = []


def check(cond, text):
    if not cond:
        failures.append(text)
        print("FAIL:", text, flush=True)
    return cond


def openssl_digest(cert, function):
    """openssl's own fingerprint of the certificate: "AB:CD:..." in upper case."""
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-" + function],
                         capture_output=True, text=True, check=True).stdout
    return out.strip().split("=", 1)[1]


def der_of(cert):
    return subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], capture_output=True,
                          check=True).stdout


def table(ours, other):
    """(what the far end signalled, whether certificate `ours` matches it)."""
    fp = openssl_digest
    sha256 = fp(ours, "sha256")
    return [
        ("sha-256 " + sha256, True),
        ("SHA-256 " + sha256.lower(), True),  # the name and the digits in either case
        (sha256.replace(":", ""), True),  # the signaling's bare form, SHA-256
        ("sha-256 " + fp(other, "sha256"), False),
        (fp(other, "sha256").replace(":", ""), False),
        ("sha-1 " + fp(ours, "sha1"), True),
        ("sha-224 " + fp(ours, "sha224"), True),
        ("sha-384 " + fp(ours, "sha384"), True),
        ("sha-512 " + fp(ours, "sha512"), True),
        ("sha-1 " + fp(other, "sha1"), False),
        ("sha-512 " + fp(other, "sha512"), False),
        ("md5 " + fp(ours, "md5"), False),  # too weak to prove anything
        ("sha-1 " + fp(ours, "sha256"), False),  # the right digest under the wrong name
        ("sha-256 " + sha256[:-3], False),  # a byte short
        ("sha-256 " + sha256.replace(":", ""), False),  # RFC 8122's form has its colons
        (fp(ours, "sha1").replace(":", ""), False),  # the bare form is SHA-256 only
        ("sha-256", False),
        ("", False),
        (None, False),
        # several: the most preferred hash function offered decides, one of its fingerprints must match
        (["sha-1 " + fp(ours, "sha1"), "sha-256 " + fp(other, "sha256")], False),
        (["sha-256 " + fp(other, "sha256"), "sha-256 " + sha256], True),
        (["md5 " + fp(ours, "md5"), "sha-1 " + fp(ours, "sha1")], True),
        (["sha-512 " + fp(ours, "sha512"), "sha-256 " + fp(other, "sha256")], True),
    ]


def check_table(a, b):
    der = der_of(a[0])
    for signalled, matches in table(a[0], b[0]):
        fault = dtls_srtp.fingerprint_fault(signalled, der)
        check((fault is None) == matches, "%r %s: %s" % (signalled, "matches" if matches else "does not", fault))
    fault = dtls_srtp.fingerprint_fault(a[2], None)
    check(fault is not None, "no certificate proves nothing: %s" % fault)


async def handshake(a, b, client_expects, server_expects):
    """A client link with certificate a and a server link with b, each relaying to the other; what
    each ended with: ("keyed", send, receive) or ("failed", why), None when neither came."""
    loop = asyncio.get_running_loop()
    outcomes = [loop.create_future(), loop.create_future()]

    def ended(i, *result):
        if not outcomes[i].done():
            outcomes[i].set_result(result)

    links = []
    links.append(dtls_srtp.DtlsLink(MEDIA_ADDRESS, True, a[0], a[1], client_expects, lambda d: links[1].feed(d),
                                    lambda s, r: ended(0, "keyed", s, r), lambda why: ended(0, "failed", why)))
    links.append(dtls_srtp.DtlsLink(MEDIA_ADDRESS, False, b[0], b[1], server_expects, lambda d: links[0].feed(d),
                                    lambda s, r: ended(1, "keyed", s, r), lambda why: ended(1, "failed", why)))
    try:
        await asyncio.gather(*(link.start() for link in links))
        done, _ = await asyncio.wait(outcomes, timeout=LIMIT)
        return [o.result() if o in done else None for o in outcomes]
    finally:
        for link in links:
            link.close()
            if link.process is not None:
                await link.process.wait()


def check_handshakes(a, b, c):
    packet = bytes([0x80, 0, 0, 1]) + bytes(8) + bytes(range(160))
    # both right: keyed, and the client's SRTP opens with the server's keys
    client, server = asyncio.run(handshake(a, b, b[2], a[2]))
    if check(client and client[0] == "keyed" and server and server[0] == "keyed",
             "right fingerprints key both sides: %s %s" % (client, server)):
        check(server[2].unprotect(client[1].protect(packet)) == packet, "the client's SRTP opens at the server")
        check(client[2].unprotect(server[1].protect(packet)) == packet, "the server's SRTP opens at the client")
    # the server's certificate is not what the client was told: the client fails, with no keys
    client, _ = asyncio.run(handshake(a, b, c[2], a[2]))
    check(client and client[0] == "failed" and "does not match" in client[1],
          "the client refuses the server's certificate: %s" % (client,))
    # the client's certificate is not what the server was told
    _, server = asyncio.run(handshake(a, b, b[2], c[2]))
    check(server and server[0] == "failed" and "does not match" in server[1],
          "the server refuses the client's certificate: %s" % (server,))


def check_certificate_folder():
    """The PBX's temporary folders: one while it runs, with its certificate; none once it ended."""
    for how in ("input", "sigterm"):
        with tempfile.TemporaryDirectory() as tmp:
            pbx = TestPbx(TESTPBX, "pw", env=dict(os.environ, TMPDIR=tmp))
            check(pbx.port is not None, "the test PBX listens")
            made = os.listdir(tmp)
            check(len(made) == 1 and os.path.exists(os.path.join(tmp, made[0], "dtls.pem")),
                  "its certificate is in a folder of its own: %s" % made)
            if how == "sigterm":
                pbx.process.send_signal(signal.SIGTERM)
            pbx.stop()
            check(os.listdir(tmp) == [], "ended by its %s, it leaves nothing: %s" % (how, os.listdir(tmp)))


def main():
    check_certificate_folder()
    with tempfile.TemporaryDirectory() as root:
        certs = []
        for name in ("a", "b", "c"):
            os.makedirs(os.path.join(root, name))
            certs.append(dtls_srtp.make_certificate(os.path.join(root, name)))
        a, b, c = certs
        check(a[2] == "sha-256 " + openssl_digest(a[0], "sha256"), "the signalled fingerprint is openssl's: %s" % a[2])
        check_table(a, b)
        if not MEDIA_NETNS:
            print("%d failed; skipped the handshakes: no network namespace here" % len(failures))
            return 1 if failures else 77
        check_handshakes(a, b, c)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
