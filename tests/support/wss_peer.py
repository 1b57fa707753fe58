#!/usr/bin/python3
"""A websocket client peer for the UI bridge and browser softphone tests, driven line by line on standard input.

Options choose the TLS version, the trusted certificate, the Origin header and the user to connect as;
--plain connects without TLS.
Events go to standard output, one per line:
  OPEN | FAIL <reason> | MSG <length> (then the text and a newline) | TIMEOUT | CLOSED <code> | HTTP <status line>
Commands on standard input:
  send <text>      sends one text frame
  recv <ms>        waits up to ms for the next message
  close            closes with 1000 and reports CLOSED
"""

import argparse
import asyncio
import os
import ssl
import sys

import websockets


def out(line, text=None):
    data = line.encode() + b"\n"
    if text is not None:
        data += text.encode() + b"\n"
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def tls_context(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(args.ca)
    versions = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}
    context.minimum_version = versions[args.tls]
    context.maximum_version = versions[args.tls]
    return context


async def http_only(args):
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", args.port, ssl=tls_context(args), server_hostname="127.0.0.1"), 5)
        writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        await writer.drain()
        status = await asyncio.wait_for(reader.readline(), 5)
        out("HTTP " + status.decode(errors="replace").strip())
        writer.close()
    except Exception as error:  # the test reads the kind of failure
        out("FAIL " + type(error).__name__ + " " + str(error).replace("\n", " "))


async def session(args):
    extra = {}
    if args.origin:
        extra["origin"] = args.origin
    try:
        if args.plain:
            connect = websockets.connect("ws://127.0.0.1:%d/" % args.port, max_size=None, ping_interval=None,
                                         **extra)
        else:
            connect = websockets.connect("wss://127.0.0.1:%d/" % args.port, ssl=tls_context(args),
                                         server_hostname="127.0.0.1", max_size=None, ping_interval=None, **extra)
        connection = await asyncio.wait_for(connect, 10)
    except Exception as error:
        out("FAIL " + type(error).__name__ + " " + str(error).replace("\n", " "))
        return
    out("OPEN")
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        command, _, rest = line.rstrip("\n").partition(" ")
        if command == "send":
            try:
                await connection.send(rest)
            except websockets.ConnectionClosed as closed:
                out("CLOSED %d" % closed.code)
        elif command == "recv":
            try:
                text = await asyncio.wait_for(connection.recv(), int(rest) / 1000.0)
                out("MSG %d" % len(text.encode()), text)
            except asyncio.TimeoutError:
                out("TIMEOUT")
            except websockets.ConnectionClosed as closed:
                out("CLOSED %d" % (closed.rcvd.code if closed.rcvd else 1006))
        elif command == "close":
            await connection.close()
            out("CLOSED %d" % connection.close_code)
            break
    await connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=41090)
    parser.add_argument("--ca")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--tls", default="1.2", choices=["1.2", "1.3"])
    parser.add_argument("--origin")
    parser.add_argument("--uid", type=int)
    parser.add_argument("--http", action="store_true")
    args = parser.parse_args()
    if not args.plain and not args.ca:
        parser.error("--ca is needed for TLS")
    if args.uid is not None:
        os.setgid(args.uid)
        os.setuid(args.uid)
    asyncio.run(http_only(args) if args.http else session(args))


if __name__ == "__main__":
    main()
