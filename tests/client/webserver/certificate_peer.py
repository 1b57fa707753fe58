#!/usr/bin/python3
"""Certificate hand-over scenarios against the webserver: a plug-in (plugin_peer.py's helpers)
sends a new server certificate in WSM_SET_CERTIFICATE pieces; openssl s_client and Python's ssl
module look at what the HTTPS listener serves.
certificate_peer.py <scenario> <socket path> <http port> <https port>; exit status 0 means it held.
"""
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile

from plugin_peer import HTTPS, TIMEOUT, Plugin, block, check, fail, text_item

SET_CERTIFICATE, SEND_RESULT = 28, 10
CERT_ID = 0xFFFFFF01
I_CERT_HOST, I_CERT_PASSWORD, I_CERT_SIZE = 12, 13, 14
SERVICE_PASSWORD = "service-password"  # the harness's


def make_pem(cn, folder):
    key, crt = os.path.join(folder, cn + ".key"), os.path.join(folder, cn + ".crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "2", "-subj", "/CN=" + cn, "-keyout", key, "-out", crt], check=True, capture_output=True,
                   timeout=TIMEOUT)
    with open(crt, "rb") as c, open(key, "rb") as k:
        return c.read() + k.read()


def served_subject():
    """The subject the next TLS connection sees, by openssl s_client."""
    r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % HTTPS, "-servername", "localhost"],
                       input=b"", capture_output=True, timeout=TIMEOUT)
    for line in r.stdout.decode(errors="replace").splitlines():
        if line.startswith("subject="):
            return line
    fail("s_client saw no certificate: %r" % r.stderr[-300:])


def hand_over(p, pem, password, host=None, piece=65535):
    items = [text_item(I_CERT_PASSWORD, password)] if password else []
    if host:
        items.append(text_item(I_CERT_HOST, host))
    items.append(struct.pack(">BHI", I_CERT_SIZE, 4, len(pem)))
    p.send(CERT_ID, SET_CERTIFICATE, 0, block(*items))
    check(p.expect(SEND_RESULT)[0] == CERT_ID, "header result id")
    for i in range(0, len(pem), piece):
        p.send(CERT_ID, SET_CERTIFICATE, 1, pem[i:i + piece])
        check(p.expect(SEND_RESULT)[0] == CERT_ID, "piece result id")
    p.send(CERT_ID, SET_CERTIFICATE, 2)


def open_tls():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", HTTPS), timeout=TIMEOUT))
    return s


def certificate_swap():
    with tempfile.TemporaryDirectory() as folder:
        first = make_pem("handed-over-one", folder)
        second = make_pem("handed-over-two", folder)
    before = served_subject()
    check("handed-over" not in before, "unexpected start certificate " + before)
    p = Plugin("/c")
    old = open_tls()
    old_der = old.getpeercert(binary_form=True)
    # Pieces smaller than the largest, so that the certificate takes several.
    hand_over(p, first, SERVICE_PASSWORD, "localhost", piece=300)
    check("handed-over-one" in served_subject(), "the new certificate is not served")
    # The open connection keeps its certificate and still works.
    old.sendall(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")
    check(old.recv(100).startswith(b"HTTP/1.1 404"), "the open connection broke")
    check(old.getpeercert(binary_form=True) == old_der, "the open connection changed")
    # A wrong password or none keeps the certificate.
    hand_over(p, second, "service-passwore")
    hand_over(p, second, None)
    check("handed-over-one" in served_subject(), "a wrong password replaced the certificate")
    hand_over(p, second, SERVICE_PASSWORD)
    check("handed-over-two" in served_subject(), "the second certificate is not served")


def certificate_bad_pieces():
    # A piece without its header, or beyond the announced size, ends the plug-in connection.
    for header_size, piece in ((None, b"x" * 10), (5, b"y" * 6)):
        p = Plugin("/c")
        if header_size is not None:
            p.send(CERT_ID, SET_CERTIFICATE, 0, block(struct.pack(">BHI", I_CERT_SIZE, 4, header_size)))
            p.expect(SEND_RESULT)
        p.send(CERT_ID, SET_CERTIFICATE, 1, piece)
        check(p.recv() is None, "the plug-in connection stayed after a bad piece %r" % header_size)
    # The webserver is still there for the next plug-in.
    p = Plugin("/c")
    check(p.register("/c") == 0, "register after the bad pieces")


SCENARIOS = {f.__name__: f for f in (certificate_swap, certificate_bad_pieces)}

if __name__ == "__main__":
    try:
        SCENARIOS[sys.argv[1]]()
    except (OSError, subprocess.SubprocessError) as e:
        fail("%s: %r" % (sys.argv[1], e))
    print("OK", sys.argv[1], flush=True)
