#!/usr/bin/python3
"""A wire with a fixed delay, for the call benchmark where the kernel has no netem: two TUN devices
(IP packets, no header) made here and moved by the caller into two network namespaces; each packet
read from one is written to the other the delay later, in both directions.

  delay_wire.py <device-a> <device-b> <delay-ms>

Prints "READY" once both devices exist. At the end of standard input it prints "HELD <packets>
<median ms> <max ms>": how long the packets were held (the wire's own delay), and exits; the devices
go with it."""
import collections
import fcntl
import os
import select
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN, IFF_NO_PI = 0x0001, 0x1000


def tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def main():
    a, b = tun(sys.argv[1]), tun(sys.argv[2])
    delay = float(sys.argv[3]) / 1000
    other = {a: b, b: a}
    # one queue for both directions keeps each in order: every packet is held as long
    queue = collections.deque()
    held = []
    print("READY", flush=True)
    while True:
        # select's timeout has microseconds (epoll's has milliseconds)
        timeout = max(0.0, queue[0][0] - time.monotonic()) if queue else None
        ready, _, _ = select.select([a, b, 0], [], [], timeout)
        now = time.monotonic()
        if 0 in ready and not os.read(0, 4096):
            break
        for fd in ready:
            if fd == 0:
                continue
            while True:
                try:
                    packet = os.read(fd, 65536)
                except BlockingIOError:
                    break
                queue.append((now + delay, other[fd], packet, now))
        now = time.monotonic()
        while queue and queue[0][0] <= now:
            _, fd, packet, read = queue.popleft()
            try:
                os.write(fd, packet)
            except OSError:
                pass  # a device that is down drops it, as a wire would
            held.append(time.monotonic() - read)
    held.sort()
    median = held[len(held) // 2] * 1000 if held else 0
    print("HELD %d %.2f %.2f" % (len(held), median, held[-1] * 1000 if held else 0), flush=True)


main()
