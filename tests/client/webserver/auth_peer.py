#!/usr/bin/python3
"""Digest authentication and SYSCLIENT scenarios against the webserver, with the plug-in helpers of
plugin_peer.py. Digest answers are computed here per RFC 7616, independently of the server.
auth_peer.py <scenario> <socket path> <http port> <https port>; exit status 0 means it held.
"""
import hashlib
import json
import re
import socket
import struct
import subprocess
import sys
import threading
import urllib.parse

from plugin_peer import (SHUTDOWN_COMPLETE, GET_REQUEST, PLUGIN_ID, POST_REQUEST, REGISTER, REGISTER_RESULT, TIMEOUT, HTTP, Plugin,
                         block, check, closed, connect, fail, parse_block, read_response, text_item)

REQUEST_USER_PASSWORD, REQUEST_USER_PASSWORD_RESULT = 29, 30
I_HOST, I_AUTH_USER, I_AUTH_PASSWORD, I_DYNAMIC = 6, 8, 9, 16
I_REQUEST_PATH, I_REGISTERED_PATH = 0, 1
SERVICE_PASSWORD = "service-password"  # the harness's


def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


def register_auth(p, path, *items):
    p.send(PLUGIN_ID, REGISTER, 0, block(text_item(7, path), *items))
    m = p.expect(REGISTER_RESULT)
    check(m[2] == 0, "register %s: %d" % (path, m[2]))


def challenge(headers):
    value = headers.get("www-authenticate", "")
    check(value.startswith("Digest "), "no digest challenge: %r" % value)
    return dict(re.findall(r'(\w+)="?([^",]*)"?', value[7:])), value


def authorization(user, password, params, nc, uri, method="GET"):
    ha1 = md5("%s:%s:%s" % (user, params["realm"], password))
    ha2 = md5("%s:%s" % (method, uri))
    nc_text = "%08x" % nc
    response = md5("%s:%s:%s:c0ffee:auth:%s" % (ha1, params["nonce"], nc_text, ha2))
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=auth, nc=%s, cnonce="c0ffee", '
            'response="%s", opaque="%s"' % (user, params["realm"], params["nonce"], uri, nc_text, response,
                                            params.get("opaque", "")))


def get(c, target, auth=None):
    extra = "Authorization: %s\r\n" % auth if auth else ""
    c.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (target, HTTP, extra)).encode())


def quiet(p, seconds=0.3):
    """True when the plug-in hears of no request for a moment (the end of a connection id it never
    saw, WSM_SHUTDOWN_COMPLETE, tells it nothing)."""
    p.s.settimeout(seconds)
    try:
        while True:
            m = p.recv()
            if m is None or m[1] != SHUTDOWN_COMPLETE:
                break
    except socket.timeout:
        m = None
    p.s.settimeout(TIMEOUT)
    return m is None


# ---- scenarios ---------------------------------------------------------------------------------

def digest_static():
    p = Plugin("/s")
    register_auth(p, "/s", text_item(I_AUTH_USER, "alice"), text_item(I_AUTH_PASSWORD, "pw"))
    c = connect()
    get(c, "/s/page")
    status, headers, body = read_response(c)
    check(status == "HTTP/1.1 401 Unauthorized", "no credentials: " + status)
    params, value = challenge(headers)
    check(params["realm"] == "Quorvalinde" and params["qop"] == "auth", value)
    check(re.fullmatch("[0-9a-f]{32}", params["nonce"]) and re.fullmatch("[0-9a-f]{32}", params["opaque"]), value)
    check("stale" not in value, "first challenge is stale")
    check(len(body) == 147, "401 page length %d" % len(body))
    check(quiet(p), "the plug-in heard of an unauthenticated request")
    # The answer covers the target as sent, escapes and dot segments included.
    for nc, target in ((1, "/s/page"), (2, "/s/./x/../%70age?q=1")):
        get(c, target, authorization("alice", "pw", params, nc, target))
        cid, kind, _, _ = p.expect(GET_REQUEST)
        p.answer(cid, b"secret")
        status, _, body = read_response(c)
        check(status == "HTTP/1.1 200 OK" and body == b"secret", "nc %d: %s" % (nc, status))
    # A repeated count fails and gives a new nonce marked stale.
    get(c, "/s/page", authorization("alice", "pw", params, 2, "/s/page"))
    status, headers, _ = read_response(c)
    check(status == "HTTP/1.1 401 Unauthorized", "repeated nc: " + status)
    again, value = challenge(headers)
    check(again["nonce"] != params["nonce"] and value.endswith(", stale=TRUE"), "repeated nc: " + value)
    check(again["opaque"] == params["opaque"], "the host's opaque changed")
    # Wrong password: a plain challenge with the same nonce.
    get(c, "/s/page", authorization("alice", "nope", again, 1, "/s/page"))
    status, headers, _ = read_response(c)
    check(status == "HTTP/1.1 401 Unauthorized", "wrong password: " + status)
    check(challenge(headers)[0]["nonce"] == again["nonce"] and "stale" not in challenge(headers)[1], "wrong password")
    check(quiet(p), "the plug-in heard of a refused request")


def digest_curl():
    p = Plugin("/s")
    register_auth(p, "/s", text_item(I_AUTH_USER, "alice"), text_item(I_AUTH_PASSWORD, "pw"))
    url = "http://127.0.0.1:%d/s/doc" % HTTP

    def run(creds):
        return subprocess.Popen(["curl", "-sS", "--max-time", str(TIMEOUT), "--digest", "-u", creds, "-o", "-",
                                 "-w", "\n%{http_code}", url], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    r = run("alice:pw")
    cid, _, _, _ = p.expect(GET_REQUEST)
    p.answer(cid, b"doc")
    out, err = r.communicate(timeout=TIMEOUT)
    check(out == b"doc\n200", "curl --digest right: %r %r" % (out, err))
    r = run("alice:wrong")
    out, err = r.communicate(timeout=TIMEOUT)
    check(out.endswith(b"\n401"), "curl --digest wrong: %r %r" % (out, err))
    check(quiet(p), "the plug-in heard of a wrong password")


def digest_dynamic():
    p = Plugin("/d")
    register_auth(p, "/d", struct.pack(">BH", I_DYNAMIC, 0))
    c = connect()
    get(c, "/d/x")
    status, headers, _ = read_response(c)
    check(status == "HTTP/1.1 401 Unauthorized", "dynamic without credentials: " + status)
    check(quiet(p), "asked for a password without an Authorization field")
    params, _ = challenge(headers)
    for nc in (1, 2):
        get(c, "/d/x", authorization("bob", "dyn", params, nc, "/d/x"))
        cid, kind, _, body = p.expect(REQUEST_USER_PASSWORD)
        items = parse_block(body)
        check(items.get(I_AUTH_USER) == b"bob\0" and I_AUTH_PASSWORD not in items, "asked: %r" % items)
        check(items.get(I_HOST) == ("127.0.0.1:%d\0" % HTTP).encode(), "host item %r" % items.get(I_HOST))
        check(items.get(I_REQUEST_PATH) == b"/x\0" and items.get(I_REGISTERED_PATH) == b"/d\0", "paths %r" % items)
        p.send(cid, REQUEST_USER_PASSWORD_RESULT, 0,
               block(text_item(I_AUTH_USER, "bob"), text_item(I_AUTH_PASSWORD, "dyn")))
        m = p.expect(GET_REQUEST)
        check(m[0] == cid, "request id")
        p.answer(cid, b"ok")
        status, _, body = read_response(c)
        check(status == "HTTP/1.1 200 OK" and body == b"ok", "dynamic nc %d: %s" % (nc, status))
    # The plug-in's password does not match: 401.
    get(c, "/d/x", authorization("bob", "dyn", params, 3, "/d/x"))
    cid, _, _, _ = p.expect(REQUEST_USER_PASSWORD)
    p.send(cid, REQUEST_USER_PASSWORD_RESULT, 0, block(text_item(I_AUTH_USER, "bob"), text_item(I_AUTH_PASSWORD, "x")))
    status, _, _ = read_response(c)
    check(status == "HTTP/1.1 401 Unauthorized", "dynamic wrong: " + status)


def post_without_credentials(total):
    c = connect()
    c.s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
    c.sendall(("POST /s/up HTTP/1.1\r\nHost: h\r\nContent-Length: %d\r\n\r\n" % total).encode())
    sent = [0]

    def pump():
        piece = b"x" * 65536
        try:
            while sent[0] < total:
                sent[0] += c.s.send(piece[:min(len(piece), total - sent[0])])
        except OSError:
            pass
    t = threading.Thread(target=pump, daemon=True)
    t.start()
    response = read_response(c)
    check(response is not None and response[0] == "HTTP/1.1 401 Unauthorized", "POST: %r" % (response,))
    return c, t, sent


def digest_big_post():
    p = Plugin("/s")
    register_auth(p, "/s", text_item(I_AUTH_USER, "alice"), text_item(I_AUTH_PASSWORD, "pw"))
    # A small body is read to its end and the connection stays usable.
    c, t, sent = post_without_credentials(300000)
    t.join(TIMEOUT)
    get(c, "/s/x")
    status, _, _ = read_response(c)
    check(status == "HTTP/1.1 401 Unauthorized", "after a drained body: " + status)
    # A body far beyond 5 MB: the 401 comes long before the end, and the connection closes.
    total = 64 * 1024 * 1024
    c, t, sent = post_without_credentials(total)
    check(sent[0] < total // 2, "the 401 waited for %d bytes" % sent[0])
    check(closed(c), "the connection stayed open with the body unread")
    t.join(TIMEOUT)
    check(quiet(p), "the plug-in heard of the POSTs")


def sysclient_request(c, nonce, digest):
    target = "/" + urllib.parse.quote(json.dumps({"nonce": nonce, "digest": digest}))
    c.sendall(("SYSCLIENT %s HTTP/1.1\r\nHost: h\r\n\r\n" % target).encode())


def sysclient():
    p = Plugin("/s")
    register_auth(p, "/s", text_item(I_AUTH_USER, "alice"), text_item(I_AUTH_PASSWORD, "pw"))
    good = hashlib.sha256(("n1" + SERVICE_PASSWORD).encode()).hexdigest()
    bad = hashlib.sha256(("n1" + "guess").encode()).hexdigest()
    c = connect()
    sysclient_request(c, "n1", bad)
    status, _, _ = read_response(c)
    check(status == "HTTP/1.1 401 Unauthorized", "SYSCLIENT with a wrong digest: " + status)
    c = connect()
    # No answer to the SYSCLIENT itself; the request after it passes without digest.
    sysclient_request(c, "n1", good)
    get(c, "/s/x")
    cid, _, _, body = p.expect(GET_REQUEST)
    check(struct.unpack(">I", parse_block(body)[4])[0] & 0x10, "the request lacks the SYSCLIENT flag")
    p.answer(cid, b"sys")
    status, _, body = read_response(c)
    check(status == "HTTP/1.1 200 OK" and body == b"sys", "after SYSCLIENT: " + status)
    get(c, "/s/y")
    cid, _, _, _ = p.expect(GET_REQUEST)
    p.answer(cid, b"again")
    status, _, _ = read_response(c)
    check(status == "HTTP/1.1 200 OK", "the flag stays for the connection: " + status)
    # Another connection is not authenticated by it.
    c2 = connect()
    get(c2, "/s/x")
    status, _, _ = read_response(c2)
    check(status == "HTTP/1.1 401 Unauthorized", "other connection: " + status)
    for target in ("/notjson", "/%7B", "/" + urllib.parse.quote('{"nonce":"n1"}'), "/" + urllib.parse.quote('["n1"]')):
        c3 = connect()
        c3.sendall(("SYSCLIENT %s HTTP/1.1\r\nHost: h\r\n\r\n" % target).encode())
        status, _, _ = read_response(c3)
        check(status == "HTTP/1.1 401 Unauthorized", "SYSCLIENT %s: %s" % (target, status))


SCENARIOS = {f.__name__: f for f in (digest_static, digest_curl, digest_dynamic, digest_big_post, sysclient)}

if __name__ == "__main__":
    try:
        SCENARIOS[sys.argv[1]]()
    except (OSError, subprocess.SubprocessError) as e:
        fail("%s: %r" % (sys.argv[1], e))
    print("OK", sys.argv[1], flush=True)
