#!/usr/bin/python3
"""The push tests' maker of PBX push messages, with an RC4 of its own: one JSON request per input line
{"type", "salt", "password" (hex), "separator", "inner" (text), "badge" (optional)}, one outer message
(the payloadData text) per output line."""
import json
import sys


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


for line in sys.stdin:
    req = json.loads(line)
    units = req["salt"].encode("utf-16-le")
    salt = bytes(units[k] for k in range(0, len(units), 2))
    key = salt + req["separator"].encode() + bytes.fromhex(req["password"])
    outer = {"type": req["type"], "salt": req["salt"], "data": rc4(key, req["inner"].encode()).hex()}
    if "badge" in req:
        outer["badge"] = req["badge"]
    print(json.dumps(outer), flush=True)
