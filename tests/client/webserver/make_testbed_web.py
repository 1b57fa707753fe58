#!/usr/bin/python3
"""Writes the web files the test bed embeds: a page, a font, an empty file, a file over 64 KB and,
below web/, a script and a binary file whose compressed form is over 64 KB."""
import os
import random
import sys

out = sys.argv[1]
os.makedirs(os.path.join(out, "web"), exist_ok=True)
rng = random.Random(1611053)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


write("page.htm", b"<!DOCTYPE html><html><head><title>test bed</title></head><body>test bed page</body></html>\n")
write("font.ttf", bytes(rng.randrange(256) for _ in range(300)))
write("empty.txt", b"")
write("big.bin", bytes(rng.randrange(256) for _ in range(200000)))
write("web/lib.js", b"".join(b"function f%d(x) { return x + %d; }\n" % (i, i) for i in range(1500)))
write("web/noise.bin", bytes(rng.randrange(256) for _ in range(100000)))
