"""Websocket peers of the websocket client tests, on 127.0.0.1 with a free port.

Prints "PORT <n>" when it listens, then one line per event the test checks.

  echo [--ping-interval S]   the websockets library's server, echoing every message; with a
                             keepalive it pings every S seconds and drops a client whose pong
                             does not carry the ping's data within S seconds
  raw [--glue] [--send-long] [--no-pong] [--send-masked] [--status S] [--connection V]
      [--accept-extra X] [--bad-accept]
                             a hand-written server: prints "HOST <value>" of the handshake and
                             "FRAMES <opcode>/<length>/<fin>,..." for every message, then echoes
                             it as one frame; "CLOSE <code>" for a close frame
  proxy <user:password>      a CONNECT proxy wanting these Basic credentials; its 407 answers
                             have a body and keep the connection; prints "CONNECT auth:<0|1>"
  --tls CERT KEY             any of them as a wss server
  redirect <location>        answers every request with 302 and the location ("{port}" in it
                             stands for its own port); prints "REQUEST"
"""
import argparse
import asyncio
import base64
import hashlib
import struct
import sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def say(line):
    print(line, flush=True)


async def read_head(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
    return lines[0], fields


def frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


async def raw_session(reader, writer, args):
    try:
        _, fields = await read_head(reader)
        say("HOST " + fields.get("host", ""))
        key = fields.get("sec-websocket-key", "").encode()
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest()).decode()
        if args.bad_accept:
            accept = base64.b64encode(hashlib.sha1(b"other" + GUID).digest()).decode()
        answer = ("HTTP/1.1 %s\r\nUpgrade: websocket\r\nConnection: %s\r\n"
                  "Sec-WebSocket-Accept: %s%s\r\n\r\n" % (args.status, args.connection, accept,
                                                        args.accept_extra)).encode()
        if args.glue:
            answer += frame(1, b"glued")
        if args.send_masked:
            answer += bytes([0x81, 0x82, 1, 2, 3, 4, ord("h") ^ 1, ord("i") ^ 2])
        writer.write(answer)
        if args.send_long:
            writer.write(bytes([0x82, 127]) + struct.pack(">Q", 65536))
        await writer.drain()
        frames, message = [], b""
        while True:
            b0, b1 = await reader.readexactly(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", await reader.readexactly(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", await reader.readexactly(8))[0]
            mask = await reader.readexactly(4) if b1 & 0x80 else b"\0\0\0\0"
            data = bytes(c ^ mask[i % 4] for i, c in enumerate(await reader.readexactly(n)))
            opcode, fin = b0 & 0x0F, b0 >> 7
            if not b1 & 0x80:
                say("UNMASKED")
            if opcode == 8:
                say("CLOSE %d" % (struct.unpack(">H", data[:2])[0] if len(data) >= 2 else 0))
                writer.write(frame(8, data[:2]))
                await writer.drain()
                break
            if opcode == 9:
                say("PING %d" % len(data))
                if not args.no_pong:
                    writer.write(frame(10, data))
                continue
            if opcode == 10:
                continue
            frames.append("%d/%d/%d" % (opcode, n, fin))
            message += data
            if fin:
                say("FRAMES " + ",".join(frames))
                first = int(frames[0].split("/")[0])
                writer.write(frame(first, message))
                await writer.drain()
                frames, message = [], b""
    except (asyncio.IncompleteReadError, ConnectionError):
        say("LOST")
    finally:
        writer.close()


async def redirect_session(reader, writer, args):
    try:
        await read_head(reader)
        say("REQUEST")
        location = args.location.replace("{port}", str(writer.get_extra_info("sockname")[1]))
        writer.write(("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % location).encode())
        await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def proxy_session(reader, writer, args):
    """A CONNECT proxy that wants Basic credentials and keeps the connection after its 407."""
    expected = "Basic " + base64.b64encode(args.location.encode()).decode()
    try:
        while True:
            line, fields = await read_head(reader)
            say("CONNECT auth:%d" % (1 if "proxy-authorization" in fields else 0))
            if fields.get("proxy-authorization") != expected:
                body = b"<html>credentials, please</html>"
                writer.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(body) + body)
                await writer.drain()
                continue
            host, port = line.split(" ")[1].rsplit(":", 1)
            up_reader, up_writer = await asyncio.open_connection(host.strip("[]"), int(port))
            writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            await writer.drain()

            async def pipe(r, w):
                try:
                    while data := await r.read(65536):
                        w.write(data)
                        await w.drain()
                finally:
                    w.close()

            await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer), return_exceptions=True)
            return
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["echo", "raw", "redirect", "proxy"])
    parser.add_argument("location", nargs="?")
    parser.add_argument("--ping-interval", type=float, default=None)
    parser.add_argument("--glue", action="store_true")
    parser.add_argument("--send-long", action="store_true")
    parser.add_argument("--no-pong", action="store_true")
    parser.add_argument("--status", default="101 Switching Protocols")
    parser.add_argument("--connection", default="Upgrade")
    parser.add_argument("--accept-extra", default="")
    parser.add_argument("--bad-accept", action="store_true")
    parser.add_argument("--send-masked", action="store_true")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve wss with this certificate")
    args = parser.parse_args()
    tls = None
    if args.tls:
        import ssl

        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls[0], args.tls[1])

    if args.mode == "echo":
        import websockets

        async def echo(ws, path=None):
            try:
                async for message in ws:
                    await ws.send(message)
            except websockets.ConnectionClosed as e:
                say("CLOSED %s" % e.code)
                return
            say("CLOSED %s" % ws.close_code)

        server = await websockets.serve(echo, "127.0.0.1", 0, ping_interval=args.ping_interval,
                                        ping_timeout=args.ping_interval, max_size=None, ssl=tls)
    else:
        session = {"raw": raw_session, "redirect": redirect_session, "proxy": proxy_session}[args.mode]
        server = await asyncio.start_server(lambda r, w: session(r, w, args), "127.0.0.1", 0, ssl=tls)
    say("PORT %d" % server.sockets[0].getsockname()[1])
    await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
