#!/usr/bin/python3
"""A viewer of shared pictures on a sharing data channel, written from the message format alone.

Lines on standard input:
  M <hex>    a data-channel message from the sharer
  D <path>   write the picture as a PNG file at path; answered "DONE <width> <height>"
Lines on standard output:
  M <hex>    a message for the sharer (acknowledgements)

It acknowledges sessions, size updates, deletions, discards and info messages, and pastes every
IMAGE_BLOCK (PNG, JPEG or a solid colour) into the tile it addresses; a block of a newer tile
version than the one the tile holds starts the tile again (versions compare modulo 256).
"""
import io
import sys

import numpy
from PIL import Image

TILE = 128


class Viewer:
    def __init__(self):
        self.canvas = None
        self.versions = {}

    def send(self, data):
        sys.stdout.write("M " + bytes(data).hex() + "\n")
        sys.stdout.flush()

    def message(self, m):
        if len(m) < 2:
            return
        kind, session = m[0], m[1]
        reply = session | 128
        if kind == 0 and len(m) >= 6:  # CREATE_SESSION
            self.resize(int.from_bytes(m[2:4], "big"), int.from_bytes(m[4:6], "big"))
            self.send([1, reply])
        elif kind == 2:  # DELETE_SESSION
            self.send([3, reply])
        elif kind == 4 and len(m) >= 6:  # UPDATE_SESSION
            self.resize(int.from_bytes(m[2:4], "big"), int.from_bytes(m[4:6], "big"))
            self.send([5, reply] + list(m[2:6]))
        elif kind == 6 and len(m) >= 11:  # IMAGE_BLOCK
            self.block(m)
        elif kind == 10 and len(m) >= 3:  # INFO_MESSAGE
            self.send([11, session ^ 128, m[2]])
        elif kind == 13:  # DISCARD_BLOCKS
            self.send([14, reply])

    def resize(self, width, height):
        self.canvas = numpy.zeros((height, width, 3), dtype=numpy.uint8)
        self.versions = {}

    def block(self, m):
        if self.canvas is None:
            return
        column, row, version = m[2], m[3], m[4]
        x, y, width, height, coding = m[6], m[7], m[8], m[9], m[10]
        data = bytes(m[11:])
        held = self.versions.get((column, row))
        if held is not None and 0 < (held - version) % 256 < 128:
            return  # older than what the tile holds
        self.versions[(column, row)] = version
        if coding == 2:
            if len(data) != 4:
                return
            pixels = numpy.empty((height, width, 3), dtype=numpy.uint8)
            pixels[:, :] = (data[1], data[2], data[3])
        else:
            picture = Image.open(io.BytesIO(data)).convert("RGB")
            if picture.size != (width, height):
                return
            pixels = numpy.asarray(picture)
        left, top = column * TILE + x, row * TILE + y
        self.canvas[top:top + height, left:left + width] = pixels

    def dump(self, path):
        if self.canvas is None:
            sys.stdout.write("DONE 0 0\n")
        else:
            Image.fromarray(self.canvas, "RGB").save(path)
            sys.stdout.write("DONE %d %d\n" % (self.canvas.shape[1], self.canvas.shape[0]))
        sys.stdout.flush()


def main():
    viewer = Viewer()
    for line in sys.stdin:
        line = line.strip()
        if line.startswith("M "):
            viewer.message(bytes.fromhex(line[2:]))
        elif line.startswith("D "):
            viewer.dump(line[2:])


if __name__ == "__main__":
    main()
