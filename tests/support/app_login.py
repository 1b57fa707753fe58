#!/usr/bin/python3
"""The app websocket login as a peer computes it, written apart from the C++ code.

Import it (sys.path gets tests/support) to log in over a python3-websockets connection (login), or
run it for known answers:
  app_login.py digest APP DOMAIN SIP GUID DN INFO CHALLENGE PASSWORD
  app_login.py sessionkey CHALLENGE PASSWORD
  app_login.py encrypt SEED KEY DATA | decrypt SEED KEY HEX | hash SEED KEY DATA
Missing fields are given as the empty text.
"""

import asyncio
import hashlib
import json
import sys

# Salts the session key; the same 25 characters on both ends of a login.
SESSION_KEY_LABEL = "tabulo-app-session-key-v1"


def sha256_hex(text):
    return hashlib.sha256(text.encode()).hexdigest()


def login_digest(app, domain, sip, guid, dn, info, challenge, password):
    text = ":".join([app, domain, sip, guid, dn]) + ":"
    if info:
        text += info + ":"
    return sha256_hex(text + challenge + ":" + password)


def session_key(challenge, password):
    return sha256_hex(SESSION_KEY_LABEL + challenge + ":" + password)


def rc4(key, data):
    # python3-cryptography's ARC4 refuses keys over 256 bits, and these keys are longer
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


# RFC 6229, key 0x0102030405: the key stream at offsets 0 and 768.
RC4_KNOWN_ANSWERS = [(0, "b2396305f03dc027ccc3524a0a1118a8"), (768, "eb62638d4f0ba1fe9fca20e05bf8ff2b")]


def rc4_self_test():
    key = bytes([1, 2, 3, 4, 5])
    stream = rc4(key, bytes(784))
    return all(stream[offset:offset + 16].hex() == answer for offset, answer in RC4_KNOWN_ANSWERS)


def encrypt(seed, key, data):
    return rc4((seed + ":" + key).encode(), data.encode()).hex()


def decrypt(seed, key, hex_text):
    return rc4((seed + ":" + key).encode(), bytes.fromhex(hex_text))


def keyed_hash(seed, key, data):
    return sha256_hex(seed + ":" + key + ":" + data)


def info_text(info):
    """The text of an "info" object as the server writes it again for the digest: compact JSON."""
    return json.dumps(info, separators=(",", ":")) if info else ""


def login_message(challenge, app, domain, sip, guid, dn, password, info=None):
    message = {"mt": "AppLogin", "app": app, "domain": domain, "sip": sip, "guid": guid, "dn": dn,
               "digest": login_digest(app, domain, sip, guid, dn, info_text(info), challenge, password)}
    if info:
        message["info"] = info
    return json.dumps(message, separators=(",", ":"))


async def login(ws, app, domain, sip, guid, dn, password, info=None, timeout=10):
    """Challenge and login on an open websocket; returns (AppLoginResult, challenge, login text)."""
    await ws.send(json.dumps({"mt": "AppChallenge"}))
    answer = json.loads(await asyncio.wait_for(ws.recv(), timeout))
    challenge = str(answer["challenge"])
    text = login_message(challenge, app, domain, sip, guid, dn, password, info)
    await ws.send(text)
    result = json.loads(await asyncio.wait_for(ws.recv(), timeout))
    return result, challenge, text


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "digest":
        print(login_digest(*args))
    elif command == "sessionkey":
        print(session_key(*args))
    elif command == "encrypt":
        print(encrypt(*args))
    elif command == "decrypt":
        print(decrypt(*args).decode(errors="replace"))
    elif command == "hash":
        print(keyed_hash(*args))
    else:
        sys.exit("unknown command " + command)
